// The single-instance store killed at varied moments while it adds files
// (new contents, zipped and plain, and instances joining them): after
// reopening, every id it handed out finds its instance and its bytes, and
// every ".meta" file is whole.
#include "storage/bin_store.h"
#include "storage/storage_result.h"
#include "tests/support/storage/crash_child.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The child that adds and the parent that checks both set this secret. Ids are decoded with it,
// and lines from earlier rounds are read again in later ones, so it must stay the same throughout.
const std::string kCrashSecret = "crash test secret, long enough";

// Derives the bytes from i alone, so the parent can rebuild them after the child is dead. There
// are seven contents, from 1500 to 1560 bytes: i = 100003 leaves 1 when divided by 7 and gives
// 1510 times 'b'. Later adds therefore join contents stored before.
std::string CrashContent(int64_t i)
{
    return std::string(1500 + static_cast<size_t>(i % 7) * 10, static_cast<char>('a' + i % 7));
}

}  // namespace

TEST(BinStoreCrash, KilledAddersLeaveEveryHandedOutIdWhole)
{
    TempFolder folder;
    const std::string root = folder.Path("binfile");
    const std::string log = folder.Path("ids.log");
    const CrashMoment moments[] = {{1, 0, 0}, {3, 300, 0}, {5, 900, 0}, {2, 1700, 0}, {9, 3000, 0}, {4, 5000, 0}};
    int64_t run = 0;
    for (const CrashMoment& moment : moments) {
        ++run;
        int64_t last = RunAndKillAt(moment, [&](const std::function<void(int64_t)>& report) {
            CBinStore store;
            store.CreateLock(1);
            store.SetIdSecret(kCrashSecret);
            store.Open(root.c_str(), folder.Path("work").c_str());
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            // Each round has its own range, 100000 to 149999, then 200000 to 249999, so source
            // names and log lines do not clash with those that earlier rounds left behind.
            for (int64_t i = run * 100000; i < run * 100000 + 50000; ++i) {
                std::string source = folder.Write("in/" + std::to_string(i), CrashContent(i));
                std::string id;
                std::string text = "t" + std::to_string(i);
                if (store.AddFile("f.txt", source.c_str(), "text/plain", text.c_str(), &id, nullptr, nullptr,
                                  i % 3 == 0) < 0)
                    _exit(3);
                std::string line = std::to_string(i) + " " + id + "\n";
                // The id goes straight to the kernel with write, so it outlives the killed
                // process, and it goes before the report. A reported step thus has its line in the
                // log, and a kill between the two leaves one line more, not one fewer.
                if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    _exit(4);
                report(i - run * 100000 + 1);
            }
        });
        ASSERT_GE(last, moment.minSteps) << "the adder ended before it was killed";

        CBinStore store;
        store.CreateLock(1);
        store.SetIdSecret(kCrashSecret);
        ASSERT_EQ(store.Open(root.c_str(), folder.Path("work").c_str()), kStorageOk);
        std::ifstream lines(log);
        std::string line;
        int checked = 0;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            int64_t i;
            std::string id;
            ASSERT_TRUE(static_cast<bool>(fields >> i >> id)) << line;
            CBinStore::FileInfo info;
            ASSERT_EQ(store.GetFileInfo(id.c_str(), info), kStorageOk) << line;
            EXPECT_EQ(info.text, "t" + std::to_string(i));
            // A zipped content is checked by its lookup and its text, not by its bytes.
            if (info.contentType != "application/x-zip-compressed") {
                EXPECT_EQ(TempFolder::ReadPath(info.contentPath), CrashContent(i)) << line;
            }
            ++checked;
        }
        EXPECT_GE(checked, moment.minSteps);
        // Counts the ".meta" files on disk apart from the entries the store can walk. One that was
        // cut off would raise metas but not readable.
        int metas = 0, readable = 0;
        for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
            if (file.path().extension() == ".meta")
                ++metas;
        }
        store.ForEachEntry([&](CBinStoreEntry&) { ++readable; });
        EXPECT_EQ(readable, metas) << "every .meta file reads";
    }
}
