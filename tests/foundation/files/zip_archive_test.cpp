#include "foundation/files/file_info.h"
#include "foundation/files/zip_archive.h"
#include "platform/thread.h"
#include "tests/foundation/python_oracle.h"
#include "tests/support/temp_folder.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string name;
    std::string data;
    bool stored = false;
};

using Archive = std::pair<std::string, std::vector<Entry>>;

// Writes archives (path and entries) with python3's zipfile, which takes any
// entry name; one run of python3 for all of them.
void WriteZipsWithPython(const std::vector<Archive>& archives)
{
    std::vector<OracleCase> cases;
    for (const auto& [path, entries] : archives) {
        OracleCase fields {path};
        for (const auto& entry : entries) {
            fields.push_back(entry.name);
            fields.push_back(entry.data);
            fields.push_back(entry.stored ? "0" : "8");
        }
        cases.push_back(fields);
    }
    RunPythonOracle(R"PY(
import zipfile
for case in cases():
    with zipfile.ZipFile(case[0].decode(), 'w') as z:
        for i in range(1, len(case), 3):
            info = zipfile.ZipInfo(case[i].decode('latin-1'), (2020, 5, 17, 10, 30, 0))
            info.compress_type = int(case[i + 2])
            z.writestr(info, case[i + 1])
    answer(0)
)PY",
                    cases);
}

void WriteZipWithPython(const std::string& path, const std::vector<Entry>& entries)
{
    WriteZipsWithPython({{path, entries}});
}

// What python3's zipfile reads from an archive: the result of its CRC test,
// the archive comment, then per entry its name, method, date, comment and data.
OracleCase ReadZipWithPython(const std::string& path)
{
    auto answers = RunPythonOracle(R"PY(
import zipfile
for case in cases():
    with zipfile.ZipFile(case[0].decode()) as z:
        out = [str(z.testzip()), z.comment]
        for info in z.infolist():
            out += [info.filename, info.compress_type, '%04d-%02d-%02d %02d:%02d:%02d' % info.date_time,
                    info.comment, z.read(info)]
        answer(*out)
)PY",
                                   {{path}});
    return answers.empty() ? OracleCase {} : answers[0];
}

std::string DosDateText(int64_t time)
{
    std::time_t seconds = static_cast<std::time_t>(time);
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec / 2 * 2);
    return text;
}

std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        files.push_back(std::filesystem::relative(item.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ZipArchive, DataWrittenIsReadBackEntryByEntry)
{
    TempFolder folder;
    const std::string path = folder.Path("test.zip");
    CZipArchive zip;
    ASSERT_EQ(kZipOk, zip.Open(path.c_str(), kZipCreate));
    ASSERT_EQ(kZipOk, zip.AddData("Test.txt", CStr("12345"), nullptr, 0));
    EXPECT_EQ(1, zip.Close());

    ASSERT_EQ(kZipOk, zip.Open(path.c_str(), kZipRead));
    CStr data;
    char* name = nullptr;
    ASSERT_EQ(kZipOk, zip.ReadFirst(&data, &name));
    EXPECT_EQ("12345", Text(data));
    EXPECT_STREQ("Test.txt", name);
    std::free(name);
    name = nullptr;
    ASSERT_EQ(kZipOk, zip.ReadFirst(nullptr, &name));  // the name alone
    EXPECT_STREQ("Test.txt", name);
    std::free(name);
    EXPECT_EQ(kZipNoEntry, zip.ReadNext(&data, nullptr));
}

TEST(ZipArchive, ArchivesAreWhatAnotherZipReaderExpects)
{
    TempFolder folder;
    const std::string path = folder.Path("out.zip");
    const std::string stored = folder.Write("stored.txt", "stored bytes, stored bytes");
    const std::string large(700000, 'z');  // more than one copy piece
    const std::string deflated = folder.Write("deflated.txt", large);
    const int64_t storedTime = 1700000001;
    ASSERT_EQ(0, SetFileModifiedTime(stored.c_str(), storedTime));

    CZipArchive zip;
    ASSERT_EQ(kZipOk, zip.Open(path.c_str(), kZipCreate));
    ASSERT_EQ(kZipOk, zip.AddFile("a/stored.txt", stored.c_str(), "entry note", 1));
    ASSERT_EQ(kZipOk, zip.AddFile("deflated.txt", deflated.c_str(), nullptr, 0));
    ASSERT_EQ(kZipOk, zip.OpenEntry("pieces.txt"));
    ASSERT_EQ(kZipOk, zip.WriteEntry(CStr("one,")));
    ASSERT_EQ(kZipOk, zip.WriteEntry(CStr("two")));
    ASSERT_EQ(kZipOk, zip.CloseEntry());
    EXPECT_EQ(kZipNotOpen, zip.WriteEntry(CStr("no entry open")));
    zip.comment.Set(12, "archive note");
    ASSERT_EQ(1, zip.Close());

    // Appending keeps what is there.
    ASSERT_EQ(kZipOk, zip.Open(path.c_str(), kZipAppend));
    ASSERT_EQ(kZipOk, zip.AddData("later.txt", CStr("appended"), nullptr, 1));
    zip.comment.Set(12, "archive note");
    ASSERT_EQ(1, zip.Close());

    const OracleCase read = ReadZipWithPython(path);
    ASSERT_EQ(2u + 4 * 5, read.size());
    EXPECT_EQ("None", read[0]);  // every CRC matches
    EXPECT_EQ("archive note", read[1]);
    const std::vector<std::vector<std::string>> expected = {
        {"a/stored.txt", "0", DosDateText(storedTime), "entry note", "stored bytes, stored bytes"},
        {"deflated.txt", "8", DosDateText(GetFileModifiedTime(deflated.c_str())), "", large},
        {"pieces.txt", "8", "", "", "one,two"},
        {"later.txt", "0", "", "", "appended"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        for (size_t field = 0; field < 5; ++field) {
            if (!expected[i][field].empty() || field == 3) {
                EXPECT_TRUE(expected[i][field] == read[2 + i * 5 + field]) << "entry " << i << " field " << field;
            }
        }
    }
}

TEST(ZipArchive, RolesAndRefusals)
{
    TempFolder folder;
    const std::string path = folder.Path("roles.zip");
    CZipArchive zip;
    EXPECT_EQ(kZipNotOpen, zip.AddData("x", CStr("x"), nullptr, 0));
    EXPECT_EQ(kZipNotOpen, zip.OpenEntry("x"));
    EXPECT_EQ(kZipNotOpen, zip.ReadFirst(nullptr, nullptr));
    EXPECT_EQ(kZipNotOpen, zip.ExtractAll(folder.Path().c_str()));
    EXPECT_EQ(kZipOpenFailed, zip.Open(folder.Path("missing.zip").c_str(), kZipRead));
    EXPECT_EQ(kZipEntryFailed, zip.Open(folder.Path("missing.zip").c_str(), kZipAppend));
    EXPECT_EQ(kZipOpenFailed, zip.Open(folder.Write("plain.txt", "not a zip").c_str(), kZipRead));

    ASSERT_EQ(kZipOk, zip.Open(path.c_str(), kZipCreate));
    // Opening again while writing changes nothing.
    EXPECT_EQ(kZipOk, zip.Open(folder.Path("other.zip").c_str(), kZipRead));
    EXPECT_FALSE(FileExists(folder.Path("other.zip").c_str()));
    // A file that cannot be read adds no entry.
    EXPECT_EQ(kZipNoEntry, zip.AddFile("gone.txt", folder.Path("gone.txt").c_str(), nullptr, 0));
    EXPECT_EQ(kZipNoEntry, zip.AddFile("folder", folder.Path().c_str(), nullptr, 0));
    ASSERT_EQ(kZipOk, zip.AddData("kept.txt", CStr("kept"), nullptr, 0));
    ASSERT_EQ(1, zip.Close());

    const OracleCase read = ReadZipWithPython(path);
    ASSERT_EQ(7u, read.size());
    EXPECT_EQ("kept.txt", read[2]);
}

TEST(ZipArchive, ExtractionWritesFoldersAndKeepsExistingFiles)
{
    TempFolder folder;
    const std::string path = folder.Path("tree.zip");
    WriteZipWithPython(path, {{"dir/a.txt", "alpha"}, {"dir/sub/", ""}, {"top.txt", "top", true}});
    const std::string target = folder.Path("out");

    CZipArchive zip;
    ASSERT_EQ(kZipOk, zip.Open(path.c_str(), kZipRead));
    ASSERT_EQ(kZipOk, zip.ExtractAll(target.c_str()));
    EXPECT_EQ((std::vector<std::string> {"dir", "dir/a.txt", "dir/sub", "top.txt"}), FilesBelow(target));
    EXPECT_EQ("alpha", folder.Read("out/dir/a.txt"));
    EXPECT_EQ("top", folder.Read("out/top.txt"));

    EXPECT_EQ(kZipTargetExists, zip.ExtractFirst(target.c_str(), nullptr, 0));
    ASSERT_EQ(kZipOk, zip.ExtractFirst((target + "\\renamed").c_str(), "b\\copy.txt", 0));
    EXPECT_EQ("alpha", folder.Read("out/renamed/b/copy.txt"));
    folder.Write("out/top.txt", "changed");
    ASSERT_EQ(kZipOk, zip.ExtractNext(target.c_str(), nullptr, 0));  // the folder entry
    ASSERT_EQ(kZipOk, zip.ExtractNext(target.c_str(), nullptr, 1));
    EXPECT_EQ("top", folder.Read("out/top.txt"));
    EXPECT_EQ(kZipNoEntry, zip.ExtractNext(target.c_str(), nullptr, 1));
}

TEST(ZipArchive, NamesThatLeaveTheTargetFolderAreRefused)
{
    TempFolder folder;
    const std::string target = folder.Path("deep/target");
    const std::string absolute = folder.Path("absolute.txt");
    const std::vector<std::string> names = {
        "../evil.txt",    "..\\evil.txt",       "a/../../evil.txt", "a\\..\\..\\evil.txt",
        "a/..\\..\\evil.txt", "..",             "/" + absolute.substr(1), "\\evil.txt",
        "C:/evil.txt",    "c:evil.txt",         "a/../b.txt",
    };
    std::vector<Archive> archives;
    for (size_t i = 0; i < names.size(); ++i)
        archives.push_back({folder.Path("evil" + std::to_string(i) + ".zip"), {{names[i], "payload"}}});
    WriteZipsWithPython(archives);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& path = archives[i].first;
        const std::string& name = names[i];
        CZipArchive zip;
        ASSERT_EQ(kZipOk, zip.Open(path.c_str(), kZipRead));
        EXPECT_EQ(kZipRefused, zip.ExtractFirst(target.c_str(), nullptr, 1)) << name;
        EXPECT_EQ(kZipRefused, zip.ExtractAll(target.c_str())) << name;
        // A caller's name is checked the same way.
        EXPECT_EQ(kZipRefused, zip.ExtractFirst(target.c_str(), name.c_str(), 1)) << name;
    }
    for (const auto& file : FilesBelow(folder.Path()))
        EXPECT_EQ(".zip", file.substr(file.size() - 4)) << file;
}

TEST(ZipArchive, SizeLimitsStopInflatingBombs)
{
    TempFolder folder;
    const std::string path = folder.Path("bomb.zip");
    const std::string block(600000, '\0');
    WriteZipWithPython(path, {{"big.bin", std::string(3000000, '\0')}, {"a.bin", block}, {"b.bin", block},
                              {"c.bin", block}});
    const std::string target = folder.Path("out");
    CZipArchive zip;
    zip.SetSizeLimits(1000000, 1500000);
    ASSERT_EQ(kZipOk, zip.Open(path.c_str(), kZipRead));
    CStr data("old");
    EXPECT_EQ(kZipShort, zip.ReadFirst(&data, nullptr));
    EXPECT_EQ(kZipShort, zip.ExtractFirst(target.c_str(), nullptr, 1));
    EXPECT_FALSE(FileExists((target + "/big.bin").c_str()));
    ASSERT_EQ(kZipOk, zip.ExtractNext(target.c_str(), nullptr, 1));
    ASSERT_EQ(kZipOk, zip.ExtractNext(target.c_str(), nullptr, 1));
    EXPECT_EQ(kZipShort, zip.ExtractNext(target.c_str(), nullptr, 1));  // 1.8 MB in all
    EXPECT_EQ((std::vector<std::string> {"a.bin", "b.bin"}), FilesBelow(target));
    ASSERT_EQ(kZipOk, zip.ReadFirst(nullptr, nullptr));
    ASSERT_EQ(kZipOk, zip.ReadNext(&data, nullptr));
    EXPECT_EQ(600000, data.length);
}

TEST(ZipArchive, DamagedEntriesAreReportedAndNotLeftBehind)
{
    TempFolder folder;
    const std::string path = folder.Path("damaged.zip");
    WriteZipWithPython(path, {{"data.txt", "hello world, stored as it is", true}});
    std::string bytes = TempFolder::ReadPath(path);
    const size_t at = bytes.find("hello world");
    ASSERT_NE(std::string::npos, at);
    bytes[at] = 'j';
    folder.Write("damaged.zip", bytes);

    CZipArchive zip;
    ASSERT_EQ(kZipOk, zip.Open(path.c_str(), kZipRead));
    CStr data;
    EXPECT_EQ(kZipShort, zip.ReadFirst(&data, nullptr));
    EXPECT_EQ(0, data.length);
    EXPECT_EQ(kZipShort, zip.ExtractFirst(folder.Path("out").c_str(), nullptr, 1));
    EXPECT_FALSE(FileExists(folder.Path("out/data.txt").c_str()));
}

TEST(ZipArchive, EntriesAddedFromSeveralThreadsStayWhole)
{
    TempFolder folder;
    const std::string path = folder.Path("threads.zip");
    CZipArchive zip;
    ASSERT_EQ(kZipOk, zip.Open(path.c_str(), kZipCreate));
    const std::string file = folder.Write("shared.txt", std::string(30000, 'f'));
    std::vector<std::unique_ptr<CThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(std::make_unique<CThread>("Adder"));
        threads.back()->StartBody([&zip, &file, t](std::stop_token) {
            for (int i = 0; i < 10; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                zip.AddData((name + ".txt").c_str(), CStr(name.c_str()), nullptr, i % 2);
                zip.AddFile((name + ".bin").c_str(), file.c_str(), nullptr, 0);
            }
        });
    }
    for (std::unique_ptr<CThread>& thread : threads)
        thread->Join();
    ASSERT_EQ(1, zip.Close());
    const OracleCase read = ReadZipWithPython(path);
    ASSERT_EQ(2u + 80 * 5, read.size());
    EXPECT_EQ("None", read[0]);
}

TEST(ZipArchive, SelfExtractorBundlesStubPayloadAndTrailer)
{
    TempFolder folder;
    const std::string stub = folder.Write("stub.bin", std::string(100, 'S'));
    const std::string payload = folder.Write("payload.zip", std::string(50, 'P'));
    CZipArchive zip;
    char* data = nullptr;
    int32_t length = 0;
    ASSERT_EQ(kZipOk, zip.MakeSelfExtractor(payload.c_str(), &data, &length, 0, 7, stub.c_str(), "Setup"));
    ASSERT_EQ(100 + 50 + 4 + 2048, length);
    const std::string bundle(data, length);
    EXPECT_EQ(std::string(100, 'S') + std::string(50, 'P') + std::string("\x07\0\0\0", 4) + "Setup",
              bundle.substr(0, 159));
    EXPECT_EQ(std::string(2048 - 5, '\0'), bundle.substr(159));
    EXPECT_EQ(kZipNoPayload, zip.MakeSelfExtractor(payload.c_str(), &data, &length, 0, 7, stub.c_str(), ""));
    std::free(data);
    data = nullptr;

    // The text block keeps a terminating zero.
    const std::string longText(3000, 'T');
    ASSERT_EQ(kZipOk, zip.MakeSelfExtractor(payload.c_str(), &data, &length, 1, -2, stub.c_str(), longText.c_str()));
    EXPECT_EQ(std::string("\xfe\xff\xff\xff", 4), std::string(data + 150, 4));
    EXPECT_EQ(std::string(2047, 'T') + '\0', std::string(data + 154, 2048));
    EXPECT_FALSE(FileExists(payload.c_str()));
    std::free(data);
    data = nullptr;

    EXPECT_EQ(kZipNoPayload, zip.MakeSelfExtractor(payload.c_str(), &data, &length, 0, 0, stub.c_str(), ""));
    const std::string empty = folder.Write("empty.zip", "");
    EXPECT_EQ(kZipNoPayload, zip.MakeSelfExtractor(empty.c_str(), &data, &length, 0, 0, stub.c_str(), ""));
    const std::string again = folder.Write("again.zip", "PP");
    EXPECT_EQ(kZipNoStub, zip.MakeSelfExtractor(again.c_str(), &data, &length, 0, 0, folder.Path("no.exe").c_str(), ""));
    EXPECT_EQ(kZipNoPayload, zip.MakeSelfExtractor(again.c_str(), nullptr, &length, 0, 0, stub.c_str(), ""));
    ASSERT_EQ(kZipOk, zip.Open(folder.Path("open.zip").c_str(), kZipCreate));
    EXPECT_EQ(kZipNoPayload, zip.MakeSelfExtractor(again.c_str(), &data, &length, 0, 0, stub.c_str(), ""));
    EXPECT_EQ(nullptr, data);
}

}  // namespace
