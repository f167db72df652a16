// The greylist's data file and text dump: read by python3's struct, loaded
// when python3 wrote it (up to a record cut short, and no more than the
// entry limit), kept whole when a save fails or is killed, and set aside
// when it is no greylist.
#include "greylist_fixture.h"

#include "smtp/greylist_file.h"
#include "tests/support/python_lines.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/storage/crash_child.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace greylist_test {

class GreylistFile : public Greylisting {};

// Prints each record of a data file as "a.b.c.d time attempts passes
// sender-hex recipient-hex", then "end" and whether the records filled the
// file exactly.
constexpr const char* kReadRecords = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
print('magic', data[:18].decode())
at = 18
while at + 14 <= len(data):
    ip, time, attempts, passes, n = struct.unpack_from('<4siHHH', data, at)
    sender = data[at + 14:at + 14 + n]
    (m,) = struct.unpack_from('<H', data, at + 14 + n)
    recipient = data[at + 16 + n:at + 16 + n + m]
    at += 16 + n + m
    print('.'.join(str(b) for b in ip), time, attempts, passes, sender.hex() or '-', recipient.hex() or '-')
print('end', at == len(data))
)";

// Writes a data file of the records given as "a.b.c.d,time,attempts,passes,
// sender,recipient" arguments after the path, then a last record cut after
// the number of bytes of the final argument.
constexpr const char* kWriteRecords = R"(
import socket, struct, sys
out = open(sys.argv[1], 'wb')
out.write(b'twk.grey.01.00.00:')
records = []
for spec in sys.argv[2:-1]:
    ip, time, attempts, passes, sender, recipient = spec.split(',')
    s, r = sender.encode(), recipient.encode()
    records.append(socket.inet_aton(ip) + struct.pack('<iHHH', int(time), int(attempts), int(passes), len(s)) + s +
                   struct.pack('<H', len(r)) + r)
for record in records[:-1]:
    out.write(record)
out.write(records[-1][:int(sys.argv[-1])])
)";

std::string Line(const char* ip, int64_t time, int attempts, int passes, const std::string& sender,
                 const std::string& recipient)
{
    return std::string(ip) + " " + std::to_string(time) + " " + std::to_string(attempts) + " " +
           std::to_string(passes) + " " + HexOfBytes(sender) + " " + HexOfBytes(recipient);
}

TEST_F(GreylistFile, SavedFileReadsBackInPython)
{
    const time_t start = testNow;
    list->Check("192.0.2.1", "Sender@A.test", "R@b.test");
    list->Check("198.51.100.7", nullptr, "x@y.test");
    list->Check("203.0.113.5", "", "e@y.test");
    list->Check(nullptr, "s@a.test", "\xc3\xbc@b.test");
    testNow += 10;
    list->Check("198.51.100.7", nullptr, "x@y.test");
    testNow += 1800;
    list->Check("192.0.2.1", "sender@a.test", "r@b.test");
    ASSERT_EQ(list->Save(), kGreylistOk);
    EXPECT_FALSE(list->IsDirty());

    std::vector<std::string> lines = PythonLines(kReadRecords, {path});
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "magic twk.grey.01.00.00:");
    EXPECT_EQ(lines.back(), "end True");
    lines = std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
    std::vector<std::string> expected = {
        Line("192.0.2.1", testNow - 1801, 1, 1, "sender@a.test", "r@b.test"),
        Line("198.51.100.7", start, 2, 0, "", "x@y.test"),
        Line("203.0.113.5", start, 1, 0, "", "e@y.test"),
        Line("255.255.255.255", start, 1, 0, "s@a.test", "\xc3\xbc@b.test"),
    };
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);

    // Read back, every field is kept, and a missing sender comes back empty.
    std::unique_ptr<CGreylist> loaded = Make();
    ASSERT_EQ(loaded->Load(), kGreylistOk);
    EXPECT_FALSE(loaded->IsDirty());
    EXPECT_EQ(loaded->MainCount(), 4);
    const CGreylistEntry* passed = loaded->Lookup("192.0.2.1", "SENDER@a.test", "r@b.test");
    ASSERT_NE(passed, nullptr);
    EXPECT_EQ(passed->time, testNow - 1801);
    EXPECT_EQ(passed->passes, 1);
    EXPECT_EQ(loaded->Lookup("198.51.100.7", nullptr, "x@y.test"), nullptr);
    const CGreylistEntry* unsent = loaded->Lookup("198.51.100.7", "", "x@y.test");
    ASSERT_NE(unsent, nullptr);
    EXPECT_EQ(unsent->attempts, 2);
    EXPECT_EQ(unsent->time, start);
    EXPECT_NE(loaded->Lookup(nullptr, "s@a.test", "\xc3\xbc@b.test"), nullptr);
}

// A file python3 wrote loads up to its last whole record, wherever the
// next one was cut.
TEST_F(GreylistFile, FileWrittenByPythonLoadsItsWholeRecords)
{
    const std::string now = std::to_string(testNow);
    const std::vector<std::string> records = {
        "192.0.2.1," + now + ",3,0,s@a.test,r@b.test",
        "192.0.2.2," + std::to_string(testNow - 5000) + ",1,7,,r@b.test",
        "10.1.2.3," + now + ",65535,65535,Mixed@Case.test,R@B.test",
        "192.0.2.9," + now + ",1,0,cut@a.test,cut@b.test",
    };
    // The last record has 14 + 10 + 2 + 10 bytes.
    for (int cut : {0, 1, 13, 14, 20, 24, 25, 26, 30, 35, 36}) {
        SCOPED_TRACE(cut);
        std::vector<std::string> arguments = {path};
        arguments.insert(arguments.end(), records.begin(), records.end());
        arguments.push_back(std::to_string(cut));
        PythonLines(kWriteRecords, arguments);
        std::unique_ptr<CGreylist> loaded = Make();
        ASSERT_EQ(loaded->Load(), kGreylistOk);
        EXPECT_EQ(loaded->MainCount(), cut == 36 ? 4 : 3);
        EXPECT_EQ(loaded->Lookup("192.0.2.9", "cut@a.test", "cut@b.test") != nullptr, cut == 36);
        const CGreylistEntry* first = loaded->Lookup("192.0.2.1", "s@a.test", "r@b.test");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->attempts, 3);
        const CGreylistEntry* empty = loaded->Lookup("192.0.2.2", "", "r@b.test");
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->passes, 7);
        EXPECT_EQ(empty->time, testNow - 5000);
        // Texts read back are taken as they are stored (lower case when
        // this program wrote them).
        const CGreylistEntry* mixed = loaded->Lookup("10.1.2.3", "Mixed@Case.test", "R@B.test");
        EXPECT_EQ(mixed, nullptr);
        EXPECT_FALSE(loaded->IsDirty());
        // What is kept is rewritten whole.
        loaded->Check("192.0.2.1", "s@a.test", "r@b.test");
        ASSERT_EQ(loaded->Save(), kGreylistOk);
        EXPECT_EQ(PythonLines(kReadRecords, {path}).size(), (cut == 36 ? 4u : 3u) + 2u);
    }
}

TEST_F(GreylistFile, MissingFileLoadsNothingAndKeepsTheLists)
{
    list->Check("192.0.2.1", "s@a.test", "r@b.test");
    EXPECT_EQ(list->Load(), kGreylistFileError);
    EXPECT_EQ(list->MainCount() + list->RecentCount(), 1);
    EXPECT_TRUE(list->IsDirty());
}

TEST_F(GreylistFile, TextDumpListsTheMainList)
{
    list->Check("192.0.2.1", "s@a.test", "r@b.test");
    list->Check(nullptr, nullptr, "x@y.test");
    testNow += 1801;
    list->Check("192.0.2.1", "s@a.test", "r@b.test");
    list->Check("10.0.0.255", "", "e@y.test");
    ASSERT_EQ(list->WriteText(), kGreylistOk);
    EXPECT_EQ(list->RecentCount(), 0);
    const std::string text = folder.Read("data/greylist/root.dat.txt");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at + 1));
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> expected = {
        "10.0.0.255Tue, 15 Dec 2026 22:30:01<><e@y.test> 1 0\n",
        "192.0.2.1Tue, 15 Dec 2026 22:00:00<s@a.test><r@b.test> 1 1\n",
        "255.255.255.255Tue, 15 Dec 2026 22:00:00<><x@y.test> 1 0\n",
    };
    EXPECT_EQ(lines, expected) << text;

    // An empty list writes nothing, and leaves an older dump as it was.
    TempFolder other;
    CGreylist empty;
    empty.SetPath(other.Path("root.dat").c_str());
    EXPECT_EQ(empty.WriteText(), kGreylistOk);
    EXPECT_FALSE(other.Exists("root.dat.txt"));
}

// Counts the records of a data file.
int32_t RecordsIn(const std::string& bytes)
{
    if (bytes.compare(0, kGreylistMagic.size(), kGreylistMagic) != 0)
        return -1;
    size_t offset = kGreylistMagic.size();
    int32_t count = 0;
    CGreylistEntry entry;
    while (ReadGreylistRecord(bytes, offset, entry))
        ++count;
    return offset == bytes.size() ? count : -1;
}

// 200,005 records: the first 200,000 are taken. Half of them are old
// enough to expire 8,001 seconds later: the merge that takes the main list
// past the limit then sweeps them out.
TEST_F(GreylistFile, LargeFileLoadsItsFirstEntries)
{
    std::string bytes(kGreylistMagic);
    CGreylistEntry entry;
    for (int32_t i = 0; i < CGreylist::kEntryLimit + 5; ++i) {
        entry.Set(0x0100000A + (static_cast<uint32_t>(i % 250) << 16), "s@a.test",
                  ("r" + std::to_string(i) + "@b.test").c_str(), 0xFFFFFFFF);
        entry.time = static_cast<int32_t>(testNow - (i % 2 ? 10000 : 0));
        AppendGreylistRecord(bytes, entry);
    }
    folder.Write("data/greylist/root.dat", bytes);
    ASSERT_EQ(list->Load(), kGreylistOk);
    EXPECT_EQ(list->MainCount(), CGreylist::kEntryLimit);
    auto ip = [](int32_t i) { return "10.0." + std::to_string(i % 250) + ".1"; };
    for (int32_t i : {0, 1, 77777, CGreylist::kEntryLimit - 1})
        EXPECT_NE(list->Lookup(ip(i).c_str(), "s@a.test", ("r" + std::to_string(i) + "@b.test").c_str()), nullptr) << i;
    for (int32_t i = CGreylist::kEntryLimit; i < CGreylist::kEntryLimit + 5; ++i)
        EXPECT_EQ(list->Lookup(ip(i).c_str(), "s@a.test", ("r" + std::to_string(i) + "@b.test").c_str()), nullptr) << i;

    testNow += 8001;
    for (int i = 0; i <= CGreylist::kRecentLimit; ++i)
        list->Check("192.0.2.1", "new@a.test", ("n" + std::to_string(i) + "@b.test").c_str());
    EXPECT_EQ(list->RecentCount(), 0);
    EXPECT_EQ(list->MainCount(), CGreylist::kEntryLimit / 2 + CGreylist::kRecentLimit + 1);
    EXPECT_EQ(list->Check(ip(4).c_str(), "s@a.test", "r4@b.test"), kGreylistPass);
    EXPECT_EQ(list->Check(ip(5).c_str(), "s@a.test", "r5@b.test"), kGreylistDefer);

    // The save writes what is left, and nothing of the longer file.
    ASSERT_EQ(list->Save(), kGreylistOk);
    EXPECT_EQ(RecordsIn(FileBytes()), CGreylist::kEntryLimit / 2 + CGreylist::kRecentLimit + 2);
}

// The entry limit of the greylists made while it lives (through the test
// hook), so that a test reaches the limit with few entries.
class ScopedEntryLimit {
public:
    explicit ScopedEntryLimit(int32_t limit)
    {
        setenv("QUARN_GREYLIST_ENTRY_LIMIT", std::to_string(limit).c_str(), 1);
    }
    ~ScopedEntryLimit() { unsetenv("QUARN_GREYLIST_ENTRY_LIMIT"); }
    ScopedEntryLimit(const ScopedEntryLimit&) = delete;
    ScopedEntryLimit& operator=(const ScopedEntryLimit&) = delete;
};

// Saves after saves write every entry once, as it stands: the file's bytes
// kept from the last save with the entries checked since patched in and
// those added appended, and encoded whole again once a sweep has removed
// entries. After each save, a greylist loaded from the file knows every
// triplet with the same time and counts, and holds as many entries.
TEST_F(GreylistFile, EachSaveWritesEveryEntryAsItStands)
{
    // The limit's size is no part of the point: a smaller one reaches the
    // same sweep at a fortieth of the work.
    constexpr int32_t kLimit = 5000;
    const ScopedEntryLimit limit(kLimit);
    list = Make();
    auto ip = [](int32_t i) { return "10.0." + std::to_string(i % 250) + "." + std::to_string(i / 250 % 250 + 1); };
    auto recipient = [](int32_t i) { return "r" + std::to_string(i) + "@b.test"; };
    // Half the entries have passed and live for 36 days, half have not and
    // expire 5 hours after they were made. Few enough that the file keeps
    // under the entry limit a load takes until a merge passes it.
    constexpr int32_t kLoaded = kLimit - 500;
    std::string bytes(kGreylistMagic);
    CGreylistEntry entry;
    for (int32_t i = 0; i < kLoaded; ++i) {
        entry.Set(GreylistAddressOf(ip(i).c_str()), "s@a.test", recipient(i).c_str(), 0xFFFFFFFF);
        entry.time = static_cast<int32_t>(testNow - 3600);
        entry.passes = i % 2 ? 0 : 1;
        AppendGreylistRecord(bytes, entry);
    }
    folder.Write("data/greylist/root.dat", bytes);
    ASSERT_EQ(list->Load(), kGreylistOk);
    int32_t added = 0;
    auto add = [&](int32_t count) {
        for (int32_t i = 0; i < count; ++i, ++added)
            EXPECT_EQ(list->Check("192.0.2.1", "new@a.test", ("n" + std::to_string(added) + "@b.test").c_str()),
                      kGreylistDefer);
    };
    // The triplets the checks below ask about: loaded ones, added ones.
    auto matchesFile = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(list->Save(), kGreylistOk);
        const int32_t entries = list->MainCount() + list->RecentCount();
        EXPECT_EQ(RecordsIn(FileBytes()), entries);
        std::unique_ptr<CGreylist> copy = Make();
        ASSERT_EQ(copy->Load(), kGreylistOk);
        EXPECT_EQ(copy->MainCount(), entries);
        auto same = [&](const std::string& address, const char* sender, const std::string& to) {
            const CGreylistEntry* mine = list->Lookup(address.c_str(), sender, to.c_str());
            const CGreylistEntry* theirs = copy->Lookup(address.c_str(), sender, to.c_str());
            ASSERT_EQ(mine == nullptr, theirs == nullptr) << address << " " << to;
            if (mine)
                EXPECT_TRUE(mine->time == theirs->time && mine->attempts == theirs->attempts &&
                            mine->passes == theirs->passes)
                    << address << " " << to;
        };
        for (int32_t i : {0, 1, 2, 3, 1000, 1001, kLoaded - 2, kLoaded - 1})
            same(ip(i), "s@a.test", recipient(i));
        for (int32_t i = 0; i < added; i += 97)
            same("192.0.2.1", "new@a.test", "n" + std::to_string(i) + "@b.test");
        same("192.0.2.1", "new@a.test", "n" + std::to_string(added - 1) + "@b.test");
    };
    matchesFile("every entry encoded after the load");
    testNow += 1;
    EXPECT_EQ(list->Check(ip(0).c_str(), "s@a.test", recipient(0).c_str()), kGreylistPass);
    EXPECT_EQ(list->Check(ip(1).c_str(), "s@a.test", recipient(1).c_str()), kGreylistPass);
    EXPECT_EQ(list->Check(ip(1000).c_str(), "s@a.test", recipient(1000).c_str()), kGreylistPass);
    matchesFile("entries checked again");
    add(40);
    matchesFile("entries added");
    testNow += 1900;
    EXPECT_EQ(list->Check("192.0.2.1", "new@a.test", "n3@b.test"), kGreylistPass);
    EXPECT_EQ(list->Check(ip(2).c_str(), "s@a.test", recipient(2).c_str()), kGreylistPass);
    add(3);
    matchesFile("added entries checked again, and more added");
    // Past five hours the unpassed entries expire: the next merge sweeps.
    testNow += 18000;
    add(CGreylist::kRecentLimit + 1);
    EXPECT_LT(list->MainCount(), kLimit);
    EXPECT_EQ(list->Lookup(ip(3).c_str(), "s@a.test", recipient(3).c_str()), nullptr);
    matchesFile("entries swept");
    EXPECT_EQ(list->Check(ip(1000).c_str(), "s@a.test", recipient(1000).c_str()), kGreylistPass);
    add(5);
    matchesFile("checked and added after the sweep");
}

TEST_F(GreylistFile, DestructorSavesWhatChanged)
{
    list->Check("192.0.2.1", "s@a.test", "r@b.test");
    list.reset();
    list = Make();
    ASSERT_EQ(list->Load(), kGreylistOk);
    EXPECT_NE(list->Lookup("192.0.2.1", "s@a.test", "r@b.test"), nullptr);
}

// Each way a save can fail leaves the file as it was and the greylist
// dirty, so that the next save writes everything.
TEST_F(GreylistFile, FailedSaveKeepsTheOldFileAndStaysDirty)
{
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> mend;
    };
    rlimit limits{};
    getrlimit(RLIMIT_FSIZE, &limits);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const std::string tmp = path + ".tmp";
    const Case cases[] = {
        {"file size limit",
         [&] {
             rlimit small = limits;
             small.rlim_cur = 4096;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] { setrlimit(RLIMIT_FSIZE, &limits); }},
        {"a folder where the new file goes", [&] { std::filesystem::create_directory(tmp); },
         [&] { std::filesystem::remove(tmp); }},
        {"no folder",
         [&] { std::filesystem::rename(folder.Path("data/greylist"), folder.Path("data/moved")); },
         [&] { std::filesystem::rename(folder.Path("data/moved"), folder.Path("data/greylist")); }},
    };
    int32_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        for (int i = 0; i < 10; ++i)
            list->Check("192.0.2.1", "s@a.test", ("old" + std::to_string(round * 100 + i) + "@b.test").c_str());
        ASSERT_EQ(list->Save(), kGreylistOk);
        const std::string before = FileBytes();
        for (int i = 0; i < 200; ++i)
            list->Check("192.0.2.1", "s@a.test", ("new" + std::to_string(round * 1000 + i) + "@b.test").c_str());
        c.breakIt();
        const int saved = list->Save();
        c.mend();
        EXPECT_EQ(saved, kGreylistFileError);
        EXPECT_TRUE(list->IsDirty());
        EXPECT_EQ(FileBytes(), before);
        EXPECT_FALSE(std::filesystem::is_regular_file(tmp));
        ASSERT_EQ(list->Save(), kGreylistOk);
        EXPECT_EQ(RecordsIn(FileBytes()), round * 210);
    }
    std::signal(SIGXFSZ, oldHandler);
}

// A file that does not begin with the magic is renamed aside, never read
// as entries nor overwritten by the next save.
TEST_F(GreylistFile, DamagedFileIsSetAside)
{
    const std::string records = [] {
        std::string bytes;
        CGreylistEntry entry;
        entry.Set(0x0100000A, "s@a.test", "r@b.test", 0xFFFFFFFF);
        AppendGreylistRecord(bytes, entry);
        return bytes;
    }();
    const std::string contents[] = {
        "",
        "garbage",
        std::string(kGreylistMagic.substr(0, 17)),
        "twk.grey.02.00.00:" + records,
        "TWK.GREY.01.00.00:" + records,
    };
    const std::string aside = path + ".bad-20261215-220000";
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.substr(0, 18));
        log.lines.clear();
        folder.Write("data/greylist/root.dat", content);
        ASSERT_EQ(list->Load(), kGreylistOk);
        EXPECT_EQ(list->MainCount(), 0);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(TempFolder::ReadPath(aside), content);
        EXPECT_TRUE(log.Has("Greylist file " + path + " is not a greylist: set aside as " + aside)) << log.lines.size();

        // A second one in the same second gets a name of its own.
        folder.Write("data/greylist/root.dat", "second");
        ASSERT_EQ(list->Load(), kGreylistOk);
        EXPECT_EQ(TempFolder::ReadPath(aside), content);
        EXPECT_EQ(TempFolder::ReadPath(aside + "-1"), "second");

        list->Check("192.0.2.1", "s@a.test", "r@b.test");
        ASSERT_EQ(list->Save(), kGreylistOk);
        EXPECT_EQ(RecordsIn(FileBytes()), 1);
        std::filesystem::remove(aside);
        std::filesystem::remove(aside + "-1");
        std::filesystem::remove(path);
        list = Make();
    }
}

// A save killed at any moment leaves a file that loads: the last complete
// save's entries, or the one under way when it had already been renamed
// into place.
TEST_F(GreylistFile, KilledSavesLeaveAFileThatLoads)
{
    constexpr int kPerSave = 500;
    for (int32_t delayMicros : {0, 700, 2300, 5100, 9000, 15000}) {
        SCOPED_TRACE(delayMicros);
        std::filesystem::remove(path);
        const int64_t reported = RunAndKill(
            [&](const std::function<void(int64_t)>& report) {
                std::unique_ptr<CGreylist> saving = Make();
                for (int64_t step = 1;; ++step) {
                    for (int i = 0; i < kPerSave; ++i)
                        saving->Check("192.0.2.1", "s@a.test",
                                     ("r" + std::to_string(step) + "-" + std::to_string(i) + "@b.test").c_str());
                    if (saving->Save() != kGreylistOk)
                        _exit(3);
                    report(step);
                }
            },
            2, delayMicros);
        ASSERT_GE(reported, 2);
        std::unique_ptr<CGreylist> loaded = Make();
        ASSERT_EQ(loaded->Load(), kGreylistOk);
        const int32_t count = loaded->MainCount();
        EXPECT_TRUE(count == reported * kPerSave || count == (reported + 1) * kPerSave)
            << count << " after " << reported << " saves";
        EXPECT_FALSE(std::filesystem::exists(path + ".bad-20261215-220000"));
        // A new file left by the killed save is replaced by the next one.
        loaded->Check("192.0.2.1", "s@a.test", "after@b.test");
        ASSERT_EQ(loaded->Save(), kGreylistOk);
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        EXPECT_EQ(RecordsIn(FileBytes()), count + 1);
    }
}

// "-greylist" in a working folder: the expired entries go, the rest is
// listed in the dump; a damaged file is set aside and the log says so.
TEST_F(GreylistFile, ToolListsAndTidiesTheFile)
{
    const time_t now = std::time(nullptr);
    std::string bytes(kGreylistMagic);
    CGreylistEntry entry;
    entry.Set(0x0100000A, "s@a.test", "kept@b.test", 0xFFFFFFFF);
    entry.time = static_cast<int32_t>(now);
    AppendGreylistRecord(bytes, entry);
    entry.Set(0x0200000A, "s@a.test", "gone@b.test", 0xFFFFFFFF);
    entry.time = static_cast<int32_t>(now - 2 * 86400);
    AppendGreylistRecord(bytes, entry);
    folder.Write("data/greylist/root.dat", bytes);

    ProgramRun run = RunQuarn({"-GREYLIST"}, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
    EXPECT_EQ(run.output, "1 greylist entries listed in data/greylist/root.dat.txt\n");
    const std::string text = folder.Read("data/greylist/root.dat.txt");
    EXPECT_NE(text.find("10.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("<s@a.test><kept@b.test> 1 0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("gone@b.test"), std::string::npos) << text;
    EXPECT_EQ(RecordsIn(FileBytes()), 1);

    folder.Write("data/greylist/root.dat", "not a greylist");
    run = RunQuarn({"-greylist"}, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
    EXPECT_EQ(run.output, "The greylist in data/greylist/root.dat is empty\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string logged = folder.Read(kQuarnLog);
    EXPECT_NE(logged.find("Greylist file data/greylist/root.dat is not a greylist: set aside as "
                          "data/greylist/root.dat.bad-"),
              std::string::npos)
        << logged;

    run = RunQuarn({"-greylist"}, folder.Path());
    EXPECT_EQ(run.exitCode, 1) << run.output << run.error;
    EXPECT_NE(run.error.find("-greylist: data/greylist/root.dat cannot be read: No such file or directory"),
              std::string::npos)
        << run.error;
}

}  // namespace greylist_test
