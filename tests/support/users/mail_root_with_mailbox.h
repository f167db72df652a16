// A mail root opened in a test folder that holds the mailbox
// user1@example.com, made the first time the folder is used, for the tests
// of what a mailbox keeps beside its folders.
#pragma once

#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_result.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

inline constexpr const char* kTestMailboxAddress = "user1@example.com";

// setUp gives the root its listener, rule maker and the like before it opens.
inline std::unique_ptr<CMailRoot> OpenRootWithMailbox(const std::string& folder,
                                                      const std::function<void(CMailRoot&)>& setUp)
{
    auto root = std::make_unique<CMailRoot>();
    setUp(*root);
    EXPECT_EQ(root->Open(folder), kMailboxOk);
    if (!root->OpenMailbox(kTestMailboxAddress)) {
        EXPECT_EQ(root->CreateMailbox("example.com", "user1"), kMailboxOk);
    }
    return root;
}
