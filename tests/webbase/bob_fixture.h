// A web interface of the tests' own kind (Server) with the user bob, his
// session and the root page (Page, made with the server and the test's
// record of events), for the page serving and component tests.
#pragma once

#include "net/http_web_session.h"
#include "tests/support/net/test_user_db.h"

#include <gtest/gtest.h>

#include <string>

template <class Server, class Page, class Events>
struct BobFixture {
    BobFixture()
    {
        users.Add("bob", "bob-secret");
        server.userDB = &users;
        server.root = &page;
        EXPECT_EQ(server.CreateSession("bob", "127.0.0.1", &bob), 0);
    }
    // The header line that names bob's session.
    std::string Cookie() const { return "Cookie: secureid=" + std::string(bob->cookieText.data) + "\r\n"; }

    Events events;
    TestUserDB users;
    Server server{4, 0};
    Page page{&server, events};
    CWebSession* bob = nullptr;
};
