// The UID cache against its files: what a check fetches, expires and leaves
// on disk, with the files read back by python3 as an independent reader.
#include "retrieval/eml_uid_cache.h"
#include "retrieval/retrieval_result.h"
#include "message/word_table.h"
#include "tests/support/python_lines.h"
#include "tests/retrieval/uid_list_uids.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr time_t kHour = 480000;  // hours since 1970, in 2024
// Half an hour past the full hour. Entries store whole hours only, so a UID recorded now gets hour
// 480000, and the extra 1800 seconds count when ages are compared.
constexpr time_t kNow = kHour * 3600 + 1800;
// A file that starts with this line is compared with case. One without it is read as the older
// form, without case.
const std::string kHeader = "pop3uidfileversion=2\r\n";

// The file value of an entry first recorded at hour, listed.
std::string Listed(time_t hour) { return std::to_string(hour + (2 << 24)); }
// 480000 + 33554432 = 34034432, the value expected for whatever is recorded or seen listed at
// kNow.
const std::string kV = Listed(kHour);

// python3's reading of a UID file: "v2|" or "v1|" then key=value;... sorted,
// values of 0 dropped, a later entry replacing an earlier one; "dup" when a
// key is written twice; "missing" when there is no file.
std::string PythonSummary(const std::string& path)
{
    // Decoding as latin-1 accepts any byte, so stray bytes in a file cannot stop the script by
    // themselves. An item without a number does, because int() raises on it.
    static const char* const kScript = R"(
import os, sys
p = sys.argv[1]
if not os.path.exists(p):
    print('missing'); sys.exit(0)
data = open(p, 'rb').read().decode('latin-1')
head = 'pop3uidfileversion=2\r\n'
v = 'v1'
if data.startswith(head):
    v = 'v2'; data = data[len(head):]
seen = {}
dup = False
for item in data.strip(' \t\r\n').split(';'):
    if not item:
        continue
    k, _, val = item.partition(':')
    dup = dup or k in seen
    seen[k] = int(val)
print(v + '|' + ';'.join('%s=%d' % (k, seen[k]) for k in sorted(seen) if seen[k]) + ('|dup' if dup else ''))
)";
    const std::vector<std::string> lines = PythonLines(kScript, {path});
    // No output gives an empty string, which equals none of the expected summaries, so a failed
    // script shows up as a failed comparison.
    return lines.empty() ? "" : lines[0];
}

// Numbers the messages from 1 in the order given and replaces the old contents. The ASSERT inside
// needs a void function, and on failure it leaves only this helper, not the test that called it.
void Fill(CEmlUIDList& list, const std::vector<std::string>& uids)
{
    list.Clear();
    int number = 1;
    for (const std::string& uid : uids)
        ASSERT_TRUE(list.Add("", std::to_string(number++), uid));
}

// One row is one life of a cache: files on disk, a check, changes to the table, a save, and
// optionally a second check that sees only what was saved.
struct UIDCase {
    const char* name;
    // No file and a blank file are different states: without download-all, a missing file makes
    // the check record the listing and fetch nothing, while a file of line breaks makes it fetch
    // everything.
    std::optional<std::string> uidFile;  // nullopt: none
    std::optional<std::string> sideFile;
    bool persistent;
    bool downloadAll;
    int64_t expirySeconds;
    bool expire;
    std::vector<std::string> listing;
    std::vector<std::string> fetched;  // the listing after Compare
    std::vector<std::string> expired;
    // Done after Compare, in this order, then Save.
    std::vector<std::string> record;
    // For messages whose storing failed after they had been recorded. In the row that uses it, b
    // and c are recorded and c is taken back, so only c is fetched again.
    std::vector<std::string> unrecord;
    // For messages gone from the server. The entry was in the file before the check, and the save
    // must leave it out.
    std::vector<std::string> forget;
    std::string fileAfter;  // PythonSummary after Save
    // True only in the persistent row whose table is empty at the save. There the side file is
    // what keeps the recorded UID known to the second check.
    bool sideAfter;         // side file still there
    // A second check over this listing (after ResetTable), and what it fetches.
    std::vector<std::string> nextListing;
    // Not looked at when nextListing is empty, since the second check is then skipped.
    std::vector<std::string> nextFetched;
};

// In the expiry row the age limit is 9000 seconds. At kNow the entry "edge", from two hours before
// kHour, is 7200 + 1800 = 9000 seconds old, exactly the limit, and stays; "old" is 12600 seconds
// old and expires. Expired entries remain in the file. In the row about state 0, values lack the 2
// << 24 part: a is in the listing and gets it, while b is not and is gone after the save, so b
// counts as new once it is listed again.
const UIDCase kCases[] = {
    {"first check without all records the listing and fetches nothing", std::nullopt, std::nullopt, false, false,
     0, false, {"a", "b"}, {}, {}, {}, {}, {}, "v2|a=" + kV + ";b=" + kV, false, {"a", "b", "c"}, {"c"}},
    {"download-all without a file fetches the whole listing", std::nullopt, std::nullopt, false, true, 0, false,
     {"a", "b"}, {"a", "b"}, {}, {}, {}, {}, "missing", false, {}, {}},
    {"download-all with a blank file fetches the whole listing", " ", std::nullopt, false, true, 0, false,
     {"a", "b"}, {"a", "b"}, {}, {}, {}, {}, "v1|", false, {}, {}},
    {"a file of line breaks alone fetches all whatever the mode", "\r\n\r\n", std::nullopt, false, false, 0, false,
     {"a", "b"}, {"a", "b"}, {}, {"a", "b"}, {}, {}, "v2|a=" + kV + ";b=" + kV, false, {"a", "b"}, {}},
    {"known UIDs leave the listing, the rest keep server order", kHeader + "b:" + kV + ";d:" + kV + ";",
     std::nullopt, false, false, 0, false, {"e", "d", "c", "b", "a"}, {"e", "c", "a"}, {}, {"c"}, {}, {},
     "v2|b=" + kV + ";c=" + kV + ";d=" + kV, false, {"e", "d", "c", "b", "a"}, {"e", "a"}},
    {"':' and ';' in UIDs are stored and found as '_'", kHeader + "x_y_z:" + kV + ";", std::nullopt, false, false,
     0, false, {"x:y;z", "p;q", "r"}, {"p;q", "r"}, {}, {"p;q"}, {}, {}, "v2|p_q=" + kV + ";x_y_z=" + kV, false,
     {"p;q", "p_q", "x:y;z"}, {}},
    {"a file without header is read without case and written back without header",
     "ABC:" + std::to_string(kHour) + ";Keep:" + kV + ";", std::nullopt, false, false, 0, false, {"abc", "AbD"},
     {"AbD"}, {}, {}, {}, {}, "v1|abc=" + kV + ";keep=" + kV, false, {"aBc", "KEEP", "x"}, {"x"}},
    {"UIDs recorded into an empty cache keep their case", std::nullopt, std::nullopt, false, true, 0, false,
     {"MiXed"}, {"MiXed"}, {}, {"MiXed"}, {}, {}, "v2|MiXed=" + kV, false, {"mixed", "MiXed"}, {"mixed"}},
    {"a version-2 file compares with case", kHeader + "ABC:" + kV + ";", std::nullopt, false, false, 0, false,
     {"abc", "ABC"}, {"abc"}, {}, {}, {}, {}, "v2|ABC=" + kV, false, {}, {}},
    {"a message deleted from the server leaves the file", kHeader + "a:" + kV + ";b:" + kV + ";", std::nullopt,
     false, false, 0, false, {"a", "b"}, {}, {}, {}, {}, {"b"}, "v2|a=" + kV, false, {"a", "b"}, {"b"}},
    {"state 0 in the file is dropped once the cache is saved",
     kHeader + "a:" + std::to_string(kHour) + ";b:" + std::to_string(kHour) + ";", std::nullopt, false, false, 0,
     false, {"a"}, {}, {}, {}, {}, {}, "v2|a=" + kV, false, {"a", "b"}, {"b"}},
    {"expiry only when strictly older than the age",
     kHeader + "old:" + Listed(kHour - 3) + ";edge:" + Listed(kHour - 2) + ";new:" + kV + ";", std::nullopt, false,
     false, 2 * 3600 + 1800, true, {"old", "edge", "new", "fresh"}, {"fresh"}, {"old"}, {}, {}, {},
     "v2|edge=" + Listed(kHour - 2) + ";new=" + kV + ";old=" + Listed(kHour - 3), false, {}, {}},
    {"without the expire flag old messages are only dropped from the listing",
     kHeader + "old:" + Listed(kHour - 100) + ";", std::nullopt, false, false, 60, false, {"old"}, {}, {}, {}, {}, {},
     "v2|old=" + Listed(kHour - 100), false, {}, {}},
    {"side file of a failed check is merged at the next one", kHeader + "a:" + kV + ";",
     kHeader + "b:" + kV + ";", false, false, 0, false, {"a", "b", "c"}, {"c"}, {}, {}, {}, {},
     "v2|a=" + kV + ";b=" + kV, false, {"a", "b", "c"}, {"c"}},
    {"a side file cut short inside an entry keeps the entries recorded after it", std::nullopt,
     kHeader + "old:" + kV + ";cu", false, false, 0, false, {"x", "y"}, {}, {}, {}, {}, {},
     "v2|old=" + kV + ";x=" + kV + ";y=" + kV, false, {"cu", "x", "y"}, {"cu"}},
    {"NUL bytes in a side file lose no entry after them", std::nullopt,
     kHeader + "old:" + kV + ";" + std::string("j\0\0nk", 5), false, false, 0, false, {"x"}, {}, {}, {}, {}, {},
     "v2|old=" + kV + ";x=" + kV, false, {"old", "x", "y"}, {"y"}},
    {"a message that could not be stored is fetched again, the others stay recorded", kHeader + "a:" + kV + ";",
     std::nullopt, false, false, 0, false, {"a", "b", "c"}, {"b", "c"}, {}, {"b", "c"}, {"c"}, {},
     "v2|a=" + kV + ";b=" + kV, false, {"a", "b", "c"}, {"c"}},
    {"persistent: a save with an empty table leaves the file and the side file", " ", std::nullopt, true, true, 0,
     false, {"a"}, {"a"}, {}, {"a"}, {}, {}, "v1|", true, {"a", "b"}, {"b"}},
    {"not persistent: the same save writes the recorded message", " ", std::nullopt, false, true, 0, false, {"a"},
     {"a"}, {}, {"a"}, {}, {}, "v2|a=" + kV, false, {"a", "b"}, {"b"}},
    {"persistent first check without all still creates the file", std::nullopt, std::nullopt, true, false, 0, false,
     {"a"}, {}, {}, {}, {}, {}, "v2|a=" + kV, false, {"a", "b"}, {"b"}},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of UIDCase. Failures
// then show the row's description instead of its raw bytes.
void PrintTo(const UIDCase& c, std::ostream* os) { *os << c.name; }

class UIDCacheCases : public ::testing::TestWithParam<UIDCase> {};

TEST_P(UIDCacheCases, CheckFetchesExpiresAndSaves)
{
    const UIDCase& c = GetParam();
    TempFolder folder;
    const std::string uidPath = folder.Path("acct@host.uid");
    // A nullopt writes nothing at all, so the cache meets a missing file and not an empty one.
    if (c.uidFile)
        folder.Write("acct@host.uid", *c.uidFile);
    if (c.sideFile)
        folder.Write("acct@host.uid.new", *c.sideFile);

    CEmlUIDCache cache;
    cache.SetFileName(uidPath);
    cache.SetOptions(c.persistent, c.downloadAll, c.expirySeconds);
    CEmlUIDList listing;
    CEmlUIDList expiry;
    Fill(listing, c.listing);
    // The listing is both input and result: the cache removes the known UIDs from it and leaves
    // those to fetch. Expired entries go to the second list.
    EXPECT_EQ(cache.Compare(kNow, &listing, c.expire, &expiry), kUIDCacheOk);
    EXPECT_EQ(UIDsOf(listing), c.fetched);
    EXPECT_EQ(UIDsOf(expiry), c.expired);

    for (const std::string& uid : c.record)
        EXPECT_TRUE(cache.Record(uid, kNow));
    // Must come after the recording loop, because it takes back entries made there.
    for (const std::string& uid : c.unrecord)
        EXPECT_TRUE(cache.Unrecord(uid));
    for (const std::string& uid : c.forget)
        cache.Forget(uid);
    // Having nothing to write is no error: the row that expects "missing" also gets kUIDCacheOk
    // here.
    EXPECT_EQ(cache.Save(), kUIDCacheOk);
    EXPECT_EQ(PythonSummary(uidPath), c.fileAfter);
    EXPECT_EQ(folder.Exists("acct@host.uid.new"), c.sideAfter);

    if (c.nextListing.empty())
        return;
    // Without this the second check would be answered from memory and would say nothing about the
    // files.
    cache.ResetTable();
    Fill(listing, c.nextListing);
    // One hour later and with the same options. A null expiry list is accepted when the expire
    // flag is off.
    EXPECT_EQ(cache.Compare(kNow + 3600, &listing, false, nullptr), kUIDCacheOk);
    EXPECT_EQ(UIDsOf(listing), c.nextFetched);
}

// Test names may hold only letters, digits and underscores, which the row descriptions do not keep
// to, so the index is used. Inserting a row renumbers the tests after it.
INSTANTIATE_TEST_SUITE_P(Table, UIDCacheCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UIDCase>& info) { return std::to_string(info.index); });

// Reset alone would lead back to a first check, which by default records the listing and fetches
// nothing. Touch then creates a file holding only a line break, and that is what makes the next
// check fetch all.
TEST(UIDCache, ResetThenTouchMakesTheNextCheckFetchEverything)
{
    TempFolder folder;
    const std::string uidPath = folder.Path("a@h.uid");
    CEmlUIDCache cache;
    cache.SetFileName(uidPath);
    CEmlUIDList listing;
    Fill(listing, {"1", "2"});
    // This is such a first check, with no options set: both UIDs are recorded and the listing
    // comes back empty.
    ASSERT_EQ(cache.Compare(kNow, &listing, false, nullptr), kUIDCacheOk);
    ASSERT_EQ(listing.Count(), 0);
    ASSERT_TRUE(cache.Record("3", kNow));

    // Removes both files and forgets the table, including the "3" recorded just before.
    cache.Reset();
    EXPECT_FALSE(folder.Exists("a@h.uid"));
    EXPECT_FALSE(folder.Exists("a@h.uid.new"));
    ASSERT_TRUE(cache.Touch());
    EXPECT_EQ(folder.Read("a@h.uid"), "\r\n");

    Fill(listing, {"1", "2", "3"});
    EXPECT_EQ(cache.Compare(kNow, &listing, false, nullptr), kUIDCacheOk);
    EXPECT_EQ(UIDsOf(listing), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(UIDCache, TouchRenewsTheTimeAndKeepsTheEntries)
{
    TempFolder folder;
    const std::string uidPath = folder.Write("a@h.uid", kHeader + "x:" + kV + ";");
    // Sets the file time to 1000 seconds after 1970, so a renewed time is visibly later without
    // the test having to wait.
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, uidPath.c_str(), old, 0), 0);
    CEmlUIDCache cache;
    cache.SetFileName(uidPath);
    ASSERT_TRUE(cache.Touch());
    struct stat info {};
    ASSERT_EQ(stat(uidPath.c_str(), &info), 0);
    EXPECT_GT(info.st_mtime, 1000);
    // The time is renewed by adding a line break at the end. The check below shows that the entry
    // x is still read correctly with it.
    EXPECT_EQ(folder.Read("a@h.uid"), kHeader + "x:" + kV + ";\r\n");

    CEmlUIDList listing;
    Fill(listing, {"x", "y"});
    EXPECT_EQ(cache.Compare(kNow, &listing, false, nullptr), kUIDCacheOk);
    EXPECT_EQ(UIDsOf(listing), (std::vector<std::string>{"y"}));
}

TEST(UIDCache, RecordOfAKnownEntryOnlyFillsAMissingHour)
{
    TempFolder folder;
    // k is marked as listed but its hour is 0, while o has both parts.
    const std::string uidPath = folder.Write("a@h.uid", kHeader + "k:" + std::to_string(2 << 24) + ";o:" + kV + ";");
    CEmlUIDCache cache;
    cache.SetFileName(uidPath);
    CEmlUIDList listing;
    Fill(listing, {"k", "o"});
    ASSERT_EQ(cache.Compare(kNow, &listing, false, nullptr), kUIDCacheOk);
    // Two hours after kNow falls in hour 480002. k has no hour and takes this one, giving 480002 +
    // 33554432 = 34034434. o keeps 480000, so recording a message again does not make it younger.
    EXPECT_TRUE(cache.Record("k", kNow + 7200));
    EXPECT_TRUE(cache.Record("o", kNow + 7200));
    EXPECT_EQ(cache.Find("k"), kHour + 2 + (2 << 24));
    EXPECT_EQ(cache.Find("o"), kHour + (2 << 24));
    // Neither call writes a side file, since both entries were known already. The save below still
    // brings the new hour of k into the main file.
    EXPECT_FALSE(folder.Exists("a@h.uid.new"));
    EXPECT_EQ(cache.Save(), kUIDCacheOk);
    EXPECT_EQ(PythonSummary(uidPath), "v2|k=" + Listed(kHour + 2) + ";o=" + kV);
}

// Runs once with the main file too large and once with the side file too large, because either one
// must stop the check.
TEST(UIDCache, FilesPastTheirBoundFailWithoutFetchingOrTouchingThem)
{
    for (const char* which : {"a@h.uid", "a@h.uid.new"}) {
        SCOPED_TRACE(which);
        TempFolder folder;
        folder.Write("a@h.uid", kHeader + "x:" + kV + ";");
        const std::string big = folder.Path(which);
        // Without O_TRUNC the main file keeps its valid header and entry and only grows, so it is
        // refused for its size and not for its contents. The side file is created here.
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, CEmlUIDCache::kMaxFileBytes + 1), 0);  // sparse: no disk used
        close(fd);

        CEmlUIDCache cache;
        cache.SetFileName(folder.Path("a@h.uid"));
        CEmlUIDList listing;
        Fill(listing, {"x", "y"});
        EXPECT_EQ(cache.Compare(kNow, &listing, false, nullptr), kUIDCacheTooLarge);
        // The listing is emptied although y is in neither file. With the records unread, fetching
        // could bring messages in a second time.
        EXPECT_EQ(listing.Count(), 0);
        struct stat info {};
        ASSERT_EQ(stat(big.c_str(), &info), 0);
        // The size is unchanged, so the refused file was neither cut nor rewritten.
        EXPECT_EQ(info.st_size, CEmlUIDCache::kMaxFileBytes + 1);
        EXPECT_STRNE(UIDCacheResultText(kUIDCacheTooLarge), UIDCacheResultText(kUIDCacheOk));
    }
}

TEST(UIDCache, AFailedWriteKeepsTheSideFileForTheNextCheck)
{
    TempFolder folder;
    // A folder where the UID file should be: it can be neither read nor replaced.
    ASSERT_EQ(mkdir(folder.Path("a@h.uid").c_str(), 0700), 0);
    // Makes the folder non-empty, so that it cannot simply be removed to make room for the file.
    folder.Write("a@h.uid/inside", "x");
    CEmlUIDCache cache;
    cache.SetFileName(folder.Path("a@h.uid"));
    CEmlUIDList listing;
    Fill(listing, {"x", "y"});
    // Unlike a file past its bound, an unreadable one leaves the listing whole, so everything in
    // it would be fetched.
    EXPECT_EQ(cache.Compare(kNow, &listing, false, nullptr), kUIDCacheUnreadable);
    EXPECT_EQ(UIDsOf(listing), (std::vector<std::string>{"x", "y"}));
    // Recording still works after the failed read, because it goes to the side file.
    ASSERT_TRUE(cache.Record("x", kNow));
    EXPECT_EQ(cache.Save(), kUIDCacheWriteFailed);
    // After the failed save the side file is the only place that knows x, so it must survive for a
    // later check to merge.
    EXPECT_EQ(folder.Read("a@h.uid.new"), kHeader + "x:" + kV + ";");
}

TEST(UIDCache, FileNamesCannotLeaveTheirFolder)
{
    // The folder is used as given. In the other two parts ':', '\' and '/' become '_', and the
    // dots stay: without a separator, ".." is just part of a name.
    EXPECT_EQ(CEmlUIDCache::FileNameFor("./data/pop3/", "do:m\\ain/user", "../../etc/x"),
              "./data/pop3/do_m_ain_user@.._.._etc_x.uid");
    CEmlUIDCache cache;
    cache.SetFileName("./data/pop3/u@h.uid");
    EXPECT_EQ(cache.SidePath(), "./data/pop3/u@h.uid.new");
}

// The cursor is a position and does not follow an entry, which matters to code that removes
// entries while walking the list.
TEST(UIDList, CursorRemovalAndBounds)
{
    CEmlUIDList list;
    ASSERT_TRUE(list.Add("inbox", "1", "u1"));
    ASSERT_TRUE(list.Add("Sent", "2", "u2"));
    ASSERT_TRUE(list.Add("", "3", "u3"));
    EXPECT_EQ(list.At(0)->Key(), "u1");  // the INBOX in any case is no folder
    // The key is the folder name directly followed by the UID, so equal UIDs in different folders
    // stay apart.
    EXPECT_EQ(list.At(1)->Key(), "Sentu2");
    EXPECT_STREQ(list.CurrentUID(), "u1");
    EXPECT_STREQ(list.CurrentNumber(), "1");
    EXPECT_EQ(list.Next(), list.At(1));
    // The caller now owns the removed entry. The cursor stays at position 1, where u2 stood; u2
    // has moved up to position 0, so the current entry is u3.
    std::unique_ptr<CEmlUIDMsg> taken = list.RemoveAt(0);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->UID(), "u1");
    EXPECT_STREQ(list.CurrentUID(), "u3");
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.CurrentUID(), nullptr);
    // Stepping again past the end is harmless and goes on returning null.
    EXPECT_EQ(list.Next(), nullptr);

    // The limit is inclusive: a key of exactly kMaxKeyLength is accepted and one character more is
    // refused. The folder is empty here, so the UID alone makes up the key.
    EXPECT_FALSE(list.Add("", "4", std::string(CEmlUIDList::kMaxKeyLength + 1, 'u')));
    EXPECT_TRUE(list.Add("", "4", std::string(CEmlUIDList::kMaxKeyLength, 'u')));

    CEmlUIDList bounded(3);
    // The same UID three times is accepted, so the list does not filter duplicates, and each one
    // counts towards the bound.
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(bounded.Add("", "", "u"));
    EXPECT_FALSE(bounded.Add("", "", "u"));
    // Append keeps to the same bound as Add, so ready-made entries cannot get around it.
    EXPECT_FALSE(bounded.Append(std::make_unique<CEmlUIDMsg>("", "", "u")));
    EXPECT_EQ(bounded.Count(), 3);
}

}  // namespace
