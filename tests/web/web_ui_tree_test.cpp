// The Web UI server's page tree, asked by curl over loopback: the first
// enabled area by order answers at the root with the settings and help
// pages and the other enabled areas below it, disabled areas stay out, and
// without an enabled area every page request answers 501. The counters
// count requests and logins.
#include "web/web_ui_server.h"

#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/send_buffer.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/net/dispatched_request.h"
#include "web_ui_loopback.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/net/test_user_db.h"
#include "tests/support/run_tool.h"
#include "webbase/web_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Answers with its own name.
class NamedPage : public CWebPage {
public:
    using CWebPage::CWebPage;
    int HandleRequest(CWebSession*, CHTTPRequest*, CSendBuffer* out) override
    {
        const std::string body = GetName();
        WriteHTTPHeader(out->text, 200, nullptr, static_cast<int64_t>(body.size()), -1, "text/plain", 0, 0, nullptr,
                        1, 0);
        out->text.AppendSz(body.c_str());
        return 200;
    }
};

struct Area {
    const char* name;
    int32_t order;
    bool enabled;
};

// A Web UI server on a free loopback port with the areas given.
class TreeServer {
public:
    explicit TreeServer(const std::vector<Area>& list)
    {
        port = ListenWebUIOnLoopback(server, log, nullptr, [&] {
            for (const Area& area : list) {
                CWebPage* page = server.Areas().AddPage(std::make_unique<NamedPage>(area.name));
                page->order = area.order;
                page->enabled = area.enabled;
            }
        });
    }

    // "<status> <body>" of a GET of path.
    std::string Get(const std::string& path)
    {
        ToolResult result = RunTool({"curl", "-s", "--max-time", "20", "-w", " %{http_code}",
                                     "http://127.0.0.1:" + std::to_string(port) + path},
                                    30000);
        if (result.exitCode != 0 || result.output.size() < 4)
            return "curl failed: " + result.output;
        const std::string& out = result.output;
        return out.substr(out.size() - 3) + " " + out.substr(0, out.size() - 4);
    }

    LinesLog log{"Web UI", kLogDebug};
    CWebUIServer server;
    int port = 0;
};

std::string RootName(const CWebUIServer& server)
{
    return server.root ? server.root->GetName() : "";
}

}  // namespace

TEST(WebUITree, FirstEnabledAreaByOrderIsTheRoot)
{
    struct Case {
        std::vector<Area> areas;
        std::string root;            // empty: none
        std::vector<std::string> detached;
    } cases[] = {
        // All four as the components order them: the quarantine first.
        {{{"att", 16384, true}, {"archive", 16380, true}, {"vrfy", 16380, true}, {"spam", 16378, true}}, "spam", {}},
        // Equal orders keep the order they were added in.
        {{{"att", 16384, true}, {"vrfy", 16380, true}, {"archive", 16380, true}}, "vrfy", {}},
        {{{"att", 16384, true}, {"archive", 16380, false}, {"spam", 16378, false}}, "att", {"spam", "archive"}},
        {{{"att", 16384, false}, {"archive", 16380, false}}, "", {}},
        {{}, "", {}},
    };
    for (const Case& c : cases) {
        TreeServer tree(c.areas);
        EXPECT_EQ(RootName(tree.server), c.root);
        std::vector<std::string> detached;
        for (const CWebPage* page : tree.server.DetachedAreas())
            detached.push_back(page->GetName());
        EXPECT_EQ(detached, c.detached) << c.root;
        if (c.root.empty()) {
            EXPECT_EQ(tree.server.RootArea(), -1);
            EXPECT_TRUE(tree.log.Has("Disabling web interface, no web components enabled"));
        } else {
            EXPECT_EQ(tree.server.SettingsPage()->Parent(), tree.server.root);
            EXPECT_EQ(tree.server.HelpPage()->Parent(), tree.server.root);
        }
    }
}

// Served: the root answers "/" and its own name, the other enabled areas
// their names below it, and with no enabled area every page request gets
// 501.
TEST(WebUITree, RequestsReachTheTreeOverHTTP)
{
    {
        TreeServer tree({{"att", 16384, true}, {"archive", 16380, true}, {"off", 16390, false}});
        ServingThread running(tree.server);
        EXPECT_EQ(tree.Get("/"), "200 archive");
        EXPECT_EQ(tree.Get("/archive/"), "200 archive");
        EXPECT_EQ(tree.Get("/att/"), "200 att");
        EXPECT_EQ(tree.Get("/ATT/"), "200 att");
    }
    {
        TreeServer tree({{"att", 16384, false}});
        ServingThread running(tree.server);
        for (const char* path : {"/", "/att/", "/settings/", "/help"})
            EXPECT_EQ(tree.Get(path).substr(0, 3), "501") << path;
    }
}

// A new configuration rebuilds the tree: an area switched on becomes the
// root when it comes first, the former root goes below it, and the built-in
// pages follow the new root.
TEST(WebUITree, SetupAgainRebuildsTheTree)
{
    TreeServer tree({{"att", 16384, true}, {"spam", 16378, false}});
    ASSERT_EQ(RootName(tree.server), "att");
    tree.server.FindArea("SPAM")->enabled = true;
    tree.server.SetupInterface(kIntegrateNone, "", "UTF-8", false, &tree.log);
    ASSERT_EQ(RootName(tree.server), "spam");
    EXPECT_EQ(tree.server.FindArea("att")->Parent(), tree.server.root);
    EXPECT_EQ(tree.server.root->FindChild("att"), tree.server.FindArea("att"));
    EXPECT_EQ(tree.server.root->FindChild("ATT"), tree.server.FindArea("att"));
    EXPECT_EQ(tree.server.SettingsPage()->Parent(), tree.server.root);
    EXPECT_EQ(tree.server.FindArea("att")->FindChild("settings"), nullptr);
    EXPECT_EQ(tree.server.FindArea("nothing"), nullptr);
}

// Each request that reaches the tree counts; a session start counts a
// login and a failed login its own counter.
TEST(WebUITree, CountersCountRequestsAndLogins)
{
    CStatistics statistics;
    TreeServer tree({{"att", 16384, true}});
    tree.server.RegisterStatistics(&statistics);
    {
        ServingThread running(tree.server);
        EXPECT_EQ(tree.Get("/att/"), "200 att");
        EXPECT_EQ(tree.Get("/"), "200 att");
    }
    tree.server.OnSessionStart(nullptr);
    tree.server.CountFailedLogin();
    tree.server.CountFailedLogin();
    CStatistic* requests = nullptr;
    CStatistic* logins = nullptr;
    CStatistic* failed = nullptr;
    statistics.GetStat(kStatCounter, "WebuiRequest", &requests);
    statistics.GetStat(kStatCounter, "WebuiLogin", &logins);
    statistics.GetStat(kStatCounter, "WebuiLoginFailed", &failed);
    ASSERT_NE(requests, nullptr);
    EXPECT_EQ(requests->Get(), 2);
    EXPECT_EQ(logins->Get(), 1);
    EXPECT_EQ(failed->Get(), 2);
}

// A page that counts the sessions it was told began.
class StartCountingPage : public NamedPage {
public:
    using NamedPage::NamedPage;
    void OnSessionStart(CWebSession* session) override
    {
        ++started;
        NamedPage::OnSessionStart(session);
    }
    int started = 0;
};

// Logins through the login form count: a good one as a login, which the
// root page hears of as the base's hook tells it; a failed one, whether the
// user is unknown or the password wrong, as a failed login.
TEST(WebUITree, LoginsThroughTheFormCountAndTheRootHearsOfNewSessions)
{
    CStatistics statistics;
    TestUserDB users;
    users.Add("bob", "bob-secret");
    LinesLog log{"Web UI", kLogDebug};
    CWebUIServer server;
    server.componentLog = &log;
    server.userDB = &users;
    server.CreatePages();
    auto owned = std::make_unique<StartCountingPage>("mail", CWebHandler::kLogin);
    StartCountingPage* root = owned.get();
    server.Areas().AddPage(std::move(owned));
    server.SetupInterface(kIntegrateNone, "", "UTF-8", false, &log);
    server.RegisterStatistics(&statistics);

    EXPECT_EQ(DispatchRequest(server, "/mail", {}, "TWK_USER=bob&TWK_PASS=wrong").status, 401);
    EXPECT_EQ(DispatchRequest(server, "/mail", {}, "TWK_USER=nobody&TWK_PASS=x").status, 401);
    EXPECT_EQ(root->started, 0);
    EXPECT_EQ(DispatchRequest(server, "/mail", {}, "TWK_USER=bob&TWK_PASS=bob-secret").body, "mail");
    EXPECT_EQ(root->started, 1);
    CStatistic* logins = nullptr;
    CStatistic* failed = nullptr;
    statistics.GetStat(kStatCounter, "WebuiLogin", &logins);
    statistics.GetStat(kStatCounter, "WebuiLoginFailed", &failed);
    ASSERT_NE(logins, nullptr);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(logins->Get(), 1);
    EXPECT_EQ(failed->Get(), 2);
}

// A path that names no page, or more below a page than it reads, is not
// found: 404 whoever asks, never the root's page or its login (a browser's
// request for /favicon.ico included), while the pages still ask for theirs.
TEST(WebUITree, UnknownPathsAreNotFound)
{
    TreeServer tree({{"att", 16384, true}, {"archive", 16380, true}, {"off", 16390, false}});
    ASSERT_NE(tree.server.root, nullptr);
    tree.server.root->SetKind(CWebHandler::kLogin);
    ServingThread running(tree.server);
    struct Case {
        const char* path;
        const char* status;
    } const cases[] = {
        {"/", "401"},          {"/archive/", "401"},           {"/settings/", "401"},
        {"/att/", "200"},      {"/favicon.ico", "404"},        {"/nothing/here", "404"},
        {"/off/", "404"},      {"/archive/nothing", "404"},    {"/att/x", "404"},
        {"/settings/help", "404"}, {"/help/topic/more", "404"}, {"/ARCHIVE/favicon.ico", "404"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree.Get(c.path).substr(0, 3), c.status) << c.path;
}
