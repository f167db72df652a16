// The page tree of the web interface: the walk from the root by child
// names, the kinds that decide between serving a page, the login answer
// and 501, the logout and keep-alive actions, the "wuiprf" link prefix, the
// area list's order, the style names, the bar of the page of an unknown
// path, and the static files of a page's "img", "scr" and "css" children
// asked by curl over loopback.
#include "webbase/http_interface.h"
#include "webbase/static_file_cache.h"
#include "webbase/web_handler.h"
#include "webbase/web_page.h"
#include "webbase/web_page_list.h"

#include "core/logs/log.h"
#include "core/service/template.h"
#include "net/http_connection.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/static_file_checks.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// Renders its name and the parts the walk left it: "help|x,y".
class NamePage : public CWebPage {
public:
    using CWebPage::CWebPage;
    int Render(CHTTPRequest* request, const WebPathParts& remainingParts, const char* clientAddress, CStr& headText,
               CStr& bodyText) override
    {
        CWebPage::Render(request, remainingParts, clientAddress, headText, bodyText);
        std::string text = std::string(GetName()) + "|";
        for (size_t i = 0; i < remainingParts.size(); ++i)
            text += (i ? "," : "") + remainingParts[i];
        bodyText.Append(static_cast<int32_t>(text.size()), text.data());
        return 200;
    }
};

// A request read from its request line alone.
struct ParsedRequest {
    explicit ParsedRequest(const std::string& target)
        : raw("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"), text(static_cast<int32_t>(raw.size()), raw.data())
    {
        request.Set(0, "127.0.0.1", static_cast<int32_t>(raw.size()), &text, nullptr);
    }
    std::string raw;
    CStr text;
    CHTTPRequest request;
};

// The tree of a web interface whose root is a quarantine page: "settings"
// (with its static folders) and "help" under it, "previewemail" too, and a
// public "vrfy".
struct TreeFixture {
    TreeFixture()
    {
        root = areas.AddPage(std::make_unique<NamePage>("spam", CWebHandler::kLogin));
        settings = std::make_unique<NamePage>(&server, "settings", CWebHandler::kInherit);
        help = std::make_unique<NamePage>(&server, "help", CWebHandler::kInherit);
        preview = std::make_unique<NamePage>(&server, "previewemail", CWebHandler::kInherit);
        vrfy = std::make_unique<NamePage>(&server, "vrfy", CWebHandler::kPublic);
        settings->AddStaticFolders();
        root->AddChild(settings.get());
        root->AddChild(help.get());
        root->AddChild(preview.get());
        root->AddChild(vrfy.get());
        server.root = root;
    }
    // The status and the body of a request for target with session.
    std::pair<int, std::string> Ask(const std::string& target, CWebSession* session = nullptr)
    {
        ParsedRequest parsed(target);
        CSendBuffer out;
        int needAuth = 0;
        const int status = server.HandleRequest(session, &parsed.request, &out, &needAuth);
        const std::string text = out.text.data ? std::string(out.text.data, static_cast<size_t>(out.text.length)) : "";
        const size_t bodyAt = text.find("\r\n\r\n");
        return {status, bodyAt == std::string::npos ? text : text.substr(bodyAt + 4)};
    }

    CHTTPInterface server{4, 0};
    CWebPageList areas{&server};
    CWebPage* root = nullptr;
    std::unique_ptr<CWebPage> settings, help, preview, vrfy;
};

}  // namespace

TEST(PageTree, WalkStopsAtTheFirstPartNoChildNames)
{
    TreeFixture tree;
    const struct {
        WebPathParts parts;
        const char* node;
        WebPathParts left;
    } cases[] = {
        {{}, "spam", {}},
        {{"settings", "help"}, "settings", {"help"}},  // help is the root's child, not settings'
        {{"spam", "help"}, "help", {}},                // the root's own name is consumed in place
        {{"spam", "spam", "help", "x"}, "help", {"x"}},
        {{"Spam", "help"}, "spam", {"Spam", "help"}},  // the own name is compared byte for byte
        {{"SETTINGS", "x", "y"}, "settings", {"x", "y"}},
        {{"unknown", "settings"}, "spam", {"unknown", "settings"}},
        {{"settings", "img", "a", "b.png"}, "img", {"a", "b.png"}},
        {{"help", "help"}, "help", {}},                 // the own name is consumed on a node without children too
        {{"help", "x"}, "help", {"x"}},
    };
    for (const auto& c : cases) {
        WebPathParts parts = c.parts;
        CWebHandler* node = tree.root->Walk(parts);
        EXPECT_STREQ(node->GetName(), c.node) << ::testing::PrintToString(c.parts);
        EXPECT_EQ(parts, c.left) << ::testing::PrintToString(c.parts);
    }
    // A node moved under another parent leaves the first; added twice, it
    // stays once.
    tree.settings->AddChild(tree.help.get());
    tree.settings->AddChild(tree.help.get());
    EXPECT_EQ(tree.root->FindChild("help"), nullptr);
    EXPECT_EQ(tree.help->Parent(), tree.settings.get());
    EXPECT_EQ(tree.settings->Children().size(), 4u);  // img, scr, css, help
    WebPathParts moved = {"settings", "help"};
    EXPECT_EQ(tree.root->Walk(moved), tree.help.get());
    // A child destroyed leaves its parent's map.
    tree.preview.reset();
    EXPECT_EQ(tree.root->FindChild("previewemail"), nullptr);
    EXPECT_EQ(tree.root->Children().size(), 2u);  // settings, vrfy
}

TEST(PageTree, KindsDecideBetweenThePageTheLoginAnswerAnd501)
{
    TreeFixture tree;
    CWebSession* bob = nullptr;
    ASSERT_EQ(tree.server.CreateSession("bob", "127.0.0.1", &bob), 0);
    CWebSession anonymous;
    const struct {
        const char* target;
        CWebSession* session;
        int status;
        const char* body;  // null: not compared
    } cases[] = {
        {"/settings/?x=1", nullptr, 401, nullptr},
        {"/settings/?x=1", bob, 200, "settings|"},
        {"/spam/previewemail/", bob, 200, "previewemail|"},
        {"/previewemail/", &anonymous, 401, nullptr},  // a session without a user is not a login
        // A path below a page that it does not read is not found, whoever asks.
        {"/settings/help?x=1", nullptr, 404, nullptr},
        {"/settings/help?x=1", bob, 404, nullptr},
        {"/vrfy/abc", nullptr, 404, nullptr},
        {"/VRFY", nullptr, 200, "vrfy|"},
        {"\\spam\\help", bob, 200, "help|"},
    };
    for (const auto& c : cases) {
        const auto [status, body] = tree.Ask(c.target, c.session);
        EXPECT_EQ(status, c.status) << c.target;
        if (c.body)
            EXPECT_EQ(body, c.body) << c.target;
    }
    EXPECT_EQ(tree.help->AccessCount(), 1);
    EXPECT_EQ(tree.settings->AccessCount(), 1);

    // A root whose kind stays "inherit" serves nothing; no root, no answer.
    tree.root->SetKind(CWebHandler::kInherit);
    EXPECT_EQ(tree.Ask("/help", bob).first, 501);
    tree.server.root = nullptr;
    EXPECT_EQ(tree.Ask("/help", bob).first, 501);
}

// The page of a path nothing answers, drawn from the shipped templates for
// a logged-in user, shows the bar with the areas' tabs but marks none as the
// current one, whichever node the walk stopped at: the user is in no area.
TEST(PageTree, ThePageOfAnUnknownPathMarksNoAreaCurrent)
{
    WorkingFolderScope sources(SourceFolder());
    TreeFixture tree;
    CWebSession* bob = nullptr;
    ASSERT_EQ(tree.server.CreateSession("bob", "127.0.0.1", &bob), 0);
    const std::regex tab("<li\\b[^>]*>");
    for (const char* target : {"/nosuchpage/", "/spam/nosuchpage", "/settings/nosuchpage", "/help/nosuchpage"}) {
        const auto [status, body] = tree.Ask(target, bob);
        EXPECT_EQ(status, 404) << target;
        ASSERT_NE(body.find("<h1>Page not found</h1>"), std::string::npos) << target << "\n" << body;
        std::vector<std::string> tabs;
        for (std::sregex_iterator it(body.begin(), body.end(), tab), end; it != end; ++it)
            tabs.push_back(it->str());
        EXPECT_EQ(tabs, std::vector<std::string>(3, "<li >")) << target << "\n" << body;
    }
}

TEST(PageTree, LogoutEndsTheSessionAndKeepaliveAnswersEmpty)
{
    TreeFixture tree;
    CWebSession* bob = nullptr;
    ASSERT_EQ(tree.server.CreateSession("bob", "127.0.0.1", &bob), 0);

    const auto [alive, aliveBody] = tree.Ask("/help?action=KeepAlive", bob);
    EXPECT_EQ(alive, 200);
    EXPECT_EQ(aliveBody, "");
    EXPECT_EQ(tree.server.SessionCount(), 1u);
    EXPECT_EQ(tree.help->AccessCount(), 0);

    // The path is not walked: the root answers, and it needs a login.
    EXPECT_EQ(tree.Ask("/vrfy/?action=logout", bob).first, 401);
    EXPECT_EQ(tree.server.SessionCount(), 0u);
    EXPECT_EQ(tree.vrfy->AccessCount(), 0);
}

TEST(PageTree, RequestLinesNameClientUserAndParametersButNoPassword)
{
    TempFolder folder;
    TreeFixture tree;
    CLog log((folder.Path() + "requests").c_str(), 1, 0, 0);
    log.SetLevel(kLogDebug);
    log.SetTypeMask(~0u);
    tree.server.requestLog = &log;
    CWebSession* bob = nullptr;
    ASSERT_EQ(tree.server.CreateSession("bob", "127.0.0.1", &bob), 0);
    tree.Ask("/vrfy/?TWK_USER=bob&TWK_PASS=hunter2&TWK_AUTOLOGIN=Ym9iOmh1bnRlcjI=&act=x", bob);
    log.SetLevel(kLogFull);
    tree.Ask("/vrfy/?quiet=1", bob);  // below level 5: no line
    log.Flush(1);
    std::ifstream in(folder.Path() + "requests.log");
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("127.0.0.1:bob:/vrfy/ GET TWK_USER=bob&TWK_PASS=<password>&TWK_AUTOLOGIN=<password>&act=x"), std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("hunter2"), std::string::npos);
    EXPECT_EQ(lines.find("Ym9i"), std::string::npos);
    EXPECT_EQ(lines.find("quiet"), std::string::npos);
}

TEST(PageTree, PathPrefixIsKeptOnlyAsAPlainURLPath)
{
    TreeFixture tree;
    const struct {
        const char* query;
        const char* kept;
    } cases[] = {
        {"wuiprf=/webmail/x", "/webmail/x"},
        {"wuiprf=%2Fa%2Fb", "/a/b"},
        {"wuiprf=/", "/"},
        {"wuiprf=//evil.example/x", ""},
        {"wuiprf=/a%27onmouseover%3D", ""},
        {"wuiprf=/a%22b", ""},
        {"wuiprf=/a%3Cb", ""},
        {"wuiprf=webmail", ""},
        {"wuiprf=/x@evil.example", ""},
        {"wuiprf=/HTTP/x", ""},
        {"other=1", ""},
    };
    for (const auto& c : cases) {
        tree.Ask(std::string("/vrfy?") + c.query);
        EXPECT_STREQ(tree.server.pathPrefix.data ? tree.server.pathPrefix.data : "", c.kept) << c.query;
    }
}

TEST(PageTree, AreasSortByOrderAndTheFirstEnabledLeads)
{
    CHTTPInterface server(4, 0);
    CWebPageList areas(&server);
    const struct {
        const char* name;
        int32_t order;
        bool enabled;
    } pages[] = {{"att", CWebHandler::kDefaultOrder, true}, {"archive", 16380, true}, {"spam", 16378, false},
                 {"vrfy", 16380, true}};
    for (const auto& p : pages) {
        CWebPage* page = areas.AddPage(std::make_unique<NamePage>(p.name));
        page->order = p.order;
        page->enabled = p.enabled;
        EXPECT_EQ(page->Server(), &server);
    }
    areas.SortByOrder();
    std::vector<std::string> names;
    for (size_t i = 0; i < areas.Count(); ++i)
        names.emplace_back(areas.At(i)->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"spam", "archive", "vrfy", "att"}));
    EXPECT_EQ(areas.FirstEnabled(), 1);
    EXPECT_EQ(areas.Find("ARCHIVE"), areas.At(1));
    EXPECT_EQ(areas.Find("arch"), nullptr);
}

TEST(PageTree, StylesAreTheStyleSheetsButDefault)
{
    TempFolder folder;
    for (const char* name : {"default.css", "blue.css", "green.css", "notes.txt"})
        PlantStaticFile(folder.Path() + "webui/css/" + name, "x", 1700000000);
    CHTTPInterface server(4, 0);
    server.LoadStyles((folder.Path() + "webui").c_str(), true);
    std::vector<std::string> styles;
    for (int32_t i = 0; i < server.styles.count; ++i)
        styles.emplace_back(server.styles.GetItem(i));
    EXPECT_EQ(styles, (std::vector<std::string>{"Default", "Blue", "Green"}));
    EXPECT_TRUE(server.customTemplates);
}

TEST(PageTree, TemplatesAreSharedFromTheCacheAndFollowTheCustomSwitch)
{
    TempFolder folder;
    WorkingFolderScope inFolder(folder.Path());
    PlantStaticFile("webui/page.tmpl", "standard", 1700000000);
    PlantStaticFile("mywebui/page.tmpl", "custom", 1700000000);
    CHTTPInterface server(4, 0);
    // The text the template read (its first literal).
    auto rendered = [](CTemplate* page) {
        page->Init();
        CStr out;
        page->AppendPart(0, out);
        return std::string(out.data ? out.data : "");
    };

    CTemplate* page = server.GetTemplate("webui/page.tmpl", nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(server.GetTemplate("webui/page.tmpl", nullptr), page);
    EXPECT_EQ(rendered(page), "standard");
    server.SetCustomTemplates(true);
    EXPECT_EQ(rendered(page), "custom");
    server.SetCustomTemplates(false);
    EXPECT_EQ(rendered(page), "standard");

    // A file that does not load is not cached: it loads once it exists.
    EXPECT_EQ(server.GetTemplate("webui/later.tmpl", nullptr), nullptr);
    PlantStaticFile("webui/later.tmpl", "later", 1700000000);
    CTemplate* later = server.GetTemplate("webui/later.tmpl", nullptr);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(rendered(later), "later");
    // No name: a template of the caller's own, outside the cache.
    std::unique_ptr<CTemplate> own(server.GetTemplate("", nullptr));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own.get(), page);

    // A page holds cached templates and gives them back to the cache.
    NamePage archive(&server, "archive");
    EXPECT_EQ(archive.AddTemplate("webui/page.tmpl"), page);
    EXPECT_EQ(archive.AddTemplate("webui/missing.tmpl"), nullptr);
    EXPECT_EQ(archive.Templates(), (std::vector<CTemplate*>{page}));
    archive.RemoveTemplate("webui/page.tmpl");
    EXPECT_TRUE(archive.Templates().empty());
    EXPECT_EQ(server.CachedTemplate("webui/page.tmpl"), nullptr);
    EXPECT_EQ(server.CachedTemplate("webui/later.tmpl"), later);
}

TEST(StaticFileCache, KeepsOnlyUnchangedCopiesWithinItsBound)
{
    CStaticFileCache cache(10);
    const CStaticFileCache::Stamp t1{1, 7, {100, 1}, 4};
    CStaticFileCache::Stamp t2 = t1;
    t2.modified.tv_nsec = 2;  // touched again within the same second
    CStaticFileCache::Stamp grown = t1;
    grown.size = 5;
    CStaticFileCache::Stamp replaced = t1;
    replaced.inode = 8;  // another file put in its place
    cache.Store("a", "aaaa", t1);
    cache.Store("b", "bbbb", t1);
    ASSERT_NE(cache.Find("a", t1), nullptr);
    for (const CStaticFileCache::Stamp& changed : {t2, grown, replaced})
        EXPECT_EQ(cache.Find("a", changed), nullptr) << changed.inode << " " << changed.size;
    // "a" was used last: "b" goes to make room.
    cache.Store("c", "cccc", t1);
    EXPECT_EQ(cache.Find("b", t1), nullptr);
    EXPECT_NE(cache.Find("a", t1), nullptr);
    EXPECT_EQ(cache.BytesHeld(), 8);
    // Larger than the whole bound: not kept, and its older copy goes.
    CStaticFileCache::Stamp large = t2;
    large.size = 11;
    cache.Store("a", "01234567890", large);
    EXPECT_EQ(cache.Find("a", large), nullptr);
    EXPECT_EQ(cache.Count(), 1u);
    cache.SetMaxBytes(3);
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_EQ(cache.BytesHeld(), 0);
    // A file that changed while it was read: kept at the length read, so
    // its next look reads it again.
    cache.SetMaxBytes(10);
    cache.Store("d", "ddd", t1);
    EXPECT_EQ(cache.Find("d", t1), nullptr);
}

TEST(StaticFiles, PageFoldersServeOnlyTheirOwnFilesOverCurl)
{
    TempFolder folder;
    WorkingFolderScope inFolder(folder.Path());
    TreeFixture tree;
    EXPECT_EQ(tree.settings->FindChild("img")->Folder(), "webui/wwwroot/img/");
    EXPECT_NE(tree.settings->FindChild("scr"), nullptr);
    EXPECT_NE(tree.settings->FindChild("css"), nullptr);

    CServerSocket probe;
    const int port = ListenLoopback(probe);
    probe.Close();
    ASSERT_NE(port, 0);
    tree.server.SetHost("127.0.0.1");
    tree.server.SetPort(port);
    ASSERT_EQ(tree.server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    ServingThread running(tree.server);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    CheckStaticFilesOverCurl(base + "/settings/img/", folder.Path() + "webui/wwwroot/img/");

    // The type comes from the extension; the "my" copy wins while custom
    // templates are on.
    PlantStaticFile("webui/wwwroot/css/site.css", "standard", 1700000000);
    PlantStaticFile("mywebui/wwwroot/css/site.css", "custom", 1700000000);
    const std::vector<std::string> head = {"curl", "-s", "-o", "/dev/null", "-w", "%{content_type}", "--max-time", "10",
                                           base + "/spam/settings/css/site.css"};
    EXPECT_EQ(RunTool(head, 15000).output, "text/css");
    EXPECT_EQ(CurlGet(base + "/settings/css/site.css").body, "standard");
    tree.server.customTemplates = true;
    EXPECT_EQ(CurlGet(base + "/settings/css/site.css").body, "custom");
    std::filesystem::remove("mywebui/wwwroot/css/site.css");
    EXPECT_EQ(CurlGet(base + "/settings/css/site.css").body, "standard");
}

TEST(StaticFiles, AnAnswerFitsTheBufferAConnectionKeepsFromOneRequestToTheNext)
{
    TempFolder folder;
    WorkingFolderScope inFolder(folder.Path());
    TreeFixture tree;
    const std::string image(41731, 'g');
    PlantStaticFile("webui/wwwroot/img/big.gif", image, 1700000000);
    // A connection's buffer as it starts, then as the last answer left it.
    CSendBuffer out;
    out.text.ReplaceBuffer(CSendBuffer::kInitialCapacity);
    for (int round = 0; round < 2; ++round) {
        ParsedRequest parsed("/settings/img/big.gif");
        out.Empty();
        int needAuth = 0;
        ASSERT_EQ(tree.server.HandleRequest(nullptr, &parsed.request, &out, &needAuth), 200) << round;
        const std::string text(out.text.data, static_cast<size_t>(out.text.length));
        EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), image) << round;
        // Grown past what a connection keeps, the buffer would be given
        // back after each answer and allocated afresh for the next.
        EXPECT_LE(out.text.capacity, CHTTPConnection::kKeptBufferBytes) << round;
    }
}
