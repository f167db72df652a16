// The honeypot hive: subject normalisation and image keys, what is learnt
// and what a check answers, bee files written and read by python3's struct
// module, merging of equal keys and of another hive's folder, and pruning.
#include "spam/learning/honeypot_hive.h"
#include "foundation/codecs/checksum.h"
#include "foundation/images/image_probe.h"
#include "message/email.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/python_lines.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// "read <file> <ip|sbj>": one line per bee, "<key hex> <spam> <good> <time
// high 16 bits>" and for subject bees the text; "write <file> <ip|sbj>
// <key:value[:text]>...": writes such a file.
const char kBeeScript[] = R"(
import struct, sys
mode, path, kind = sys.argv[1:4]
if mode == 'read':
    data = open(path, 'rb').read()
    at = 0
    while at + 8 <= len(data):
        key, value = struct.unpack_from('<II', data, at)
        at += 8
        line = '%x %d %d %d' % (key, value & 0xff, (value >> 8) & 0xff, value >> 16)
        if kind == 'sbj':
            n = data[at]
            line += ' ' + data[at + 1:at + 1 + n].decode('latin-1')
            at += 1 + n
        print(line)
else:
    out = b''
    for bee in sys.argv[4:]:
        parts = bee.split(':')
        out += struct.pack('<II', int(parts[0], 16), int(parts[1], 16))
        if kind == 'sbj':
            out += struct.pack('<B', len(parts[2])) + parts[2].encode()
    open(path, 'wb').write(out)
)";

// Bees come back in file order, so a test that compares the whole vector also pins the order in
// which the store writes them.
std::vector<std::string> ReadBees(const std::string& path, const char* kind)
{
    return PythonLines(kBeeScript, {"read", path, kind});
}

// The list is taken by value because the mode, path and kind are put in front of it. The script
// opens the file for plain writing, so an existing file is replaced.
void WriteBees(const std::string& path, const char* kind, std::vector<std::string> bees)
{
    bees.insert(bees.begin(), {"write", path, kind});
    PythonLines(kBeeScript, bees);
}

// A fixed clock keeps every expected time field the same on each run.
constexpr time_t kNow = 1800000000;

// A bee file keeps only the upper 16 bits of a 32-bit time, so times are told apart in steps of
// 65536 seconds, about 18 hours. For kNow, 1800000000 >> 16 is 27465.
std::string TimeField(time_t when) { return std::to_string(when >> 16); }

// A message from client to recipient with headers above its body.
void MakeMessage(CEmail& email, const char* client, const char* recipient, const std::string& headers,
                 const std::string& body)
{
    // Each line in headers must bring its own CRLF, because the CRLF added after them is the empty
    // line that ends the header block.
    AttachRaw(email, "From: Sender <s@sender.example>\r\nTo: " + std::string(recipient) + "\r\n" + headers +
                         "\r\n" + body);
    // An empty client leaves the address unset, for tests that want a message to teach by its
    // subject, image or body without its address.
    if (*client)
        email.clientIP.Set(static_cast<int32_t>(strlen(client)), client);
    email.envelope.AddRecipient(recipient);
}

}  // namespace

// The table shows how differently written subjects end up as one text, which is what gets hashed
// into the bee's key.
TEST(HoneypotHiveTest, SubjectsNormaliseToTheirTrait)
{
    struct Case {
        const char* subject;
        const char* remove;
        const char* normalised;  // null: too short to use
    };
    // In the first row the prefix goes, letters turn lower case, 1,000,000 becomes a single #, the
    // run of $ shrinks to one, and blanks and the ! vanish. Only runs of punctuation shrink: a__b
    // gives a_b, but pills keeps both letters. Three letters are refused while the five of quick
    // pass, and the overlong last row is cut.
    const Case cases[] = {
        {"Re: Win 1,000,000 $$$ now!", "", "win#$now"},
        {"RE: [spam] Hello", "", "spam]hello"},  // a prefix after a blank stays
        {"RE:re:Fwd:AW:Re_[SPAM?]Cheap   pills", "", "cheappills"},
        {"Fwd: RE: deal today", "", "re:dealtoday"},
        {"Dear bob, your offer", "bob", "dear#youroffer"},
        {"Price 9.99 or 5,00 today? Sure", "", "price#or#today"},
        {"  <<'Quick'>>  ", "", "quick"},
        {"a__b::c  d", "", "a_b:cd"},
        {"Re: abc", "", nullptr},
        {"Re: 123", "", nullptr},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    for (const Case& c : cases) {
        // The preset text makes a failure message show whether a refused subject had its output
        // written.
        std::string normalised = "unset";
        const bool usable = CHoneypotHive::NormaliseSubject(c.subject, c.remove, normalised);
        EXPECT_EQ(usable, c.normalised != nullptr) << c.subject << " -> " << normalised;
        // A null expectation must not reach the comparison, since comparing a std::string with a
        // null pointer is undefined.
        if (c.normalised)
            EXPECT_EQ(normalised, c.normalised) << c.subject;
    }
}

// The first key holds type, size code, then width and height in blocks of 16 pixels rounded up:
// 300 x 200 gives 19 and 13, the 0x130D at its end. The second holds type, the ratio width * 16 /
// height (24, or 0x18) and a quarter of the area divided by the size code: 15000 / 66 is 227, or
// 0xE3. The leading digit 1 or 2 keeps the two sorts of key apart.
TEST(HoneypotHiveTest, ImageKeysCodeSizeAndShape)
{
    struct Case {
        int32_t type;
        int64_t size;
        int32_t width, height;
        uint32_t key1, key2;
    };
    const Case cases[] = {
        {1, 12000, 300, 200, 0x1142130D, 0x211800E3},
        // Below 2 KB the size code is 0 and the area is not divided.
        {0, 2047, 16, 17, 0x10000102, 0x200F0044},
        // Codes are capped at 255 and the type keeps its low four bits.
        {21, 1 << 30, 5000, 16, 0x15FFFF01, 0x2588004E},
    };
    for (const Case& c : cases) {
        uint32_t key1 = 0;
        uint32_t key2 = 0;
        CHoneypotHive::ImageKeys(c.type, c.size, c.width, c.height, &key1, &key2);
        EXPECT_EQ(key1, c.key1) << std::hex << c.size << " " << c.width;
        EXPECT_EQ(key2, c.key2) << std::hex << c.size << " " << c.width;
    }
}

TEST(HoneypotHiveTest, TeachingAndCheckingFollowCountsAndThresholds)
{
    TempFolder temp;
    CHoneypotHive hive;
    // A threshold of -1 leaves each kind of trait with its own default.
    hive.Init(temp.Path() + "hive", -1);
    hive.SetExcludedIPs({"203.0.113.*"});
    uint32_t key = 0;

    // With the default thresholds an IP seen once matches, a subject only twice.
    EXPECT_TRUE(hive.TeachIP("192.0.2.7", true, kNow));
    EXPECT_EQ(hive.CheckIP("192.0.2.7", kNow, &key), CHoneypotHive::kMatched);
    // The first octet sits in the lowest byte: 192, 0, 2, 7 are C0, 00, 02, 07, read from the
    // right.
    EXPECT_EQ(key, 0x070200C0u);
    EXPECT_TRUE(hive.TeachSubject("Cheap watches here", "", true, kNow));
    EXPECT_EQ(hive.CheckSubject("RE: cheap watches HERE", "", kNow, &key), CHoneypotHive::kNoVerdict);
    // The second sighting lifts the count to the subject threshold. The prefix and capitals of the
    // checked subject make no difference, since both forms normalise to cheapwatcheshere.
    hive.TeachSubject("Cheap watches here", "", true, kNow);
    EXPECT_EQ(hive.CheckSubject("RE: cheap watches HERE", "", kNow, &key), CHoneypotHive::kMatched);
    EXPECT_EQ(hive.CheckSubject("Cheap watches there", "", kNow, &key), CHoneypotHive::kNoVerdict);

    // A trait once seen in good mail is known good, whatever its spam count.
    for (int i = 0; i < 3; ++i)
        hive.TeachIP("198.51.100.9", true, kNow);
    // One good sighting after three spam ones is enough to turn the answer, so the good count is
    // not weighed against the spam count.
    hive.TeachIP("198.51.100.9", false, kNow);
    EXPECT_EQ(hive.CheckIP("198.51.100.9", kNow, &key), CHoneypotHive::kKnownGood);

    // Loopback, private, link-local and excluded addresses are never learnt.
    for (const char* address : {"127.0.0.1", "10.1.2.3", "192.168.0.5", "172.20.1.1", "169.254.3.4", "203.0.113.5",
                                "not an address"})
        EXPECT_FALSE(hive.TeachIP(address, true, kNow)) << address;
    EXPECT_EQ(hive.Store(CHoneypotHive::kKindIP).Size(), 2u);

    // Images match by shape on either key; a zero body key is no trait.
    EXPECT_TRUE(hive.TeachImage(1, 12000, 300, 200, true, kNow));
    EXPECT_EQ(hive.CheckImage(1, 12000, 300, 200, kNow, &key), CHoneypotHive::kMatched);
    EXPECT_EQ(key, 0x1142130Du);
    // This image differs in size and pixels, so its first key misses. Its second still agrees: 297
    // * 16 / 196 is 24, and a quarter of the area, 14553, divided by size code 64 is again 227.
    EXPECT_EQ(hive.CheckImage(1, 10240, 297, 196, kNow, &key), CHoneypotHive::kMatched);
    EXPECT_EQ(key, 0x211800E3u);
    // Swapping the sides changes both keys: the block counts trade places and the ratio falls from
    // 24 to 10.
    EXPECT_EQ(hive.CheckImage(1, 12000, 200, 300, kNow, &key), CHoneypotHive::kNoVerdict);
    EXPECT_FALSE(hive.TeachBodyKey(0, true, kNow));
    // Like a subject, a body key needs two sightings under the default threshold.
    hive.TeachBodyKey(0xBEEF, true, kNow);
    EXPECT_EQ(hive.CheckBodyKey(0xBEEF, kNow), CHoneypotHive::kNoVerdict);
    hive.TeachBodyKey(0xBEEF, true, kNow);
    EXPECT_EQ(hive.CheckBodyKey(0xBEEF, kNow), CHoneypotHive::kMatched);
}

// The first hive lives in its own block, so whatever the second one answers can only have come
// from the files.
TEST(HoneypotHiveTest, BeeFilesHoldSaturatedCountsThatPythonReads)
{
    TempFolder temp;
    const std::string folder = temp.Path() + "hive";
    {
        CHoneypotHive hive;
        hive.Init(folder, -1);
        EXPECT_EQ(hive.Save(), kSpamUnchanged);  // nothing changed, nothing written
        // Going well past one byte's range shows that the count stops at 254 instead of wrapping
        // round to a small number.
        for (int i = 0; i < 300; ++i)
            hive.TeachIP("192.0.2.7", true, kNow);
        hive.TeachIP("198.51.100.1", false, kNow);
        hive.TeachSubject("Cheap watches here", "", true, kNow);
        EXPECT_EQ(hive.Save(-1, kNow), kSpamOk);
    }
    EXPECT_EQ(ReadBees(folder + "/beesip.dat", "ip"),
              (std::vector<std::string>{"16433c6 0 1 " + TimeField(kNow), "70200c0 254 0 " + TimeField(kNow)}));
    const std::vector<std::string> subjects = ReadBees(folder + "/beessbj.dat", "sbj");
    // This must stop the test on failure, because the next check reads the first element.
    ASSERT_EQ(subjects.size(), 1u);
    // Only the end of the line is compared, which leaves out the hashed key at its start.
    EXPECT_TRUE(subjects[0].ends_with(" 1 0 " + TimeField(kNow) + " cheapwatcheshere")) << subjects[0];

    // Loaded again, the bees answer as before; a threshold save keeps only
    // bees above it that were never good, dated at the save.
    CHoneypotHive hive;
    hive.Init(folder, 4);
    hive.Load();
    uint32_t key = 0;
    EXPECT_EQ(hive.CheckIP("192.0.2.7", kNow, &key), CHoneypotHive::kMatched);
    EXPECT_EQ(hive.CheckIP("198.51.100.1", kNow, &key), CHoneypotHive::kKnownGood);
    // The step is far larger than 65536 seconds, so the stored field moves from 27465 to 27542 and
    // the new date shows in the file.
    const time_t later = kNow + 5000000;
    // Nothing was taught since the load, yet this save writes. The address with a good count and
    // the subject seen once both fall out, leaving the bee with 254 sightings.
    EXPECT_EQ(hive.Save(4, later), kSpamOk);
    EXPECT_EQ(ReadBees(folder + "/beesip.dat", "ip"), (std::vector<std::string>{"70200c0 254 0 " + TimeField(later)}));
    EXPECT_TRUE(ReadBees(folder + "/beessbj.dat", "sbj").empty());
}

TEST(HoneypotHiveTest, AFailedSaveIsReportedAndTriedAgainByTheNextSave)
{
    TempFolder temp;
    const std::string folder = temp.Path() + "hive";
    // A plain file under the folder's name makes the save fail whatever rights the test runs with.
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // hive is used.
    std::ofstream(folder) << "a file where the hive's folder belongs";
    CHoneypotHive hive;
    hive.Init(folder, -1);
    hive.TeachIP("192.0.2.7", true, kNow);
    EXPECT_EQ(hive.Save(), kSpamWriteFailed);
    EXPECT_EQ(hive.Save(), kSpamWriteFailed);  // still changed, so tried again

    std::filesystem::remove(folder);
    EXPECT_EQ(hive.Save(), kSpamOk);
    EXPECT_EQ(ReadBees(folder + "/beesip.dat", "ip").size(), 1u);
    // Only a successful save clears the changed state, so this one has nothing to do.
    EXPECT_EQ(hive.Save(), kSpamUnchanged);
}

// A value such as 0x703c8 reads from the right as spam 0xc8 (200), good 3 and time 7. Each count
// is added on its own: 200 + 100 would pass the cap of 254, so spam stays 200 while good becomes
// 7. The merged bee takes the later time, 7 rather than 5.
TEST(HoneypotHiveTest, EqualKeysMergeWhileTheirSumStaysWithinTheCap)
{
    TempFolder temp;
    const std::string folder = temp.Path() + "hive";
    // The script only opens the file, so the folder has to exist first.
    std::filesystem::create_directories(folder);
    // Keys 1: spam 200 + 100 (kept at 200), good 3 + 4; key 2: spam 100 + 100.
    WriteBees(folder + "/beesip.dat", "ip", {"1:703c8", "2:60064", "1:50464", "2:50064"});
    // Five bytes are less than the eight of a key and value. The length is given explicitly
    // because the text contains zero bytes, at which a plain C string would end.
    std::ofstream(folder + "/beesip.dat", std::ios::binary | std::ios::app) << std::string("\x04\0\0\0\x01", 5);
    // Subject bees of one key merge even when their texts differ.
    WriteBees(folder + "/beessbj.dat", "sbj", {"9:40001:first", "9:40002:second"});
    CHoneypotHive hive;
    hive.Init(folder, -1);
    hive.Load();
    // The time 0x70000 is stored as 7, which gives the third bee in the expected list.
    hive.Store(CHoneypotHive::kKindIP).Teach(3, "", true, 0x70000);
    // The save time is 0, yet the bees keep their times of 7, 6 and 7: a save without a threshold
    // does not date them anew.
    hive.Save(-1, 0);
    // The short record at the end is dropped.
    EXPECT_EQ(ReadBees(folder + "/beesip.dat", "ip"),
              (std::vector<std::string>{"1 200 7 7", "2 200 0 6", "3 1 0 7"}));
    EXPECT_EQ(hive.Store(CHoneypotHive::kKindSubject).Size(), 1u);
}

TEST(HoneypotHiveTest, MergingAFolderReportsEachFile)
{
    TempFolder temp;
    const std::string other = temp.Path() + "other";
    std::filesystem::create_directories(other);
    WriteBees(other + "/beesip.dat", "ip", {"0a0b0c0d:10001", "0a0b0c0e:10001"});
    // A name that belongs to no bee file brings out the error path.
    temp.Write("other/zzz.dat", "");
    CHoneypotHive hive;
    hive.Init(temp.Path() + "hive", -1);
    // In 0x0a0b0c0d the lowest byte is 13, so this address has that key, and merging can add just
    // the other bee.
    hive.TeachIP("13.12.11.10", true, kNow);  // the key of the first bee above
    std::string report;
    // One bad file decides the result but does not undo or prevent the merging of the good one.
    EXPECT_EQ(hive.MergeFolder(other, report), kSpamUnknownFile);
    EXPECT_EQ(report, "Merged '" + other + "/beesip.dat'-> added 1 bees, Error merging '" + other + "/zzz.dat',");
    // No save is called here, so the merge itself has written the hive's file.
    EXPECT_EQ(ReadBees(temp.Path() + "hive/beesip.dat", "ip").size(), 2u);

    std::filesystem::remove(other + "/zzz.dat");
    // Both keys are known by now, so the same file brings nothing new.
    EXPECT_EQ(hive.Merge(other.c_str()), "No new data in'" + other + "/beesip.dat',");
}

// Keys are handed out in sequence, so a bee's sort can be told from its number: 1 to 8 are good,
// the last six are fresh, and those between are aged spam.
TEST(HoneypotHiveTest, PruningStartsPastCapacityBy4097AndKeepsFreshOrGoodBees)
{
    const size_t capacity = 10;
    const time_t old = kNow - 31 * 86400;
    CHoneyBeeStore store;
    // The path is never touched, as this test neither loads nor saves.
    store.Init("unused", capacity, CHoneypotHive::kBeeAge);
    uint32_t key = 1;
    for (int i = 0; i < 8; ++i)
        store.Teach(key++, "", false, old);  // good bees, aged
    // Filling stops five short of the limit, so the five fresh bees below reach it exactly without
    // setting off a pruning.
    while (store.Size() < capacity + CHoneyBeeStore::kPruneSlack - 5)
        store.Teach(key++, "", true, old);  // spam bees, aged
    for (int i = 0; i < 5; ++i)
        store.Teach(key++, "", true, kNow);
    EXPECT_EQ(store.Size(), capacity + CHoneyBeeStore::kPruneSlack);
    // The next insertion prunes: six fresh bees, then good bees up to capacity.
    store.Teach(key++, "", true, kNow);
    EXPECT_EQ(store.Size(), capacity);
    int good = 0;
    for (uint32_t k = 1; k < key; ++k)
        good += store.Contains(k, "") && k <= 8;
    // Six fresh bees leave four of the ten places for good ones, and all aged spam is gone. Which
    // four of the eight survive is left open.
    EXPECT_EQ(good, 4);
    // The counter is already one past the last key, so this range covers the five fresh bees and
    // the one whose insertion set off the pruning.
    for (uint32_t k = key - 6; k < key; ++k)
        EXPECT_TRUE(store.Contains(k, "")) << k;
}

TEST(HoneypotHiveTest, MessagesTeachAndMatchTheirAddressSubjectAndBody)
{
    TempFolder temp;
    CHoneypotHive hive;
    hive.Init(temp.Path() + "hive", -1);
    const std::string body(3000, 'x');
    CEmail bait;
    MakeMessage(bait, "198.51.100.20", "bob@example.com", "Subject: Cheap watches for bob\r\n", body);
    // Teach answers 0 when the message was learnt and 1 when it was passed over.
    EXPECT_EQ(hive.Teach(bait, false, true, kNow), 0);

    const int32_t all = CHoneypotHive::kKindIP | CHoneypotHive::kKindSubject | CHoneypotHive::kKindCount;
    int32_t kind = 0;
    uint32_t key = 0;
    CEmail again;
    MakeMessage(again, "198.51.100.20", "alice@example.com", "Subject: cheap watches for alice\r\n", body);
    EXPECT_EQ(hive.Check(all, again, &kind, &key, kNow), CHoneypotHive::kMatched);
    EXPECT_EQ(kind, CHoneypotHive::kKindIP);
    // Subject and body were seen once, below their threshold.
    EXPECT_EQ(hive.Check(all & ~CHoneypotHive::kKindIP, again, &kind, &key, kNow), CHoneypotHive::kNoVerdict);
    // The kind is written even without a match.
    EXPECT_EQ(kind, CHoneypotHive::kKindCount);

    CEmail second;
    // Without a client address this message adds a second sighting to the subject and body alone.
    MakeMessage(second, "", "carol@example.com", "Subject: Cheap watches for carol\r\n", body);
    EXPECT_EQ(hive.Teach(second, false, true, kNow), 0);
    // The recipient's name is taken out of the subject, so both subjects are one trait.
    EXPECT_EQ(hive.Check(CHoneypotHive::kKindSubject, again, &kind, &key, kNow), CHoneypotHive::kMatched);
    std::string normalised;
    CHoneypotHive::NormaliseSubject("cheap watches for", "", normalised);
    // The key reported for a subject is the hash of its normalised text, here rebuilt without any
    // name to remove.
    EXPECT_EQ(key, HashString(normalised.c_str(), 1, 4294967295u));
    // The body key ignores the header block and tells bodies apart.
    EXPECT_EQ(hive.Check(CHoneypotHive::kKindCount, again, &kind, &key, kNow), CHoneypotHive::kMatched);
    EXPECT_NE(key, 0u);
    CEmail other;
    MakeMessage(other, "", "bob@example.com", "Subject: Cheap watches for bob\r\n", std::string(3000, 'y'));
    // The key still holds the body key from the check above. This body has the same length and
    // differs only in its letter.
    EXPECT_NE(CHoneypotHive::BodyKey(other), key);

    // A trusted message teaches nothing, even when forced.
    CEmail trusted;
    MakeMessage(trusted, "203.0.113.8", "bob@example.com", "Subject: From a friend\r\n", body);
    trusted.SetMeta("trust", "trusted");
    EXPECT_EQ(hive.Teach(trusted, true, true, kNow), 1);
    // A single sighting is enough for an address to match, so even one leaked lesson would show
    // here.
    EXPECT_EQ(hive.CheckIP("203.0.113.8", kNow, &key), CHoneypotHive::kNoVerdict);
}

TEST(HoneypotHiveTest, AutomaticMailIsNotTeachable)
{
    struct Case {
        const char* headers;
        bool teachable;
    };
    // A header that is present but blank does not count, as the second row shows, so the value
    // matters and not just the name.
    const Case cases[] = {
        {"Subject: Offer\r\n", true},
        {"Subject: Offer\r\nX-Failed-Recipients:  \r\n", true},
        {"Subject: Offer\r\nX-Failed-Recipients: a@example.com\r\n", false},
        {"Subject: Offer\r\nAuto-Submitted: auto-replied\r\n", false},
        {"Subject: Offer\r\nPrecedence: bulk\r\n", false},
        {"Subject: Out of Office: back Monday\r\n", false},
        {"Subject: Undelivered Mail Returned to Sender\r\nFrom: MAILER-DAEMON@example.com\r\n", false},
        {"Subject: Offer\r\nFrom: Postmaster@example.com\r\n", false},
        {"Subject: Offer\r\nFrom: Mail Delivery <d@example.com>\r\n", false},
    };
    for (const Case& c : cases) {
        CEmail email;
        // A From line in the case comes first and is the one read.
        AttachRaw(email, std::string(c.headers) + "From: Sender <s@sender.example>\r\n\r\nText\r\n");
        EXPECT_EQ(CHoneypotHive::IsTeachable(email), c.teachable) << c.headers;
    }
    // None of the headers in the table appear here, so the refusal comes from the mark alone.
    CEmail marked;
    AttachRaw(marked, "Subject: Offer\r\n\r\nText\r\n");
    marked.SetMeta("spamblocker", "marked");
    EXPECT_FALSE(CHoneypotHive::IsTeachable(marked));
}

// A PNG of width x height, base64 in lines, made by python3.
std::string PngBase64(int width, int height)
{
    // The raw string passes the backslash escapes on to python unchanged. Each row is a filter
    // byte of 0 followed by three bytes per pixel.
    static const char kScript[] = R"(
import base64, struct, sys, zlib
w, h = int(sys.argv[1]), int(sys.argv[2])
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
raw = b''.join(b'\0' + b'\x80' * (w * 3) for _ in range(h))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
print(base64.encodebytes(png).decode(), end='')
)";
    std::string out;
    // The lines arrive without their ends, so CRLF is put back. The last one also makes the
    // closing boundary start on a line of its own.
    for (const std::string& line : PythonLines(kScript, {std::to_string(width), std::to_string(height)}))
        out += line + "\r\n";
    return out;
}

TEST(HoneypotHiveTest, AttachedImagesTeachAndMatchByShape)
{
    const auto withImage = [](CEmail& email, const std::string& png) {
        MakeMessage(email, "", "bob@example.com",
                    "Subject: See the picture\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b\"\r\n",
                    "--b\r\nContent-Type: text/plain\r\n\r\nLook\r\n--b\r\nContent-Type: image/png; name=\"a.png\"\r\n"
                    "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"a.png\"\r\n\r\n" +
                        png + "--b--\r\n");
    };
    TempFolder temp;
    CHoneypotHive hive;
    hive.Init(temp.Path() + "hive", -1);
    const std::string wide = PngBase64(300, 200);
    CEmail bait;
    withImage(bait, wide);
    EXPECT_EQ(hive.Teach(bait, false, true, kNow), 0);

    int32_t kind = 0;
    uint32_t key = 0;
    CEmail same;
    withImage(same, wide);
    // The body was seen once, below its threshold of two, so only the image can give this match.
    EXPECT_EQ(hive.Check(CHoneypotHive::kKindImage | CHoneypotHive::kKindCount, same, &kind, &key, kNow),
              CHoneypotHive::kMatched);
    EXPECT_EQ(kind, CHoneypotHive::kKindImage);
    // The mask blanks the size code, which depends on how well the python library compressed the
    // picture.
    EXPECT_EQ(key & 0xFF00FFFF, 0x1100130Du);  // a PNG, 19 x 13 blocks of 16 pixels
    CEmail tall;
    withImage(tall, PngBase64(200, 300));
    EXPECT_EQ(hive.Check(CHoneypotHive::kKindImage, tall, &kind, &key, kNow), CHoneypotHive::kNoVerdict);
}

namespace {

// A one-object PDF holding an image of width x height.
std::string ImageOnlyPdf(int width, int height)
{
    // The stream is exactly the eight bytes that Length announces, and those eight are the image
    // size that enters the keys.
    return "%PDF-1.4\n1 0 obj\n<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
           std::to_string(height) + " /Length 8 >>\nstream\n01234567\nendstream\nendobj\n%%EOF\n";
}

// A multipart body (boundary "b") of a text and the PDF as an attachment.
std::string PdfAttachmentBody(const std::string& pdf)
{
    return "--b\r\nContent-Type: text/plain\r\n\r\nScan\r\n--b\r\nContent-Type: application/pdf; name=\"scan.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"scan.pdf\"\r\n\r\n" +
           pdf + "\r\n--b--\r\n";
}

// The boundary must be the one PdfAttachmentBody writes. The empty line that ends the headers is
// left to the users of this text.
const char* const kMultipartHeaders = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n";

TEST(HoneypotHiveTest, ImagesInPdfAttachmentsTeachAndMatchAsGifShapes)
{
    TempFolder temp;
    CHoneypotHive hive;
    hive.Init(temp.Path() + "hive", -1);
    CEmail bait;
    MakeMessage(bait, "", "bob@example.com", std::string("Subject: Your scan\r\n") + kMultipartHeaders,
                PdfAttachmentBody(ImageOnlyPdf(640, 480)));
    EXPECT_EQ(hive.Teach(bait, false, true, kNow), 0);
    int32_t kind = 0;
    uint32_t key = 0;
    CEmail same;
    // Recipient and subject differ from the bait, and only images are asked for, so the PDF's
    // picture alone has to match.
    MakeMessage(same, "", "ann@example.com", std::string("Subject: Other\r\n") + kMultipartHeaders,
                PdfAttachmentBody(ImageOnlyPdf(640, 480)));
    EXPECT_EQ(hive.Check(CHoneypotHive::kKindImage, same, &kind, &key, kNow), CHoneypotHive::kMatched);
    EXPECT_EQ(key & 0xFF00FFFF, 0x1000281Eu);  // type 0, 40 x 30 blocks of 16 pixels
    CEmail other;
    MakeMessage(other, "", "ann@example.com", std::string("Subject: Other\r\n") + kMultipartHeaders,
                PdfAttachmentBody(ImageOnlyPdf(480, 640)));
    EXPECT_EQ(hive.Check(CHoneypotHive::kKindImage, other, &kind, &key, kNow), CHoneypotHive::kNoVerdict);
}

// A message as a spam trap receives it: relayed from address, with a body
// of 3000 bytes and a PDF image attached.
std::string TrappedMessage(const char* address, const std::string& headers)
{
    // The address appears only in the Received line, so it has to be read from there. The 3000
    // bytes follow the PDF's end mark inside the same attachment.
    return "Received: from relay.example (relay.example [" + std::string(address) +
           "])\r\n\tby mx.example; Thu, 17 Dec 2026 10:00:00 +0000\r\nFrom: Seller <s@seller.example>\r\n" + headers +
           kMultipartHeaders + "\r\n" + PdfAttachmentBody(ImageOnlyPdf(640, 480) + std::string(3000, 'x'));
}

TEST(HoneypotHiveTest, FeedbackMailTeachesItsAttachedMessagesButNoBodyKey)
{
    TempFolder temp;
    CHoneypotHive hive;
    // With a threshold of 1 a single lesson is enough for any kind, so a missing verdict below
    // means that nothing was taught, not that the count was too low.
    hive.Init(temp.Path() + "hive", 1);
    const std::string spam = TrappedMessage("198.51.100.77", "Subject: Cheap watches for fred\r\n");
    const std::string automatic =
        TrappedMessage("198.51.100.88", "Subject: Cheap watches again\r\nAuto-Submitted: auto-replied\r\n");
    CEmail feedback;
    // The outer boundary f differs from the b used inside the attached messages, so the two levels
    // of parts cannot be confused.
    AttachRaw(feedback, "From: Fred <fred@corp.example>\r\nSubject: Fw: spam\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"f\"\r\n\r\n"
                        "--f\r\nContent-Type: text/plain\r\n\r\nSee attached\r\n"
                        "--f\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" +
                            spam + "\r\n--f\r\nContent-Type: message/rfc822\r\n\r\n" + automatic + "\r\n--f--\r\n");
    feedback.SetSender("fred@corp.example");
    int32_t counter = 5;
    EXPECT_EQ(hive.TeachAttached(feedback, true, kNow, &counter), 0);
    // Two messages are attached but the counter rises by one, as the automatic reply is passed
    // over.
    EXPECT_EQ(counter, 6);
    uint32_t key = 0;
    EXPECT_EQ(hive.CheckIP("198.51.100.77", kNow, &key), CHoneypotHive::kMatched);
    EXPECT_EQ(hive.CheckIP("198.51.100.88", kNow, &key), CHoneypotHive::kNoVerdict);
    // The feedback sender's name is taken out of the attached subject.
    EXPECT_EQ(hive.CheckSubject("Cheap watches for", "", kNow, &key), CHoneypotHive::kMatched);
    EXPECT_EQ(hive.CheckImage(kImageGif, 8, 640, 480, kNow, &key), CHoneypotHive::kMatched);
    CEmail attached;
    AttachRaw(attached, spam);
    // A zero key is no trait and would get no verdict anyway, so the next check means something
    // only if this key is not zero.
    ASSERT_NE(CHoneypotHive::BodyKey(attached), 0u);
    EXPECT_EQ(hive.CheckBodyKey(CHoneypotHive::BodyKey(attached), kNow), CHoneypotHive::kNoVerdict);

    CEmail plain;
    AttachRaw(plain, "From: Fred <fred@corp.example>\r\nSubject: Hello\r\n\r\nNo attachment\r\n");
    // Without an attached message there is nothing to learn: the answer is 1 and the counter stays
    // as it was.
    EXPECT_EQ(hive.TeachAttached(plain, true, kNow, &counter), 1);
    EXPECT_EQ(counter, 6);
}

}  // namespace
