// EXPORT through the administration server: archived messages written as
// files into a folder or entries of a zip archive (read back by python3),
// named by subject with "(0)", "(1)" ... and "nosubject", as messages or as
// text; a busy exporter and paths outside the export folder are refused.
#include "archive/archive_exporter.h"
#include "archiver_admin_fixture.h"
#include "archive/archiver_commands.h"
#include "net/archiveproto/archive_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace {

class ArchiveExporterTest : public ArchiverNonceTest {
protected:
    void SetUpWithNonce() override { exportFolder = folder.Path("export/"); }

    // Archives the messages and serves an Archiver exporting beneath
    // exportFolder; the references of the nonce's messages by subject.
    std::map<std::string, std::string> ArchiveAndServe(const std::vector<ArchivedMessage>& messages, size_t expected)
    {
        EXPECT_TRUE(ArchiveInSharedStore(messages, n));
        std::unique_ptr<TestArchiver> component = QueryingArchiver();
        component->exportFolder.Set(static_cast<int32_t>(exportFolder.size()), exportFolder.data());
        Serve(std::move(component));
        const AdminAnswer list = Ask("EXPORTQUERYLIST", {"text=" + n, "count=50"});
        ArchiveResults results;
        EXPECT_TRUE(ParseArchiveResults(list.body, results)) << list.body;
        std::map<std::string, std::string> refs;
        for (const ArchiveResultRow& row : results.rows)
            refs[*row.Find("ref")] = row.Find("subject") ? *row.Find("subject") : "";
        EXPECT_EQ(refs.size(), expected) << list.body;
        return refs;
    }
    static std::string Lines(const std::map<std::string, std::string>& refs)
    {
        std::string body;
        for (const auto& [ref, subject] : refs)
            body += ref + "\r\n";
        return body;
    }
    // Waits until the exporter logged the end of an export of count
    // messages, times times.
    bool AwaitExport(long count, size_t times = 1)
    {
        const std::string line = "Export of " + std::to_string(count) + " items complete";
        return WaitUntil([&] { return archiver->Lines().Count(line) >= times; }, 120000);
    }
    static std::vector<std::string> FilesIn(const std::string& path)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The entries of a zip archive as python3 reads them: "name\tcontent\n"...
    static std::string ZipListing(const std::string& path)
    {
        static const char kScript[] =
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1]) as z:\n"
            "    assert z.testzip() is None\n"
            "    for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
            "        sys.stdout.write(i.filename + '\\t' + z.read(i).decode('utf-8', 'replace') + '\\n')\n";
        ToolResult result = RunTool({"python3", "-c", kScript, path}, 30000);
        return result.exitCode == 0 ? result.output : "<python3 failed> " + result.output;
    }

    TempFolder folder;
    std::string exportFolder;
};

}  // namespace

TEST_F(ArchiveExporterTest, FolderExportNamesRepeatedSubjectsAndMessagesWithoutOne)
{
    const std::string body = "line of " + n + "\r\n";
    const auto refs = ArchiveAndServe({{"Subject: " + n + " same\r\n\r\n" + body, "a@x.org", {"r@y.org"}},
                                       {"Subject: " + n + " same\r\n\r\n" + body, "b@x.org", {"r@y.org"}},
                                       {"Subject: " + n + " same\r\n\r\n" + body, "c@x.org", {"r@y.org"}},
                                       {"From: d@x.org\r\n\r\n" + body, "d@x.org", {"r@y.org"}}},
                                      4);
    const AdminAnswer started = Ask("Export", {"path=run" + n}, Lines(refs) + "\n12&x\n");
    EXPECT_EQ(started.status, 200);
    EXPECT_EQ(started.body, "<status>Exporting emails in background. Check log for status</status>");
    ASSERT_TRUE(AwaitExport(4));
    EXPECT_TRUE(archiver->Logged("Failed to export email reference '12&x', couldn't get stream"));
    const std::string name = n + "_same";
    EXPECT_EQ(FilesIn(exportFolder + "run" + n),
              (std::vector<std::string>{name + "(0).eml", name + "(1).eml", name + ".eml", "nosubject.eml"}));
    const std::string file = TempFolder::ReadPath(exportFolder + "run" + n + "/nosubject.eml");
    EXPECT_EQ(file.substr(0, 10), "X-Sender: ") << file;
    EXPECT_NE(file.find("\r\nFrom: d@x.org\r\n\r\n" + body), std::string::npos) << file;
    EXPECT_EQ(FilesIn(folder.Path("export")), std::vector<std::string>{"run" + n});
}

TEST_F(ArchiveExporterTest, ZipExportOfTextIsReadByPythonWithNamesComparedWithoutCase)
{
    const auto refs = ArchiveAndServe({{"Subject: " + n + " Case\r\n\r\nfirst body\r\n", "a@x.org", {"r@y.org"}},
                                       {"Subject: " + n + " CASE\r\n\r\nsecond body\r\n", "b@x.org", {"r@y.org"}},
                                       {"Subject: " + n + " case\r\nContent-Type: text/html\r\n\r\n<p>third <b>body</b></p>\r\n",
                                        "c@x.org", {"r@y.org"}}},
                                      3);
    // An absolute zip file without extension, beneath the export folder.
    const std::string zipFile = exportFolder + "z" + n;
    for (int round = 0; round < 2; ++round) {
        const AdminAnswer started =
            Ask("EXPORTALL", {"output=ZIP", "format=text", "zipfile=" + zipFile}, Lines(refs));
        ASSERT_EQ(started.status, 200) << started.body;
        ASSERT_TRUE(AwaitExport(3, round + 1));
    }
    // The second export did not overwrite the first: a unique name.
    EXPECT_EQ(FilesIn(exportFolder), (std::vector<std::string>{"z" + n + ".zip", "z" + n + "_0.zip"}));
    const std::string listing = ZipListing(zipFile + ".zip");
    EXPECT_EQ(listing, ZipListing(zipFile + "_0.zip"));
    // Three entries, named as the subjects came (in the order of the
    // references), each a Subject: line first and the plain text after.
    std::set<std::string> names;
    for (size_t at = 0; at < listing.size();) {
        const size_t tab = listing.find('\t', at);
        if (tab == std::string::npos)
            break;
        const size_t start = listing.rfind('\n', tab);
        const std::string entry = listing.substr(start == std::string::npos || start < at ? at : start + 1,
                                                 tab - (start == std::string::npos || start < at ? at : start + 1));
        EXPECT_EQ(listing.compare(tab + 1, 9, "Subject: "), 0) << entry;
        std::string lower = entry;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        names.insert(lower);
        at = tab + 1;
    }
    EXPECT_EQ(names, (std::set<std::string>{n + "_case.txt", n + "_case(0).txt", n + "_case(1).txt"})) << listing;
    for (const char* text : {"first body", "second body", "third body"})
        EXPECT_NE(listing.find(text), std::string::npos) << text << "\n" << listing;
    EXPECT_EQ(listing.find("<b>"), std::string::npos) << listing;
}

TEST_F(ArchiveExporterTest, PathsOutsideTheExportFolderAndEmptyListsAreRefused)
{
    ArchiveAndServe({{"Subject: " + n + " one\r\n\r\nx\r\n", "a@x.org", {"r@y.org"}}}, 1);
    std::filesystem::create_directories(exportFolder);
    std::filesystem::create_directories(folder.Path("outside"));
    std::filesystem::create_directory_symlink(folder.Path("outside"), exportFolder + "link");
    const std::vector<std::vector<std::string>> refused = {
        {"path=../outside"},
        {"path=" + folder.Path("outside")},
        {"path=link"},
        {"path=link/deeper"},
        {"path=..\\outside"},
        {"output=zip", "zipfile=" + folder.Path("outside/z.zip")},
        {"output=zip", "zipfile=../z.zip"},
        {"output=zip", "zipfile=link/z.zip"},
    };
    for (const std::vector<std::string>& parameters : refused) {
        const AdminAnswer answer = Ask("EXPORT", parameters, "1\n");
        EXPECT_EQ(answer.status, 400) << parameters.back() << ": " << answer.body;
    }
    EXPECT_TRUE(FilesIn(folder.Path("outside")).empty());
    // No reference: 20, answered as a failure.
    EXPECT_EQ(Ask("EXPORT", {}, "\n\r\n").status, 500);
}

TEST_F(ArchiveExporterTest, AnExportIsRefusedWhileTheLastOneRuns)
{
    // A query port that never answers holds the exporter in its first fetch
    // until the test lets the connections go.
    SilentPort silent;
    ASSERT_NE(silent.Port(), 0);
    std::unique_ptr<TestArchiver> component = QueryingArchiver();
    component->location.queryPort = silent.Port();
    component->exportFolder.Set(static_cast<int32_t>(exportFolder.size()), exportFolder.data());
    Serve(std::move(component));
    EXPECT_EQ(Ask("EXPORT", {}, "1\n2\n").status, 200);
    ASSERT_TRUE(silent.Hold());
    const AdminAnswer busy = Ask("export", {}, "3\n");
    EXPECT_EQ(busy.status, 200);
    EXPECT_EQ(busy.body, "<status>ERROR:Exporter is currently busy</status>");
    silent.Release();
    ASSERT_TRUE(AwaitExport(0));
    EXPECT_TRUE(archiver->Logged("Failed to export email reference '1', couldn't get stream"));
    // Idle again: a new export replaces the old one.
    EXPECT_EQ(Ask("EXPORT", {}, "4\n").body, "<status>Exporting emails in background. Check log for status</status>");
}
