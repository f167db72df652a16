// The WebDAV handler on a Web UI server over loopback, asked by curl and
// run through litmus: OPTIONS anywhere, PROPFIND above and inside the
// folders (hrefs from the configured web URL, never the Host header; no
// infinite depth), PROPPATCH (only the modification time is stored, all
// or nothing), PUT's Allow list, and locks held against every method that
// changes a path until the request names the lock's token.
#include "web/dav/dav_handler.h"

#include "host/login_throttle.h"
#include "tests/support/core/lines_log.h"
#include "tests/web/web_ui_loopback.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/net/test_user_db.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_get.h"
#include "web/dav/web_folder_store.h"
#include "web/web_ui_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What curl got: the status of the last answer, its headers and its body.
struct DavAnswer {
    // Stays 0 when curl got no HTTP answer at all, which tells a dead connection from an error
    // status.
    int status = 0;
    std::string headers;
    std::string body;
};

// A Web UI server on a free loopback port whose WebDAV handler serves the
// folders /shared and /hidden (not browsable) to the users bob and alice.
class DavServer : public ::testing::Test {
protected:
    // The server takes the handler over, so it is made with new and not deleted here. Serving
    // starts last, once the users, folders and handler it needs are in place.
    DavServer()
    {
        users.Add("bob", "bob-pw");
        users.Add("alice", "alice-pw");
        Folder("/shared", true);
        Folder("/hidden", false);
        port = ListenWebUIOnLoopback(server, log, &users);
        handler = new CDavHandler(&server, store, reader);
        handler->log = &log;
        server.AddHandler(handler);
        serving = std::make_unique<ServingThread>(server);
    }
    // Stops serving before the server and the folder store it works on are destroyed.
    ~DavServer() override { serving.reset(); }

    // Writing a file and deleting it again leaves an empty folder on disk; a .keep left behind
    // would turn up in the PROPFIND listings. The name given to the store is the URI without its
    // slash, such as "shared".
    void Folder(const std::string& uri, bool browse)
    {
        files.Write("served" + uri + "/.keep", "");
        std::filesystem::remove(files.Path("served" + uri + "/.keep"));
        CWebFolder* folder = store.CreateFolder(uri.substr(1), files.Path("served" + uri), uri, false);
        folder->browse = browse;
    }

    // method on path as user ("" without credentials), with extra headers
    // and a body.
    DavAnswer Ask(const std::string& method, const std::string& path, const std::string& user = "bob",
                  const std::vector<std::string>& headers = {}, const std::string* body = nullptr)
    {
        std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "20", "-X", method};
        // Passwords follow the pattern set in the constructor, so bob sends bob-pw; a name not
        // added there, such as mallory, sends credentials that fail.
        if (!user.empty())
            argv.insert(argv.end(), {"-u", user + ":" + user + "-pw"});
        for (const std::string& header : headers)
            argv.insert(argv.end(), {"-H", header});
        if (body)
            argv.insert(argv.end(), {"--data-binary", *body});
        if (method == "HEAD")
            argv[6] = "-I", argv.erase(argv.begin() + 7);
        argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
        ToolResult result = RunTool(argv, 30000);
        DavAnswer answer;
        // curl -i shows every answer (a 100 Continue too): keep the last.
        std::string text = result.output;
        size_t at = 0;
        while (true) {
            // Each round takes one answer head, from at to the blank line. A "100 Continue"
            // followed by a 201 takes two rounds: the first sets status 100 and goes on, the
            // second sets 201 and stops. Text that does not start with HTTP/ or has no blank line
            // ends the loop.
            const size_t end = text.find("\r\n\r\n", at);
            if (text.compare(at, 5, "HTTP/") != 0 || end == std::string::npos)
                break;
            answer.status = std::atoi(text.c_str() + text.find(' ', at) + 1);
            // The end + 2 keeps the CR LF of the last header line, which Header() needs to match
            // that line.
            answer.headers = text.substr(at, end + 2 - at);
            at = end + 4;
            // The body is everything after the head, so a second answer would show up in it; the
            // PROPFIND without a session is checked for just that.
            answer.body = text.substr(at);
            if (answer.status != 100)
                break;
        }
        return answer;
    }
    DavAnswer AskBody(const std::string& method, const std::string& path, const std::string& body,
                      const std::vector<std::string>& headers = {}, const std::string& user = "bob")
    {
        return Ask(method, path, user, headers, &body);
    }

    TempFolder files;
    TestUserDB users;
    CWebFolderStore store;
    CWebFolderGet reader{store};
    LinesLog log{"Web folders", kLogDebug};
    CWebUIServer server;
    CDavHandler* handler = nullptr;  // owned by server
    int port = 0;
    std::unique_ptr<ServingThread> serving;
};

std::string Header(const DavAnswer& answer, const std::string& name)
{
    std::smatch found;
    if (std::regex_search(answer.headers, found, std::regex("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase)))
        return found[1];
    return "<none>";
}

// Collects the href that directly follows each response tag, whatever its namespace prefix:
// "response><a:href>/shared/</a:href>" gives "/shared/". An href nested in a property is passed
// over.
std::vector<std::string> Hrefs(const std::string& body)
{
    std::vector<std::string> hrefs;
    static const std::regex kHref("response><[A-Za-z]*:?href>([^<]*)</");
    for (std::sregex_iterator it(body.begin(), body.end(), kHref), end; it != end; ++it)
        hrefs.push_back((*it)[1]);
    return hrefs;
}

TEST_F(DavServer, OptionsAnywhereAfterTheAccessCheck)
{
    // One path names no file, one is the root and one lies outside the web folders: the answer is
    // the same for all three.
    for (const char* path : {"/shared/none.txt", "/", "/settings"}) {
        const DavAnswer answer = Ask("OPTIONS", path);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(Header(answer, "DAV"), "1, 2, access-control") << path;
        EXPECT_EQ(Header(answer, "Allow"),
                  "PUT, PROPPATCH, MOVE, MKCOL, LOCK, UNLOCK, DELETE, OPTIONS, TRACE, GET, HEAD, POST, COPY, "
                  "PROPFIND, SEARCH")
            << path;
        EXPECT_EQ(Header(answer, "MS-Author-Via"), "DAV") << path;
    }
    const DavAnswer anonymous = Ask("OPTIONS", "/shared/", "");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_NE(Header(anonymous, "WWW-Authenticate"), "<none>");
    // A PROPFIND without a session gets the challenge and no second answer.
    const DavAnswer propfind = Ask("PROPFIND", "/shared/", "", {"Depth: 0"});
    EXPECT_EQ(propfind.status, 401);
    EXPECT_EQ(propfind.body.find("HTTP/1."), std::string::npos) << propfind.body;
}

TEST_F(DavServer, PropfindAboveAndInsideTheFolders)
{
    files.Write("served/shared/a b.txt", "12345");
    files.Write("served/shared/sub/c.txt", "x");
    // The file on disk is "a b.txt", so the '+' case would find it if a plus in a path were read
    // as a blank; only %20 is. "%2e%2e" decodes to ".." and is refused with 403, not 404. /hidden
    // stays out of the root's list, and /shared is answered as "/shared/".
    struct Case {
        const char* what;
        const char* path;
        const char* depth;
        std::vector<std::string> hrefs;
        int status;
    } cases[] = {
        {"the root lists browsable folders", "/", "1", {"/", "/shared/"}, 207},
        {"a folder at depth 0", "/shared", "0", {"/shared/"}, 207},
        {"a folder's members, blanks encoded", "/shared/", "1", {"/shared/", "/shared/a%20b.txt", "/shared/sub/"}, 207},
        {"a file", "/shared/a%20b.txt", "0", {"/shared/a%20b.txt"}, 207},
        {"a file named by '+'", "/shared/a+b.txt", "0", {}, 404},
        {"nothing there", "/shared/none", "0", {}, 404},
        {"leaving the folder", "/shared/%2e%2e/hidden", "0", {}, 403},
        {"the whole tree", "/shared/", "infinity", {}, 403},
    };
    for (const Case& c : cases) {
        // The foreign Host name must not reach the hrefs; until SetWebURL is called they are plain
        // paths.
        const DavAnswer answer = Ask("PROPFIND", c.path, "bob", {std::string("Depth: ") + c.depth, "Host: evil.example"});
        EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.body;
        if (c.status == 207)
            EXPECT_EQ(Hrefs(answer.body), c.hrefs) << c.what << "\n" << answer.body;
    }
    const DavAnswer infinite = Ask("PROPFIND", "/shared/", "bob", {"Depth: infinity"});
    EXPECT_NE(infinite.body.find("<a:propfind-finite-depth/>"), std::string::npos) << infinite.body;

    // The configured web URL begins the hrefs.
    handler->SetWebURL("https://mail.example.com/webmail");
    const DavAnswer configured = Ask("PROPFIND", "/shared", "bob", {"Depth: 0"});
    EXPECT_EQ(Hrefs(configured.body), std::vector<std::string>{"https://mail.example.com/shared/"});
}

TEST_F(DavServer, PropfindAnswersInTheRequestsPrefixWithTheNamedProperties)
{
    files.Write("served/shared/doc.pdf", std::string(300, 'p'));
    const std::string named = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/>"
                              "<D:getcontenttype/><D:nosuchthing/></D:prop></D:propfind>";
    const DavAnswer answer = AskBody("PROPFIND", "/shared/doc.pdf", named, {"Depth: 0"});
    ASSERT_EQ(answer.status, 207) << answer.body;
    EXPECT_EQ(Header(answer, "Content-Type"), "application/xml; charset=\"utf-8\"");
    // The outer elements take the request's prefix D while the properties use a; both are bound to
    // DAV:, so an XML reader sees one namespace.
    EXPECT_NE(answer.body.find("<D:multistatus xmlns:D=\"DAV:\" xmlns:b=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\" xmlns:a=\"DAV:\">"),
              std::string::npos)
        << answer.body;
    EXPECT_NE(answer.body.find("<D:status>HTTP/1.1 200 OK</D:status>"), std::string::npos);
    EXPECT_NE(answer.body.find("<a:getcontentlength b:dt=\"int\">300</a:getcontentlength>"), std::string::npos);
    EXPECT_NE(answer.body.find("<a:getcontenttype>application/pdf</a:getcontenttype>"), std::string::npos);
    // A property the server does not know is left out without a 404 entry, and displayname, which
    // was not asked for, is absent too.
    EXPECT_EQ(answer.body.find("nosuchthing"), std::string::npos);
    EXPECT_EQ(answer.body.find("displayname"), std::string::npos);

    // Well-formed XML with the wrong root and XML that breaks off both get 400.
    const DavAnswer notPropfind = AskBody("PROPFIND", "/shared/doc.pdf", "<a xmlns=\"DAV:\"/>", {"Depth: 0"});
    EXPECT_EQ(notPropfind.status, 400);
    const DavAnswer broken = AskBody("PROPFIND", "/shared/doc.pdf", "<propfind", {"Depth: 0"});
    EXPECT_EQ(broken.status, 400);
}

TEST_F(DavServer, ProppatchStoresOnlyTheModificationTimeAllOrNothing)
{
    const std::string file = files.Write("served/shared/t.txt", "t");
    auto modified = [&] {
        struct stat info {};
        stat(file.c_str(), &info);
        return static_cast<int64_t>(info.st_mtime);
    };
    const int64_t before = modified();
    auto update = [](const std::string& time, const std::string& more) {
        return "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"http://example.com/ns\">"
               "<D:set><D:prop><D:getlastmodified>" +
               time + "</D:getlastmodified>" + more + "</D:prop></D:set></D:propertyupdate>";
    };
    // The rows run in order on one file with the only successful one last, so before still holds
    // for the two that must change nothing. In the second row the time is readable but gets 424,
    // because the property beside it got 403. 2020-01-02T03:04:05Z is 18263 days of 86400 seconds
    // plus 11045 seconds, which makes 1577934245.
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> statuses;  // in the answer's order
        int64_t mtime;                      // expected afterwards; 0: unchanged
    } cases[] = {
        {"an unreadable time", update("yesterday", ""), {"403 Forbidden"}, 0},
        {"a time and a dead property", update("2020-01-02T03:04:05Z", "<Z:colour>red</Z:colour>"),
         {"424", "403 Forbidden"}, 0},
        {"a time alone", update("2020-01-02T03:04:05Z", ""), {"200 OK"}, 1577934245},
    };
    for (const Case& c : cases) {
        const DavAnswer answer = AskBody("PROPPATCH", "/shared/t.txt", c.body);
        // The request as a whole answers 207 even when each property fails; the verdicts are in
        // the body.
        ASSERT_EQ(answer.status, 207) << c.what;
        std::vector<std::string> statuses;
        static const std::regex kStatus("<D:status>HTTP/1.1 ([^<]*)</D:status>");
        for (std::sregex_iterator it(answer.body.begin(), answer.body.end(), kStatus), end; it != end; ++it)
            statuses.push_back((*it)[1]);
        // Only the number of a 424 is compared, so its reason text may vary; other statuses are
        // matched in full.
        for (std::string& status : statuses)
            status = status.rfind("424", 0) == 0 ? "424" : status;
        EXPECT_EQ(statuses, c.statuses) << c.what << "\n" << answer.body;
        EXPECT_EQ(modified(), c.mtime ? c.mtime : before) << c.what;
    }
    // The refused property is named back as an empty element with its own namespace declared,
    // without the value red.
    const DavAnswer dead = AskBody("PROPPATCH", "/shared/t.txt", update("x", "<Z:colour>red</Z:colour>"));
    EXPECT_NE(dead.body.find("<Z:colour xmlns:Z=\"http://example.com/ns\"/>"), std::string::npos) << dead.body;
    EXPECT_EQ(AskBody("PROPPATCH", "/elsewhere", update("x", "")).status, 403);
    EXPECT_EQ(AskBody("PROPPATCH", "/shared/t.txt", "<D:propfind xmlns:D=\"DAV:\"/>").status, 400);
}

TEST_F(DavServer, PutAnswersItsAllowListAndPassesOnWhatIsNotWebDAV)
{
    const DavAnswer put = AskBody("PUT", "/shared/new.txt", "hello");
    EXPECT_EQ(put.status, 201);
    // PUT sends its own Allow list, in another order than the one OPTIONS sends and without MKCOL
    // and POST.
    EXPECT_EQ(Header(put, "Allow"),
              "OPTIONS, TRACE, GET, HEAD, DELETE, PUT, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK, SEARCH");
    EXPECT_EQ(files.Read("served/shared/new.txt"), "hello");
    EXPECT_EQ(Ask("MKCOL", "/elsewhere/x").status, 404);
    EXPECT_EQ(Ask("DELETE", "/elsewhere/x").status, 403);
    // SEARCH and a GET outside every folder go on to the page tree.
    EXPECT_EQ(Ask("SEARCH", "/shared/").status, 501);
    EXPECT_EQ(Ask("GET", "/shared/new.txt").body, "hello");
    EXPECT_NE(Ask("GET", "/nosuchpage").status, 0);
}

TEST_F(DavServer, LocksHoldUntilTheTokenIsNamed)
{
    files.Write("served/shared/locked.txt", "v1");
    files.Write("served/shared/dir/inner.txt", "i");
    const std::string lockBody = "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
                                 "</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>bob</D:owner></D:lockinfo>";
    const DavAnswer lock = AskBody("LOCK", "/shared/locked.txt", lockBody, {"Timeout: Second-600"});
    ASSERT_EQ(lock.status, 200) << lock.body;
    const std::string token = Header(lock, "Lock-Token");
    ASSERT_EQ(token.rfind("<opaquelocktoken:", 0), 0u) << token;
    EXPECT_NE(lock.body.find("<a:timeout>Second-600</a:timeout>"), std::string::npos) << lock.body;
    // This second lock is on a file inside /shared/dir. The folder itself is not locked, so the
    // later DELETE and MOVE of it are stopped only by what it holds.
    const DavAnswer inner = AskBody("LOCK", "/shared/dir/inner.txt", lockBody);
    ASSERT_EQ(inner.status, 200);
    const std::string innerToken = Header(inner, "Lock-Token");

    // Another user cannot take it; a PROPFIND shows it.
    EXPECT_EQ(AskBody("LOCK", "/shared/locked.txt", lockBody, {}, "alice").status, 423);
    const DavAnswer shown = Ask("PROPFIND", "/shared/locked.txt", "alice", {"Depth: 0"});
    // The Lock-Token header wraps the token in angle brackets; they are cut off here because the
    // listing is searched for the bare token.
    EXPECT_NE(shown.body.find(token.substr(1, token.size() - 2)), std::string::npos) << shown.body;

    const std::string withToken = "If: (" + token + ")";
    const std::string withInner = "If: (" + innerToken + ")";
    const std::string copyOnto = "Destination: http://127.0.0.1/shared/locked.txt";
    // Each request is made by bob, the lock's own holder, so a 423 shows that the token counts and
    // not the user. Another lock's token also gives 423, and one that names no lock fails the If
    // condition with 412 even on an unlocked path. A COPY only reads its source, so a lock there
    // does not stop it. The two requests that succeed come last, since they change the files.
    struct Case {
        const char* what;
        const char* method;
        const char* path;
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {"PUT", "PUT", "/shared/locked.txt", {}, 423},
        {"PROPPATCH", "PROPPATCH", "/shared/locked.txt", {}, 423},
        {"DELETE", "DELETE", "/shared/locked.txt", {}, 423},
        {"MOVE away", "MOVE", "/shared/locked.txt", {"Destination: /shared/moved.txt"}, 423},
        {"COPY onto", "COPY", "/shared/dir/inner.txt", {copyOnto}, 423},
        {"MKCOL", "MKCOL", "/shared/locked.txt", {}, 423},
        {"DELETE of the folder above a lock", "DELETE", "/shared/dir", {}, 423},
        {"MOVE of the folder above a lock", "MOVE", "/shared/dir", {"Destination: /shared/dir2"}, 423},
        {"PUT with another lock's token", "PUT", "/shared/locked.txt", {withInner}, 423},
        {"PUT with a token of nothing", "PUT", "/shared/free.txt", {"If: (<opaquelocktoken:gone>)"}, 412},
        {"COPY from a locked file", "COPY", "/shared/locked.txt", {"Destination: /shared/copy.txt"}, 201},
        {"PUT with its token", "PUT", "/shared/locked.txt", {withToken}, 200},
    };
    for (const Case& c : cases) {
        const std::string body = std::string(c.method) == "PROPPATCH"
                                     ? "<D:propertyupdate xmlns:D=\"DAV:\"><D:remove><D:prop><D:x/></D:prop>"
                                       "</D:remove></D:propertyupdate>"
                                     : "v2";
        const bool sendsBody = std::string(c.method) == "PUT" || std::string(c.method) == "PROPPATCH";
        const DavAnswer answer = sendsBody ? AskBody(c.method, c.path, body, c.headers) : Ask(c.method, c.path, "bob", c.headers);
        EXPECT_EQ(answer.status, c.status) << c.what;
    }
    EXPECT_EQ(files.Read("served/shared/locked.txt"), "v2");
    // The refused DELETE and MOVE of the folder must not have removed part of it first.
    EXPECT_TRUE(files.Exists("served/shared/dir/inner.txt"));

    // A DELETE that names the token deletes and releases the lock.
    EXPECT_EQ(Ask("DELETE", "/shared/dir", "bob", {withInner}).status, 200);
    EXPECT_FALSE(files.Exists("served/shared/dir"));
    EXPECT_EQ(handler->Locks().FindByPath("/shared/dir/inner.txt", time(nullptr)), nullptr);

    // UNLOCK: another user 401, no token 400, an unknown token 409, the holder 204.
    EXPECT_EQ(Ask("UNLOCK", "/shared/locked.txt", "alice", {"Lock-Token: " + token}).status, 401);
    EXPECT_EQ(Ask("UNLOCK", "/shared/locked.txt").status, 400);
    EXPECT_EQ(Ask("UNLOCK", "/shared/locked.txt", "bob", {"Lock-Token: <opaquelocktoken:x>"}).status, 409);
    EXPECT_EQ(Ask("UNLOCK", "/shared/locked.txt", "bob", {"Lock-Token: " + token}).status, 204);
    EXPECT_EQ(AskBody("PUT", "/shared/locked.txt", "v3", {}, "alice").status, 200);
    // A lock of a path that names nothing yet.
    EXPECT_EQ(AskBody("LOCK", "/shared/later.txt", lockBody).status, 200);
    EXPECT_EQ(AskBody("PUT", "/shared/later.txt", "x", {}, "alice").status, 423);
}

TEST_F(DavServer, FailedBasicLoginsLockTheAddressOut)
{
    // The count's clock stands still, so that no failure falls out of its window.
    server.loginThrottle.clock = [] { return static_cast<time_t>(1'800'000'000); };
    for (int attempt = 0; attempt < CLoginThrottle::kMaxFailures; ++attempt) {
        const DavAnswer wrong = Ask("PROPFIND", "/shared/", "mallory", {"Depth: 0"});
        ASSERT_EQ(wrong.status, 401) << attempt;
    }
    // Right credentials are not even looked at now, from any loopback address.
    EXPECT_EQ(Ask("PROPFIND", "/shared/", "bob", {"Depth: 0"}).status, 401);
}

// litmus's five suites pass but for the tests that store dead properties
// (none are stored: PROPPATCH answers 403 for them).
TEST_F(DavServer, LitmusPassesButForDeadProperties)
{
    Folder("/litmus", true);
    // With -k litmus goes on to the next suite after a failing one; without it a failure in props
    // would keep locks and http from running.
    ToolResult result =
        RunTool({"litmus", "-k", "http://127.0.0.1:" + std::to_string(port) + "/litmus/", "bob", "bob-pw"}, 120000,
                files.Path("").c_str());
    const std::set<std::string> allowed = {"props/propset", "props/propmanyns", "props/propget",
                                           "locks/owner_modify"};
    static const std::regex kSuite("-> running `([a-z]+)'");
    static const std::regex kFailed("([a-z_0-9]+)\\.+ FAIL");
    // Holds the suite last announced, so "propset........ FAIL" after "-> running `props'" becomes
    // "props/propset", the form used in allowed.
    std::string suite;
    std::set<std::string> suites;
    std::set<std::string> failed;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (std::regex_search(line, found, kSuite)) {
            suite = found[1];
            suites.insert(suite);
        }
        // A result line names its test twice (as it begins and as it ends).
        if (std::regex_search(line, found, kFailed))
            failed.insert(suite + "/" + std::string(found[1]));
    }
    // The loop below passes on an empty set, so this makes sure that all five suites really ran.
    EXPECT_EQ(suites, (std::set<std::string>{"basic", "copymove", "props", "locks", "http"})) << result.output;
    for (const std::string& name : failed)
        EXPECT_TRUE(allowed.contains(name)) << name << " failed:\n" << result.output;
    EXPECT_NE(result.output.find("summary for `basic': of 16 tests run: 16 passed"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("summary for `copymove': of 13 tests run: 13 passed"), std::string::npos)
        << result.output;
    // The \1 repeats the number captured as the total, so this holds for any count as long as all
    // tests run have passed. basic and copymove have their counts, 16 and 13, fixed instead.
    EXPECT_TRUE(std::regex_search(result.output, std::regex("summary for `http': of ([0-9]+) tests run: \\1 passed")))
        << result.output;
}

}  // namespace
