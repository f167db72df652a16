// GET and HEAD in the web folders, asked in process: files whole and in
// ranges, the directory page, and what is not served.
#include "core/service/template.h"
#include "foundation/text/string_replace.h"
#include "net/http_web_session.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/temp_folder.h"
#include "web/dav/web_folder_get.h"
#include "web/dav/web_folder_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

namespace {

// One folder on disk, registered in a store and open to requests without a login, so that a test
// only has to name a target and compare the answer. Tests change the outcome through the members:
// folder for login, getter for the web URL and the template, byStretches for the way a body is
// drained.
class WebFolderGetTest : public ::testing::Test {
protected:
    WebFolderGetTest()
    {
        std::filesystem::create_directories(disk.Path("share"));
        // The letters repeat every 26 bytes, so a range cut at a slightly wrong offset does not
        // compare equal: byte 900 is 900 % 26 = 16, a 'q', and byte 901 an 'r'.
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = static_cast<char>('a' + i % 26);
        disk.Write("share/file.txt", file);
        // Both this switch and the folder's own login must be off, because Get passes no session
        // unless a test gives one.
        store.authRequired = false;
        folder = store.CreateFolder("Share", disk.Path("share"), "/share", false);
        folder->login = false;
        // The part between TWK_HASPARENT and TWK_HASPARENTEND appears only for a folder below the
        // shared one. In the item list, pieces of HTML and value names alternate between commas,
        // and the whole is repeated for each entry.
        page.LoadBuffer("<h1><?TWK_FOLDER?></h1><?TWK_HASPARENT?><a href=\"<?TWK_FOLDERPARENT?>\">up</a>"
                        "<?TWK_HASPARENTEND?>@<?TWK_HOST?>\n"
                        "<?TWK_ITEMLIST[<tr><td>,TWK_NAME,</td><td>,TWK_SIZE,</td><td>,TWK_EXT,</td><td>,"
                        "TWK_URI,</td></tr>]?>\nend",
                        nullptr, "browse");
        getter.dirTemplate = &page;
        // The ending slash must not be doubled: the pages expected below have one slash between
        // the host and the path.
        getter.webURL = "https://files.example.com/";
    }
    // What Get answered, the body drained from its source: by Fill alone,
    // or (byStretches) as a connection without TLS takes it, the file's
    // stretches read here a few kilobytes at a time.
    DispatchedAnswer Get(const std::string& target, const std::string& headLines = {}, bool head = false,
                         CWebSession* session = nullptr)
    {
        // The Host header names a host other than webURL, so a page that built its addresses from
        // the header would not match the expected text.
        BuiltRequest built(target, "Host: evil.example\r\n" + headLines);
        built.request.ParseURL();
        CSendBuffer out;
        const int status = getter.Get(session, built.request.url.View(), built.request, head, out);
        // The answer's head, and any body already there, are in out.text; the rest comes from the
        // source. The loop ends when the source is gone, when Fill reports no more, or when the
        // file cannot be read.
        while (out.source) {
            SendFileStretch stretch;
            // With byStretches off, NextFileStretch is never called. With it on, a false answer
            // means the next bytes are not offered as a stretch of the file, and Fill is asked for
            // them instead.
            if (byStretches && out.source->NextFileStretch(stretch)) {
                EXPECT_GT(stretch.length, 0);
                char piece[5000];
                // At most 5000 bytes are read, often fewer than the stretch offers, so the source
                // must be able to go on from the middle of a stretch. pread takes its own offset
                // and leaves the descriptor's position alone.
                const ssize_t got = pread(stretch.fd, piece, std::min<int64_t>(sizeof piece, stretch.length),
                                          stretch.offset);
                // At the end of the file or on an error nothing can be reported as sent, and
                // without leaving here the same stretch could come back forever.
                if (got <= 0)
                    break;
                out.text.Append(static_cast<int32_t>(got), piece);
                // Reports the bytes really taken, not the length offered; the next stretch has to
                // start right after them.
                out.source->FileSent(got);
            } else if (!out.source->Fill(out.text)) {
                break;
            }
        }
        return SplitAnswer(status, out);
    }

    // Declared first and so destroyed last: the store and the getter are gone before the directory
    // they work on.
    TempFolder disk;
    std::string file = std::string(1000, ' ');
    CWebFolderStore store;
    CWebFolder* folder = nullptr;
    CTemplate page;
    // Members are initialized in the order of declaration, so store has to stand above getter.
    CWebFolderGet getter{store};
    bool byStretches = false;
};

TEST_F(WebFolderGetTest, FilesAreSentWholeOrInTheRangesAsked)
{
    // An end past the file is cut: 990-5000 gives bytes 990 to 999, ten of them. A suffix longer
    // than the file gives all 1000 bytes, still as 206. A start at 1000 is one past the last byte
    // and gets 416. 0-599,400-999 asks for 600 + 600 = 1200 bytes, more than the file has, while
    // 100 + 100 + 800 is exactly 1000 and is still merged.
    const struct {
        const char* range;  // null: no Range header
        int status;
        size_t from;
        size_t length;
        const char* contentRange;  // null: none
    } cases[] = {
        {nullptr, 200, 0, 1000, nullptr},
        {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
        {"bytes=-100", 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=900-", 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=990-5000", 206, 990, 10, "bytes 990-999/1000"},
        {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=1000-", 416, 0, 0, "bytes */1000"},
        {"bytes=5-2", 416, 0, 0, "bytes */1000"},
        {"bytes=abc", 200, 0, 1000, nullptr},
        // Overlapping and touching ranges are one; ranges asking more than
        // the file, or too many, get the whole file once.
        {"bytes=0-99,50-149", 206, 0, 150, "bytes 0-149/1000"},
        {"bytes=100-199,0-99,-800", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=0-,0-", 200, 0, 1000, nullptr},
        {"bytes=0-599,400-999", 200, 0, 1000, nullptr},
        {"bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,18-18,20-20,22-22,24-24,26-26,28-28,30-30,32-32",
         200, 0, 1000, nullptr},
        {"items=0-9", 200, 0, 1000, nullptr},
    };
    for (const auto& c : cases) {
        const DispatchedAnswer answer = Get("/share/file.txt", c.range ? std::string("Range: ") + c.range + "\r\n" : "");
        SCOPED_TRACE(c.range ? c.range : "no range");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.head.find("HTTP/1.1 " + std::to_string(c.status)), 0u) << answer.head;
        // For 416 the length is 0, so the expected body is empty and the Content-Length below is
        // 0.
        EXPECT_EQ(answer.body, file.substr(c.from, c.length));
        EXPECT_NE(answer.head.find("Content-Length: " + std::to_string(c.length) + "\r\n"), std::string::npos)
            << answer.head;
        // Without an expected value only the header's name is searched for, so a Content-Range of
        // whatever value fails the case.
        EXPECT_EQ(answer.head.find("Content-Range: " + std::string(c.contentRange ? c.contentRange : "")) !=
                      std::string::npos,
                  c.contentRange != nullptr)
            << answer.head;
        EXPECT_NE(answer.head.find("Accept-Ranges: bytes\r\n"), std::string::npos);
        EXPECT_NE(answer.head.find("Content-Type: text/plain"), std::string::npos);
    }
}

// The ranges neither overlap nor touch, so they stay three parts, in the order asked and not in
// file order: -3 is bytes 997 to 999 and comes before 10-11.
TEST_F(WebFolderGetTest, SeveralRangesAreAMultipartBody)
{
    const DispatchedAnswer answer = Get("/share/file.txt", "Range: bytes=0-2, -3, 10-11\r\n");
    ASSERT_EQ(answer.status, 206);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(answer.head, found,
                                  std::regex("Content-Type: multipart/byteranges; boundary=([A-Za-z0-9-]+)\r\n")))
        << answer.head;
    const std::string boundary = found[1];
    // The line break before a boundary belongs to the boundary, so the first one has none, and the
    // last one is closed by two more dashes.
    const std::string expected = "--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-2/1000\r\n\r\n" +
                                 file.substr(0, 3) + "\r\n--" + boundary +
                                 "\r\nContent-Type: text/plain\r\nContent-Range: bytes 997-999/1000\r\n\r\n" +
                                 file.substr(997) + "\r\n--" + boundary +
                                 "\r\nContent-Type: text/plain\r\nContent-Range: bytes 10-11/1000\r\n\r\n" +
                                 file.substr(10, 2) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(answer.body, expected);
    // The length counts the boundaries and part headers too, not just the 3 + 3 + 2 bytes of the
    // file.
    EXPECT_NE(answer.head.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos);
    // Each part carries its own Content-Range; the answer's head must have none.
    EXPECT_EQ(answer.head.find("Content-Range:"), std::string::npos);
}

TEST_F(WebFolderGetTest, LargeFilesAreSentInPieces)
{
    // 196625 bytes, three times 64 KB and a rest of 17, so the last piece is a short one if pieces
    // are of that size. The X is the first byte after 64 KB.
    std::string large(3 * 65536 + 17, 'q');
    large[65536] = 'X';
    disk.Write("share/large.bin", large);
    EXPECT_EQ(Get("/share/large.bin").body, large);
    EXPECT_EQ(Get("/share/large.bin", "Range: bytes=65530-65540,-20\r\n").status, 206);
}

TEST_F(WebFolderGetTest, StretchesFromTheFileMakeTheSameBodyAsFill)
{
    std::string large(3 * 65536 + 17, ' ');
    // The pattern repeats every 251 bytes, which does not divide 65536, so bytes 64 KB apart
    // differ and a block sent twice or from the wrong place is noticed.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7919 % 251);
    disk.Write("share/large.bin", large);
    // The whole file, one range of 74471 bytes that crosses two multiples of 65536, and four
    // ranges out of file order, where the source has to go back from the end of the file to byte
    // 7.
    for (const char* range : {"", "Range: bytes=65530-140000\r\n", "Range: bytes=0-0,65530-65540,-20,7-1000\r\n"}) {
        SCOPED_TRACE(range);
        byStretches = false;
        const DispatchedAnswer filled = Get("/share/large.bin", range);
        byStretches = true;
        const DispatchedAnswer stretched = Get("/share/large.bin", range);
        EXPECT_EQ(stretched.status, filled.status);
        // Boundaries differ between answers: each is replaced by one name.
        // The Date line is left out: the two answers may fall in two seconds.
        auto sameBoundary = [](const DispatchedAnswer& answer) {
            std::string text = std::regex_replace(answer.head, std::regex("Date: [^\r]*\r\n"), "") + answer.body;
            std::smatch found;
            // Only a multipart answer has a boundary; the others are compared as they are.
            if (!std::regex_search(answer.head, found, std::regex("boundary=([A-Za-z0-9-]+)")))
                return text;
            return ReplaceAll(text, found[1].str(), "BOUNDARY");
        };
        EXPECT_EQ(sameBoundary(stretched), sameBoundary(filled));
    }
    // byStretches is still true from the last round, so this holds the stretches against the file
    // itself and not just against what Fill made.
    EXPECT_EQ(Get("/share/large.bin").body, large);
}

TEST_F(WebFolderGetTest, HeadAnswersTheHeaderAlone)
{
    const DispatchedAnswer file = Get("/share/file.txt", "", true);
    EXPECT_EQ(file.status, 200);
    EXPECT_NE(file.head.find("Content-Length: 1000\r\n"), std::string::npos);
    EXPECT_EQ(file.body, "");
    // The page is fetched by GET first because its size is not known beforehand; HEAD must
    // announce exactly that size.
    const DispatchedAnswer page = Get("/share/", "", false);
    const DispatchedAnswer pageHead = Get("/share/", "", true);
    EXPECT_EQ(pageHead.status, 200);
    EXPECT_EQ(pageHead.body, "");
    EXPECT_NE(pageHead.head.find("Content-Length: " + std::to_string(page.body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(pageHead.head.find("Content-Type: text/html\r\n"), std::string::npos);
    EXPECT_NE(pageHead.head.find("Last-Modified: "), std::string::npos);
}

TEST_F(WebFolderGetTest, DirectoryPageListsFoldersFirstWithEveryValueEscaped)
{
    // The names need both kinds of escaping: a space for addresses, angle brackets for addresses
    // and HTML.
    disk.Write("share/a b/<i>.txt", "12345");
    disk.Write("share/zeta/x", "x");
    disk.Write("share/alpha.pdf", std::string(3000, 'p'));
    disk.Write("share/noext", "n");
    const DispatchedAnswer root = Get("/share");
    EXPECT_EQ(root.status, 200);
    // Folders come before files, each group by name. Sizes are whole kilobytes rounded down, but
    // at least one: 3000 / 1024 is 2.9 and shows as 2KB, a single byte as 1KB. The shared folder
    // itself has no link up.
    EXPECT_EQ(root.body,
              "<h1>/share</h1>@files.example.com\n"
              "<tr><td>a b</td><td>&nbsp;</td><td>webfolder</td><td>https://files.example.com/share/a%20b</td></tr>\n"
              "<tr><td>zeta</td><td>&nbsp;</td><td>webfolder</td><td>https://files.example.com/share/zeta</td></tr>\n"
              "<tr><td>alpha.pdf</td><td>2KB</td><td>pdf</td><td>https://files.example.com/share/alpha%2Epdf</td></tr>\n"
              "<tr><td>file.txt</td><td>1KB</td><td>txt</td><td>https://files.example.com/share/file%2Etxt</td></tr>\n"
              "<tr><td>noext</td><td>1KB</td><td>unknown</td><td>https://files.example.com/share/noext</td></tr>\n"
              "end");
    const DispatchedAnswer sub = Get("/share/a%20b/");
    EXPECT_EQ(sub.body, "<h1>/share/a b/</h1><a href=\"/share\">up</a>@files.example.com\n"
                        "<tr><td>&lt;i&gt;.txt</td><td>1KB</td><td>txt</td>"
                        "<td>https://files.example.com/share/a%20b/%3Ci%3E%2Etxt</td></tr>\n"
                        "end");
    getter.webURL.clear();
    // Made only now, since it would add a row to the root page compared above.
    std::filesystem::create_directories(disk.Path("share/<b>\"'"));
    EXPECT_NE(Get("/share/%3Cb%3E%22'").body.find("<h1>/share/&lt;b&gt;&quot;&#39;</h1>"), std::string::npos);
    EXPECT_NE(Get("/share/a%20b").body.find("<td>/share/a%20b/%3Ci%3E%2Etxt</td>"), std::string::npos)
        << "without a web URL a bare path, never the Host header";
}

TEST_F(WebFolderGetTest, WhatIsNotServed)
{
    // The file lies beside the shared directory; the two links below lead to it from inside.
    disk.Write("secret.txt", "secret");
    std::filesystem::create_symlink(disk.Path("secret.txt"), disk.Path("share/link.txt"));
    std::filesystem::create_directory_symlink(disk.Path(""), disk.Path("share/up"));
    // 404 is for paths the folder covers but does not give out, 501 for paths no folder covers.
    // /shared begins with the letters of /share but is another step, so it gets 501.
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/share/none.txt", 404}, {"/share/link.txt", 404},     {"/share/up/secret.txt", 404},
        {"/share/../secret.txt", 404}, {"/share/%2e%2e/secret.txt", 404}, {"/elsewhere", 501},
        {"/shared/file.txt", 501},
    };
    for (const auto& c : cases) {
        const DispatchedAnswer answer = Get(c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << c.path;
    }
    EXPECT_TRUE(Get("/elsewhere").head.empty()) << "a request passed on writes nothing";
    // Without a template there is no page to build, and the directory counts as not found.
    getter.dirTemplate = nullptr;
    EXPECT_EQ(Get("/share").status, 404);
}

TEST_F(WebFolderGetTest, ReadOnlyFilesAreServedAndClosedFoldersAskForALogin)
{
    // Nobody has write permission now, so the file has to be opened for reading only.
    ASSERT_EQ(chmod(disk.Path("share/file.txt").c_str(), 0444), 0);
    EXPECT_EQ(Get("/share/file.txt").body, file);
    // The folder's own login is enough to close it, though the store's authRequired is still
    // false.
    folder->login = true;
    const DispatchedAnswer refused = Get("/share/file.txt");
    EXPECT_EQ(refused.status, 401);
    // Only the status comes back; nothing has been written to the buffer.
    EXPECT_TRUE(refused.head.empty());
    CWebSession bob;
    bob.SetUser("bob");
    EXPECT_EQ(Get("/share/file.txt", "", false, &bob).status, 200);
}

}  // namespace
