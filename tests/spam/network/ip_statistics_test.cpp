// The per-IP spam counts, read back from their bucket files by python3's
// struct module: where an address lands, how counts add and saturate, what
// counts nowhere, and that trimming and destruction lose no count.
#include "spam/network/ip_statistics.h"
#include "tests/support/python_lines.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One line per record of every bucket file in the folder, files by name:
// "<file> <a.b.c.d> <spam> <non-spam>".
const char kRecordsScript[] = R"(
import os, struct, sys
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    data = open(os.path.join(folder, name), 'rb').read()
    for at in range(0, len(data) - len(data) % 8, 8):
        a, b, c, d, counts = struct.unpack_from('<4BI', data, at)
        print(name, '%d.%d.%d.%d' % (a, b, c, d), counts >> 16, counts & 0xffff)
)";

// "<records> <files> <sorted> <first>": the records of all bucket files, the
// files, 1 when every file's keys rise strictly (read as little-endian
// numbers) and each record sits in the bucket its file is named for, and the
// first record of ips0.isi as Records writes it, without the file name.
const char kSummaryScript[] = R"(
import os, struct, sys
folder = sys.argv[1]
records, files, good = 0, 0, 1
for name in os.listdir(folder):
    data = open(os.path.join(folder, name), 'rb').read()
    files += 1
    keys = [struct.unpack_from('<I', data, at)[0] for at in range(0, len(data), 8)]
    records += len(keys)
    bucket = int(name[3:-4], 16)
    if any(k % 512 != bucket for k in keys) or any(a >= b for a, b in zip(keys, keys[1:])):
        good = 0
first = struct.unpack_from('<4BI', open(os.path.join(folder, 'ips0.isi'), 'rb').read(), 0)
print(records, files, good, '%d.%d.%d.%d' % first[:4], first[4] >> 16, first[4] & 0xffff)
)";

std::vector<std::string> Records(const std::string& folder)
{
    return PythonLines(kRecordsScript, {folder});
}

}  // namespace

TEST(IPStatisticsTest, CountsLandInTheAddressBucketFileWithSaturatingCounts)
{
    TempFolder temp;
    const std::string folder = temp.Path() + "data/isis";
    {
        CIPStatistics statistics;
        ASSERT_TRUE(statistics.Open(folder, "ips", 5242880));
        statistics.Update("10.1.2.3", 1, 0);
        statistics.Update("10.1.2.3", 0, 2);
        // The same bucket; records sort by the last octet first.
        statistics.Update("10.3.0.1", 0, 1);
        statistics.Update("10.1.0.9", 0, 1);
        // Spam saturates without touching non-spam, and non-spam without
        // carrying into spam.
        statistics.Update("192.0.2.7", 70000, 65535);
        statistics.Update("192.0.2.7", 0, 1);
        statistics.Update("255.255.255.255", 1, 0);
        EXPECT_EQ(statistics.MemoryUsed(), 5 * 8);
    }
    EXPECT_EQ(Records(folder), (std::vector<std::string>{
                                   "ips10a.isi 10.3.0.1 0 1",
                                   "ips10a.isi 10.1.2.3 1 2",
                                   "ips10a.isi 10.1.0.9 0 1",
                                   "ips1ff.isi 255.255.255.255 1 0",
                                   "ipsc0.isi 192.0.2.7 65535 65535",
                               }));

    // Opened again, the file's records are added to, not replaced; buckets
    // not used keep their files as they were.
    const auto untouched = std::filesystem::last_write_time(folder + "/ipsc0.isi");
    {
        CIPStatistics statistics;
        ASSERT_TRUE(statistics.Open(folder, "ips", 0));
        statistics.Update("10.1.2.3", 3, 0);
        statistics.Update("10.5.5.5", 1, 0);
    }
    EXPECT_EQ(std::filesystem::last_write_time(folder + "/ipsc0.isi"), untouched);
    EXPECT_EQ(Records(folder), (std::vector<std::string>{
                                   "ips10a.isi 10.3.0.1 0 1",
                                   "ips10a.isi 10.1.2.3 4 2",
                                   "ips10a.isi 10.5.5.5 1 0",
                                   "ips10a.isi 10.1.0.9 0 1",
                                   "ips1ff.isi 255.255.255.255 1 0",
                                   "ipsc0.isi 192.0.2.7 65535 65535",
                               }));
}

TEST(IPStatisticsTest, TextsThatAreNoIPv4AddressCountNowhere)
{
    TempFolder temp;
    const std::string folder = temp.Path() + "isis";
    {
        CIPStatistics statistics;
        ASSERT_TRUE(statistics.Open(folder, "ips", 0));
        for (const char* text : {"", "not an address", "10.1", "0x0a.1.2.3", "10.1.2.3 ", "::1", "::ffff:10.1.2.3",
                                 "300.1.2.3"})
            statistics.Update(text, 1, 1);
        statistics.Update(nullptr, 1, 1);
        EXPECT_EQ(statistics.MemoryUsed(), 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // A store that was never opened counts nothing and writes nothing.
    CIPStatistics unopened;
    unopened.Update("10.1.2.3", 1, 0);
    EXPECT_EQ(unopened.MemoryUsed(), 0);
}

TEST(IPStatisticsTest, TrimmingPastTheLimitWritesBucketsBackAndLosesNoCount)
{
    TempFolder temp(TempFolder::MemoryBase());
    const std::string folder = temp.Path() + "isis";
    // The least limit holds 262,144 records; one more address starts a trim
    // that writes the loaded buckets back.
    constexpr int kAddresses = 262144 + 512;
    {
        CIPStatistics statistics;
        ASSERT_TRUE(statistics.Open(folder, "ips", 1));
        for (int i = 0; i < kAddresses; ++i) {
            const std::string text = std::to_string(i % 256) + "." + std::to_string(i / 256 % 256) + "." +
                                     std::to_string(i / 65536) + ".1";
            statistics.Update(text.c_str(), 1, 0);
        }
        EXPECT_LE(statistics.MemoryUsed(), CIPStatistics::kMinimumLimit);
        EXPECT_FALSE(std::filesystem::is_empty(folder));
        statistics.Update("0.0.0.1", 0, 1);  // the first address again, reloaded from its file
    }
    EXPECT_EQ(PythonLines(kSummaryScript, {folder}),
              std::vector<std::string>{std::to_string(kAddresses) + " 512 1 0.0.0.1 1 1"});
}

TEST(IPStatisticsTest, AFolderThatCannotBeMadeLeavesTheStoreWithoutBuckets)
{
    TempFolder temp;
    const std::string file = temp.Path() + "plain";
    std::ofstream(file) << "x";
    CIPStatistics statistics;
    EXPECT_FALSE(statistics.Open(file + "/isis", "ips", 0));
    statistics.Update("10.1.2.3", 1, 0);
    EXPECT_EQ(statistics.MemoryUsed(), 0);
}
