// The per-message spam check's tests in an e-mail processor over real
// stores: messages put into the In store with their envelope and meta
// values, and where each one ended (the Queue store, the quarantine).
#pragma once

#include "message/store_email.h"
#include "spam/spam_blocker.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "tests/spam/spam_blocker_fixture.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One message put into the In store; the fields after the recipients may
// be left out.
struct CheckInput {
    CheckInput() = default;
    CheckInput(std::string tagText, std::string senderText, std::string fromText, std::vector<std::string> to,
               std::map<std::string, std::string> metaValues = {}, std::string client = {}, std::string lines = {})
        : tag(std::move(tagText)), sender(std::move(senderText)), from(std::move(fromText)), recipients(std::move(to)),
          meta(std::move(metaValues)), clientIP(std::move(client)), headers(std::move(lines))
    {
    }

    std::string tag;  // in the subject, to find it again
    std::string sender;
    std::string from;
    std::vector<std::string> recipients;
    std::map<std::string, std::string> meta;
    std::string clientIP;  // the SMTP client address, when one is given
    std::string headers;   // header lines before From
};

class MessageCheckTest : public SpamBlockerTest {
protected:
    // A blocker in the flow's processor with the quarantine in the flow's
    // folder and settings after its section line.
    CLoggedSpamBlocker* Start(const std::string& settings)
    {
        blocker = SpamBlockerTest::Start(settings + JunkFolder(), users.get());
        blocker->ConnectStores(*flow.stores, flow.processor.get());
        return blocker;
    }
    void Reconfigure(const std::string& settings) { SpamBlockerTest::Reconfigure(*blocker, settings + JunkFolder()); }
    std::string JunkFolder() { return "[Directories]\nJunkMail=" + flow.folder.Path("junk") + "\n"; }
    bool Logged(const std::string& part) const
    {
        for (const std::string& line : blocker->lines->lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    // A user name@local.org of a user database (made before the blocker
    // starts) whose white (kind 1) or black (kind 2) list holds pattern.
    ::testing::AssertionResult AddUserListing(const std::string& name, int32_t kind, const std::string& pattern)
    {
        users = std::make_unique<CUserDatabase>();
        if (users->Open(userFolder.Path().c_str(), "users") != 0)
            return ::testing::AssertionFailure() << "no user database";
        CUserRecord user(users.get());
        user.SetUserName(name.c_str());
        user.SetEmail((name + "@local.org").c_str());
        user.SetPassword("secret");
        const std::vector<std::string> list = {pattern};
        if (users->AddUser(&user, true) != 1 || users->SetSenderList(user.userId, kind, nullptr, &list) != 0)
            return ::testing::AssertionFailure() << "the user is not stored";
        return ::testing::AssertionSuccess();
    }
    // A message of the input, padded to size bytes when size is given.
    void Put(const CheckInput& input, size_t size = 0)
    {
        std::string raw = input.headers + "From: " + input.from + "\r\nTo: " + input.recipients[0] + "\r\nMessage-ID: <" +
                          input.tag + "@origin.example>\r\nSubject: about " + input.tag + "\r\n\r\nhello \r\n";
        if (size > raw.size())
            raw.insert(raw.size() - 2, size - raw.size(), 'x');
        PutRaw(input, raw);
    }
    // A message of raw text (CR LF line ends) with the input's envelope,
    // meta values and client address; its unique id is the input's tag.
    void PutRaw(const CheckInput& input, const std::string& raw)
    {
        CStoreEmail email;
        AttachRaw(email, raw);
        email.SetUID(input.tag.c_str());
        email.SetContentWrite(1);
        email.SetSender(input.sender.c_str());
        for (const std::string& recipient : input.recipients)
            email.envelope.AddRecipient(recipient.c_str());
        for (const auto& [name, value] : input.meta)
            email.SetMeta(name.c_str(), value.c_str());
        email.clientIP.Set(static_cast<int32_t>(input.clientIP.size()), input.clientIP.c_str());
        ASSERT_EQ(flow.Store(CMailStores::kIn).Add(&email), kStorageOk);
    }
    // The queued messages whose subject names tag.
    std::vector<QueuedEmail> Queued(const std::string& tag)
    {
        std::vector<QueuedEmail> found;
        for (auto& [name, email] : flow.Queue())
            if (email.raw.find("about " + tag + "\r\n") != std::string::npos)
                found.push_back(email);
        return found;
    }
    // The meta value name of the queued message of tag, "<none>" without it.
    std::string QueuedMeta(const std::string& tag, const char* name)
    {
        CEmailStore& queue = flow.Store(CMailStores::kQueue);
        queue.Files().Invalidate();
        for (auto email = queue.GetFirst(); email; email = queue.GetNext()) {
            const char* subject = email->subjectField.Get();
            if (subject && std::string(subject) == "about " + tag) {
                const char* value = email->metaValues.Get(name);
                return value ? value : "<none>";
            }
        }
        return "<not queued>";
    }
    // Whether the message of tag was delivered once, with or without the
    // mark before its subject as asked.
    ::testing::AssertionResult IsDeliveredMarked(const std::string& tag, bool marked)
    {
        const std::vector<QueuedEmail> queued = Queued(tag);
        if (queued.size() != 1)
            return ::testing::AssertionFailure() << queued.size() << " delivered";
        if ((queued[0].raw.find("Subject: Potential SPAM:") != std::string::npos) != marked)
            return ::testing::AssertionFailure() << queued[0].raw;
        return ::testing::AssertionSuccess();
    }
    // The messages of the quarantine whose subject names tag, with their
    // "spamblocker" meta value.
    std::vector<std::string> InQuarantine(const std::string& tag)
    {
        std::vector<std::string> found;
        CEmailStore* junk = blocker->GetQuarantine().GetJunkStore();
        if (!junk)
            return found;
        junk->Files().Invalidate();
        for (auto email = junk->GetFirst(); email; email = junk->GetNext()) {
            const char* subject = email->subjectField.Get();
            const char* meta = email->metaValues.Get("spamblocker");
            const std::string text = subject ? subject : "";
            const std::string wanted = "about " + tag;
            if (text.size() >= wanted.size() && text.compare(text.size() - wanted.size(), wanted.size(), wanted) == 0)
                found.emplace_back(meta ? meta : "");
        }
        return found;
    }
    // Message files in the junk folder on disk whose subject ends in the
    // tag, whether or not the blocker still holds the store.
    int JunkFilesAbout(const std::string& tag)
    {
        int count = 0;
        std::error_code error;
        const std::string wanted = "about " + tag + "\r\n";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(flow.folder.Path("junk"), error)) {
            std::ifstream file(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (entry.is_regular_file() && text.find(wanted) != std::string::npos)
                ++count;
        }
        return count;
    }

    TempFolder userFolder;
    std::unique_ptr<CUserDatabase> users;
    CLoggedSpamBlocker* blocker = nullptr;
};

