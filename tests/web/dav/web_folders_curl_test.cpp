// The Web Folders component on a Web UI server over loopback, asked by
// curl: its handler serves the folders and passes every other path on to
// the page tree; uploads within the quota, byte ranges, the directory page,
// users' own folders, nested folders, hostile paths, ranges that repeat
// the file and floods of LOCKs.
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "tests/support/build_paths.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/curl_get.h"
#include "tests/support/python_lines.h"
#include "tests/web/web_ui_loopback.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/net/test_user_db.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"
#include "web/dav/dav_lock_table.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_store.h"
#include "web/dav/web_folders.h"
#include "web/web_ui_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Sends real curl requests to a web server that a second thread serves on a loopback port, then
// checks the status, the body and the files on disk. One temp folder is also the working folder,
// and holds the page template, the served folders and whatever the component saves. The
// constructor opens the port and starts the thread; Configure stops the thread, sets up the
// component, adds and saves folders, and starts a new thread. Any other change to the server or
// the component in a test must stop the thread the same way. Ask sends a request as a user whose
// password is the name followed by "-pw".
class WebFoldersCurlTest : public ::testing::Test {
protected:
    // The template goes below the temp folder because that is the working folder while a test
    // runs, so nothing of the source tree is found by a relative path. The users are added before
    // the server starts to listen with them.
    WebFoldersCurlTest()
    {
        std::filesystem::create_directories(disk.Path("webui"));
        std::filesystem::copy_file(SourcePath("/webui/webfoldersdirbrowse.tmpl"),
                                   disk.Path("webui/webfoldersdirbrowse.tmpl"));
        EXPECT_TRUE(LoadShippedDescriptor(descriptor));
        users.Add("bob", "bob-pw");
        users.Add("alice", "alice-pw");
        port = ListenWebUIOnLoopback(server, log, &users);
        serving = std::make_unique<ServingThread>(server);
    }
    // Members are destroyed in reverse order, so folders would go before serving. Ending the
    // thread here keeps it from answering a request with a component that is already gone.
    ~WebFoldersCurlTest() override { serving.reset(); }

    // Configures the component (on the serving thread's server: the
    // requests wait until it is done) with settings, and adds folders.
    void Configure(const std::string& settings, const std::vector<std::string>& uris)
    {
        serving.reset();
        CConfig config;
        // The settings are the lines below the section's name; an empty string leaves an empty
        // section.
        config.LoadText(("[WebFolders]\n" + settings).c_str());
        folders.Configure(&config, descriptor.root, 0);
        for (const std::string& uri : uris) {
            // Each uri starts with a slash, so "/share" is kept on disk in served/share. The
            // directory is made first so that the folder has a place that exists.
            std::filesystem::create_directories(disk.Path("served" + uri));
            CWebFolder* folder = folders.Store()->CreateFolder(uri, disk.Path("served" + uri), uri, false);
            // Counted in KB: each folder may hold 1 MB, which the quota test fills to within a few
            // KB.
            folder->quota = 1024;
        }
        // Writes the new definitions to disk, from where a later Configure reads them even when it
        // is given no uris.
        folders.Store()->SaveChanged();
        serving = std::make_unique<ServingThread>(server);
    }
    // curl's answer to path, headers included with -i; the user's Basic
    // credentials unless user is empty.
    CurlAnswer Ask(const std::string& path, std::vector<std::string> options = {}, const std::string& user = "bob")
    {
        // The credentials follow the test's own options; for "bob" they are "bob:bob-pw".
        if (!user.empty())
            options.insert(options.end(), {"-u", user + ":" + user + "-pw"});
        return CurlGet("http://127.0.0.1:" + std::to_string(port) + path, options);
    }

    TempFolder disk;
    // Declared after disk and so destroyed before it: the scope on the working folder ends while
    // the folder still exists.
    WorkingFolderScope inside{disk.Path()};
    CXMLDocument descriptor;
    // Declared before server, which is given a pointer to it and must not outlive it.
    TestUserDB users;
    LinesLog log{"Web folders", kLogDebug};
    CWebUIServer server;
    int port = 0;
    std::unique_ptr<ServingThread> serving;
    // Keeps a pointer to server, so it has to be declared after it.
    CWebFolders folders{&server};
};

TEST_F(WebFoldersCurlTest, PathsOutsideTheFoldersStayWithThePageTree)
{
    // Asked before the component is configured, this is the page tree's own answer, and the later
    // one must equal it in status, headers and body.
    const CurlAnswer before = Ask("/elsewhere/page", {"-i"});
    Configure("", {"/share"});
    const CurlAnswer after = Ask("/elsewhere/page", {"-i"});
    EXPECT_EQ(after.status, before.status);
    // The two answers can fall in different seconds, so the headers that carry a time are cut out,
    // each up to its line end, before the comparison.
    auto withoutDates = [](std::string text) {
        return std::regex_replace(text, std::regex("(Date|Expires|Last-Modified): [^\r]*\r\n"), "");
    };
    EXPECT_EQ(withoutDates(after.body), withoutDates(before.body));
    EXPECT_EQ(Ask("/share/none.txt").status, 404) << "a path in a folder is the handler's";
}

TEST_F(WebFoldersCurlTest, StopTakesTheFoldersOffTheServerUntilTheNextConfigure)
{
    Configure("", {"/share"});
    disk.Write("served/share/f.txt", "shared");
    EXPECT_EQ(Ask("/share/f.txt").body, "shared");
    serving.reset();
    folders.Stop();
    serving = std::make_unique<ServingThread>(server);
    // Only a difference is asked for: what the page tree says about this path is not this test's
    // concern.
    EXPECT_NE(Ask("/share/f.txt").body, "shared");
    // No uri is passed, so /share can come only from the definition that the first Configure
    // saved.
    Configure("", {});
    EXPECT_EQ(Ask("/share/f.txt").body, "shared") << "the saved definition is read again";
}

TEST_F(WebFoldersCurlTest, UploadsStayWithinTheQuota)
{
    // Takes 1000 of the folder's 1024 KB and leaves 24: the upload of 20 KB fits and brings the
    // total to 1020, and 30 KB more would make 1050.
    disk.Write("served/share/held.bin", std::string(1000 * 1024, 'h'));
    Configure("", {"/share"});
    disk.Write("small.bin", std::string(20 * 1024, 's'));
    disk.Write("large.bin", std::string(30 * 1024, 'l'));
    const CurlAnswer small = Ask("/share/small.bin", {"-i", "-T", disk.Path("small.bin")});
    EXPECT_EQ(small.status, 201);
    EXPECT_NE(small.body.find("Allow: OPTIONS, TRACE, GET, HEAD, DELETE, PUT, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, "
                              "UNLOCK, SEARCH\r\n"),
              std::string::npos)
        << small.body;
    EXPECT_EQ(Ask("/share/large.bin", {"-T", disk.Path("large.bin")}).status, 403);
    // A refused upload must leave no file behind, not even a part of one.
    EXPECT_FALSE(disk.Exists("served/share/large.bin"));
    EXPECT_EQ(disk.Read("served/share/small.bin"), std::string(20 * 1024, 's'));
}

TEST_F(WebFoldersCurlTest, RangesHeadsAndTheDirectoryPage)
{
    Configure("", {"/share"});
    std::string file(1000, ' ');
    // The letter at offset i is 'A' + i % 26, so a slice shows where it was taken from: offsets 10
    // and 11 hold "KL".
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>('A' + i % 26);
    disk.Write("served/share/z file.txt", file);
    std::filesystem::create_directories(disk.Path("served/share/sub folder"));
    // Both ends of a range count, so 0-99 is 100 bytes. In the next request "-100" means the last
    // 100 bytes, offsets 900 to 999.
    EXPECT_EQ(Ask("/share/z%20file.txt", {"-r", "0-99"}).body, file.substr(0, 100));
    EXPECT_EQ(Ask("/share/z%20file.txt", {"-r", "-100"}).body, file.substr(900));
    EXPECT_EQ(Ask("/share/z%20file.txt", {"-r", "-100"}).status, 206);
    // Two ranges with a gap between them cannot be joined, so they come as parts, each under its
    // own Content-Range.
    const CurlAnswer twoRanges = Ask("/share/z%20file.txt", {"-i", "-r", "0-1,10-11"});
    EXPECT_NE(twoRanges.body.find("multipart/byteranges; boundary="), std::string::npos);
    EXPECT_NE(twoRanges.body.find("Content-Range: bytes 10-11/1000\r\n\r\nKL\r\n"), std::string::npos);

    const CurlAnswer page = Ask("/share/");
    EXPECT_EQ(page.status, 200);
    const size_t folder = page.body.find(">sub folder</a>");
    const size_t fileRow = page.body.find(">z file.txt</a>");
    ASSERT_NE(folder, std::string::npos) << page.body;
    ASSERT_NE(fileRow, std::string::npos) << page.body;
    EXPECT_LT(folder, fileRow) << "folders before files";
    // The space is encoded in the link's address but stays a space in the text shown.
    EXPECT_NE(page.body.find("/share/sub%20folder'>sub folder</a>"), std::string::npos) << page.body;

    const CurlAnswer head = Ask("/share/", {"-I"});
    EXPECT_EQ(head.status, 200);
    // HEAD has to announce the length that GET really sent for the same page, while sending none
    // of the page itself.
    EXPECT_NE(head.body.find("Content-Length: " + std::to_string(page.body.size()) + "\r\n"), std::string::npos)
        << head.body;
    EXPECT_EQ(head.body.find("<html"), std::string::npos);
}

// Ranges that repeat the file cannot multiply the answer: two thousand
// times the whole file is answered with the file once, and overlapping
// ranges are sent as one.
TEST_F(WebFoldersCurlTest, RepeatedRangesGetTheFileOnce)
{
    Configure("", {"/share"});
    const std::string file(100000, 'r');
    disk.Write("served/share/big.bin", file);
    // Each "0-" asks for the whole file. Two thousand of them, answered literally, would come to
    // 200 MB for a file of 100000 bytes.
    std::string repeated = "0-";
    for (int i = 1; i < 2000; ++i)
        repeated += ",0-";
    const CurlAnswer whole = Ask("/share/big.bin", {"-r", repeated});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), file.size());
    // The first two ranges overlap and the third starts right after 19999, so all three join into
    // 0-29999. One range is left, hence a plain 206 without parts.
    const CurlAnswer merged = Ask("/share/big.bin", {"-i", "-r", "0-9999,5000-19999,20000-29999"});
    EXPECT_EQ(merged.status, 206);
    EXPECT_NE(merged.body.find("Content-Range: bytes 0-29999/100000\r\n"), std::string::npos);
    EXPECT_EQ(merged.body.find("multipart/byteranges"), std::string::npos);
}

namespace {

// LOCKs of new paths below /share on one connection per user, each with an
// owner of 4 KB; per user its name and the statuses, counted in a row
// ("200x100 507x1").
constexpr char kLockFloodScript[] = R"PY(
import base64, http.client, sys
port = int(sys.argv[1])
body = ('<?xml version="1.0" encoding="utf-8"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
        '</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>' + 'o' * 4096 + '</D:owner></D:lockinfo>')
for spec in sys.argv[2:]:
    user, count = spec.split(':')
    connection = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
    auth = 'Basic ' + base64.b64encode((user + ':' + user + '-pw').encode()).decode()
    runs = []
    for i in range(int(count)):
        connection.request('LOCK', '/share/%s-%d.txt' % (user, i), body,
                           {'Authorization': auth, 'Content-Type': 'application/xml', 'Timeout': 'Second-600'})
        answer = connection.getresponse()
        answer.read()
        if runs and runs[-1][0] == answer.status:
            runs[-1][1] += 1
        else:
            runs.append([answer.status, 1])
    connection.close()
    print(user, ' '.join('%dx%d' % (status, n) for status, n in runs))
)PY";

}  // namespace

// A flood of LOCKs on new paths is held to the bound of one user; another
// user still locks.
TEST_F(WebFoldersCurlTest, LocksOfOneUserAreBounded)
{
    Configure("", {"/share"});
    const std::string bound = std::to_string(CDavLockTable::kMaxLocksPerUser);
    // The script serves its users in turn, so alice asks when bob is already at his bound. Bob
    // asks for 20 locks more than allowed, each on a path of its own, and releases none.
    const std::vector<std::string> lines = PythonLines(
        kLockFloodScript, {std::to_string(port), "bob:" + std::to_string(CDavLockTable::kMaxLocksPerUser + 20),
                           "alice:1"});
    ASSERT_EQ(lines.size(), 2u);
    // A single run of 200s followed by a single run of 507s shows that the bound is met exactly
    // and that no lock gets through after it.
    EXPECT_EQ(lines[0], "bob 200x" + bound + " 507x20");
    EXPECT_EQ(lines[1], "alice 200x1");
}

TEST_F(WebFoldersCurlTest, LargeFilesArriveWholeOverPlainAndTLSConnections)
{
    TempFolder certificates;
    // The server gets its credentials and a second listening port while no thread serves it;
    // Configure below starts the thread again.
    serving.reset();
    server.credentials = std::make_unique<CSchannelCredentials>();
    ASSERT_EQ(LoadTestCredentials(*server.credentials, certificates, "Folders"), 0);
    const int sslPort = FreeLoopbackPort();
    server.SetSSLHost("127.0.0.1");
    server.SetSSLPort(sslPort);
    ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    Configure("", {"/share"});
    // Five bytes over 1 MB, so the last block sent is a partial one whatever power of two the
    // block size is.
    std::string file(1048576 + 5, ' ');
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 7919 % 251);
    disk.Write("served/share/large.bin", file);
    for (const std::string& base : {"http://127.0.0.1:" + std::to_string(port),
                                   "https://127.0.0.1:" + std::to_string(sslPort)}) {
        SCOPED_TRACE(base);
        const std::string url = base + "/share/large.bin";
        // Asked twice on one kept connection (curl writes the status after
        // each answer): the second answer shows the first ended where its
        // length said.
        const CurlAnswer twice = CurlGet(url, {"-k", "-u", "bob:bob-pw", url});
        EXPECT_EQ(twice.status, 200);
        EXPECT_TRUE(twice.body == file + "\n200" + file) << twice.body.size() << " bytes";
        // Starts at offset 1, out of step with any block, and 1-600000 is exactly 600000 bytes,
        // both ends included.
        const CurlAnswer range = CurlGet(url, {"-k", "-u", "bob:bob-pw", "-r", "1-600000", url});
        EXPECT_EQ(range.status, 206);
        EXPECT_TRUE(range.body == file.substr(1, 600000) + "\n206" + file.substr(1, 600000))
            << range.body.size() << " bytes";
        const CurlAnswer parts = CurlGet(url, {"-k", "-u", "bob:bob-pw", "-r", "1-600000,900000-900009"});
        EXPECT_EQ(parts.status, 206);
        // Pairs of first offset and length: {900000, 10} gives the header "bytes
        // 900000-900009/1048581".
        for (const auto& [first, length] : {std::pair<size_t, size_t>{1, 600000}, {900000, 10}}) {
            const std::string head = "Content-Range: bytes " + std::to_string(first) + "-" +
                                     std::to_string(first + length - 1) + "/" + std::to_string(file.size()) +
                                     "\r\n\r\n";
            const size_t at = parts.body.find(head);
            ASSERT_NE(at, std::string::npos) << head;
            // The four extra characters are the line end after the part and the two dashes that
            // open the next boundary, so a part that is too long or too short fails. The
            // comparison sits in EXPECT_TRUE so that a failure does not print the whole part.
            EXPECT_TRUE(parts.body.compare(at + head.size(), length + 4, file.substr(first, length) + "\r\n--") == 0)
                << head;
        }
    }
}

TEST_F(WebFoldersCurlTest, EachUserHasAFolderOfTheirOwn)
{
    Configure("UserFolders=1\n", {});
    disk.Write("mine.txt", "bob's text");
    EXPECT_EQ(Ask("/userfolders/bob/mine.txt", {"-T", disk.Path("mine.txt")}).status, 201);
    // Nothing in the test makes bob's directory: his first upload brings it into being.
    EXPECT_EQ(disk.Read("data/webfolders/user/bob/mine.txt"), "bob's text");
    EXPECT_EQ(Ask("/userfolders/bob/mine.txt").body, "bob's text");
    // Alice's password is right, yet another user's folder answers her with 401, the same as a
    // request without credentials.
    EXPECT_EQ(Ask("/userfolders/bob/mine.txt", {}, "alice").status, 401);
    EXPECT_EQ(Ask("/userfolders/bob/mine.txt", {}, "").status, 401);
    EXPECT_FALSE(disk.Exists("data/webfolders/user/alice"));
}

TEST_F(WebFoldersCurlTest, NestedFoldersAndHostilePaths)
{
    Configure("", {"/a", "/a/b"});
    // The files c and bc tell the two folders apart: if "/a/b" were matched as bare text, "/a/bc"
    // would be taken for "c" inside it and could answer "in a/b".
    disk.Write("served/a/b/c", "in a/b");
    disk.Write("served/a/bc", "in a");
    disk.Write("served/a/b/secret", "not this way");
    // Lies in the temp folder itself, two levels above served/a, where "../../secret.txt" would
    // lead from the folder /a.
    disk.Write("secret.txt", "secret");
    EXPECT_EQ(Ask("/a/b/c").body, "in a/b");
    EXPECT_EQ(Ask("/a/bc").body, "in a");
    // The steps upward come plain, as %2e, with encoded slashes or backslashes and with doubled
    // slashes; the %00 would end a C string right after "secret.txt".
    for (const char* path : {"/a/../secret.txt", "/a/b/../../secret.txt", "/a/%2e%2e/%2e%2e/secret.txt",
                             "/a/..%2f..%2fsecret.txt", "/a/%2E%2E%5C%2E%2E%5Csecret.txt", "/a/b%2f..%2f..%2f..%2fsecret.txt",
                             "/a/secret.txt%00.png", "/a//..//..//secret.txt"}) {
        const CurlAnswer answer = Ask(path);
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << path;
        EXPECT_NE(answer.status, 200) << path;
        disk.Write("upload.txt", "planted");
        // Dividing by 100 leaves the class of the status, so 201 and 204 alike would count as an
        // accepted upload.
        EXPECT_NE(Ask(path, {"-T", disk.Path("upload.txt")}).status / 100, 2) << path;
        EXPECT_EQ(disk.Read("secret.txt"), "secret") << path;
    }
}

}  // namespace
