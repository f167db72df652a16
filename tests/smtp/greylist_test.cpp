// The greylist's decisions: what each attempt of a triplet gets over time,
// the schedule, the address octets that count, and the merges of the
// recent list.
#include "greylist_fixture.h"

#include <filesystem>
#include <vector>

namespace greylist_test {

// What one attempt is and what it should get.
struct Attempt {
    int64_t advance;  // seconds after the attempt before
    const char* ip;
    const char* sender;  // null: none
    const char* recipient;
    int result;
    // In these tables a pass leaves attempts as it was; it raises passes instead, but only for a
    // triplet that has a sender.
    int attempts;  // of the triplet's entry afterwards
    int passes;
};

// Plays one story, moving the shared clock before each check. The expected counts leave no room
// for Lookup itself to count as an attempt. A missing entry ends only this story, since ASSERT_NE
// returns from the helper and the caller goes on.
void RunAttempts(CGreylist& list, const std::vector<Attempt>& attempts, const char* name)
{
    int step = 0;
    for (const Attempt& a : attempts) {
        ++step;
        SCOPED_TRACE(std::string(name) + " step " + std::to_string(step));
        testNow += a.advance;
        EXPECT_EQ(list.Check(a.ip, a.sender, a.recipient), a.result);
        const CGreylistEntry* entry = list.Lookup(a.ip, a.sender, a.recipient);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->attempts, a.attempts);
        EXPECT_EQ(entry->passes, a.passes);
    }
}

// Follows triplets through waiting, passing and expiry with the fixture's 1800, 3110400 and 18000
// seconds. A limit counts only once exceeded: at age 1800 a triplet is still deferred and at 1801
// it passes, while an unpassed entry 18001 seconds old starts over.
TEST_F(Greylisting, AttemptsOfATripletOverTime)
{
    struct Story {
        const char* name;
        std::vector<Attempt> attempts;
    };
    // In the last story the second pass comes exactly 3110400 seconds after the entry's start, so
    // the entry is still good. That pass puts the reference 1801 seconds before itself; 3108600
    // seconds later the age is 3110401, one past the lifetime, and the triplet is deferred. In the
    // story without an address, null and a text that is no address reach the same entry.
    const Story stories[] = {
        {"with sender",
         {{0, "192.0.2.1", "s@a.test", "r@b.test", kGreylistDefer, 1, 0},
          {100, "192.0.2.1", "s@a.test", "r@b.test", kGreylistDefer, 2, 0},
          // Exactly the delay after the first attempt: still deferred.
          {1700, "192.0.2.1", "s@a.test", "r@b.test", kGreylistDefer, 3, 0},
          {1, "192.0.2.1", "s@a.test", "r@b.test", kGreylistPass, 3, 1},
          // Every later attempt passes at once, in any case of the texts.
          {1, "192.0.2.1", "S@A.Test", "R@b.TEST", kGreylistPass, 3, 2},
          {86400, "192.0.2.1", "s@a.test", "r@b.test", kGreylistPass, 3, 3}}},
        {"without sender: passes once",
         {{0, "192.0.2.2", nullptr, "r@b.test", kGreylistDefer, 1, 0},
          {1801, "192.0.2.2", nullptr, "r@b.test", kGreylistPass, 1, 0},
          {1, "192.0.2.2", nullptr, "r@b.test", kGreylistDefer, 2, 0},
          {1801, "192.0.2.2", nullptr, "r@b.test", kGreylistPass, 2, 0},
          {5, "192.0.2.2", nullptr, "r@b.test", kGreylistDefer, 3, 0}}},
        {"empty sender: passes once",
         {{0, "192.0.2.3", "", "r@b.test", kGreylistDefer, 1, 0},
          {1801, "192.0.2.3", "", "r@b.test", kGreylistPass, 1, 0},
          {1, "192.0.2.3", "", "r@b.test", kGreylistDefer, 2, 0}}},
        {"no address",
         {{0, nullptr, "s@a.test", "r@b.test", kGreylistDefer, 1, 0},
          {1801, "not an address", "s@a.test", "r@b.test", kGreylistPass, 1, 1}}},
        {"unpassed entry expires: starts over",
         {{0, "192.0.2.4", "s@a.test", "r@b.test", kGreylistDefer, 1, 0},
          {18001, "192.0.2.4", "s@a.test", "r@b.test", kGreylistDefer, 2, 0},
          {1800, "192.0.2.4", "s@a.test", "r@b.test", kGreylistDefer, 3, 0},
          {1, "192.0.2.4", "s@a.test", "r@b.test", kGreylistPass, 3, 1}}},
        {"passed entry expires after the passed lifetime",
         {{0, "192.0.2.5", "s@a.test", "r@b.test", kGreylistDefer, 1, 0},
          {1801, "192.0.2.5", "s@a.test", "r@b.test", kGreylistPass, 1, 1},
          // The reference time is now minus the delay minus 1.
          {3110400 - 1801, "192.0.2.5", "s@a.test", "r@b.test", kGreylistPass, 1, 2},
          {3110400 - 1800, "192.0.2.5", "s@a.test", "r@b.test", kGreylistDefer, 2, 2},
          {1801, "192.0.2.5", "s@a.test", "r@b.test", kGreylistPass, 2, 3}}},
    };
    // The stories share one list and one running clock, so each needs an address of its own to
    // start with fresh counts.
    for (const Story& story : stories)
        RunAttempts(*list, story.attempts, story.name);
}

// An unpassed entry past its lifetime is used again with its time set to the present check. If the
// old time stayed, the entry would still be out of date at the next try, which would be deferred
// as well.
TEST_F(Greylisting, ExpiredEntryRestartsAtNow)
{
    ASSERT_EQ(list->Check("192.0.2.1", "s@a.test", "r@b.test"), kGreylistDefer);
    testNow += 18001;
    ASSERT_EQ(list->Check("192.0.2.1", "s@a.test", "r@b.test"), kGreylistDefer);
    EXPECT_EQ(list->Lookup("192.0.2.1", "s@a.test", "r@b.test")->time, testNow);
}

// Each text of the triplet tells triplets apart; a missing sender is not
// the empty one.
TEST_F(Greylisting, TripletsAreToldApartByEachPart)
{
    // Only this triplet has waited when the table runs, so only its exact match can pass; the
    // others are first seen now.
    ASSERT_EQ(list->Check("192.0.2.1", "s@a.test", "r@b.test"), kGreylistDefer);
    testNow += 1801;
    const struct {
        const char* ip;
        const char* sender;
        const char* recipient;
        int result;
    } cases[] = {
        {"192.0.2.1", "s@a.test", "r@b.test", kGreylistPass},
        {"192.0.2.2", "s@a.test", "r@b.test", kGreylistDefer},
        {"192.0.2.1", "t@a.test", "r@b.test", kGreylistDefer},
        {"192.0.2.1", "s@a.test", "q@b.test", kGreylistDefer},
        {"192.0.2.1", nullptr, "r@b.test", kGreylistDefer},
        {"192.0.2.1", "", "r@b.test", kGreylistDefer},
        {"192.0.2.1", "", "r@b.test", kGreylistDefer},
        {nullptr, nullptr, "r@b.test", kGreylistDefer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list->Check(c.ip, c.sender, c.recipient), c.result)
            << (c.ip ? c.ip : "-") << " " << (c.sender ? c.sender : "(none)") << " " << c.recipient;
    // One entry from the start plus six new ones: the first row finds its entry, and the second
    // empty-sender row finds the one just made.
    EXPECT_EQ(list->MainCount() + list->RecentCount(), 7);
}

TEST_F(Greylisting, LeadingOctetsIdentifyTheClient)
{
    const struct {
        int32_t octets;
        const char* second;
        int result;
    } cases[] = {
        {4, "192.0.2.77", kGreylistDefer}, {3, "192.0.2.77", kGreylistPass}, {3, "192.0.3.1", kGreylistDefer},
        {2, "192.0.3.1", kGreylistPass},   {2, "192.1.2.1", kGreylistDefer}, {1, "192.1.2.1", kGreylistPass},
        {1, "193.0.2.1", kGreylistDefer},  {7, "192.0.2.77", kGreylistDefer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.octets) + " " + c.second);
        testNow = kTuesday22;
        std::filesystem::remove(path);
        list = Make(c.octets);
        ASSERT_EQ(list->Check("192.0.2.1", "s@a.test", "r@b.test"), kGreylistDefer);
        testNow += 1801;
        EXPECT_EQ(list->Check(c.second, "s@a.test", "r@b.test"), c.result);
    }
}

// Entries made under one mask are found under the next.
TEST_F(Greylisting, ChangedOctetsKeyTheEntriesAgain)
{
    ASSERT_EQ(list->Check("192.0.2.1", "s@a.test", "r@b.test"), kGreylistDefer);
    // Enough triplets to push the recent list into the main one at least once, as the assertions
    // below confirm. Both lists need entries before Configure, or the change of keys would be
    // tested in one of them only.
    for (int i = 0; i < 800; ++i)
        list->Check("198.51.100.1", "s@a.test", ("r" + std::to_string(i) + "@b.test").c_str());
    ASSERT_EQ(list->Check("203.0.113.9", "t@a.test", "r@b.test"), kGreylistDefer);  // stays recent
    ASSERT_GT(list->MainCount(), 0);
    ASSERT_GT(list->RecentCount(), 0);
    CSZList* hours = AllHours();
    ASSERT_EQ(list->Configure(1800, 3110400, 18000, 3, &hours), kGreylistOk);
    testNow += 1801;
    EXPECT_EQ(list->Check("192.0.2.200", "s@a.test", "r@b.test"), kGreylistPass);
    EXPECT_EQ(list->Check("203.0.113.1", "t@a.test", "r@b.test"), kGreylistPass);
    EXPECT_EQ(list->Check("198.51.100.3", "s@a.test", "r799@b.test"), kGreylistPass);
    // 1 + 800 + 1 entries as before: the three passes found old entries and added none.
    EXPECT_EQ(list->MainCount() + list->RecentCount(), 802);
}

// Outside the scheduled hours Check stores nothing. An item covers its whole hour: with tue22,
// offsets 0 and 3599 are deferred, -1 and 3600 are not. Items that name no hour, such as bad and
// Tue24, do not spoil the others in the list.
TEST_F(Greylisting, OnlyScheduledHoursAreGreylisted)
{
    const struct {
        const char* zone;
        std::vector<const char*> items;
        std::vector<std::pair<int64_t, int>> checks;  // seconds after Tuesday 22:00 UTC, result
    } cases[] = {
        {"UTC", {}, {{0, kGreylistNotScheduled}, {86400, kGreylistNotScheduled}}},
        {"UTC",
         {"tue22"},
         {{-1, kGreylistNotScheduled},
          {0, kGreylistDefer},
          {3599, kGreylistDefer},
          {3600, kGreylistNotScheduled},
          {3599, kGreylistDefer},
          {7 * 86400, kGreylistDefer},
          {86400, kGreylistNotScheduled}}},
        {"UTC", {"Wed0", "bad", "Tue24", "Sat5"}, {{0, kGreylistNotScheduled}, {7200, kGreylistDefer}}},
        // The hours are local ones: 22:00 UTC is 03:30 on Wednesday in Kolkata.
        {"Asia/Kolkata",
         {"Wed3"},
         {{0, kGreylistDefer}, {1799, kGreylistDefer}, {1800, kGreylistNotScheduled}, {-1801, kGreylistNotScheduled}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone + std::string(" ") + std::to_string(c.items.size()));
        ScopedZone::Use(c.zone);
        CGreylist scheduled;
        scheduled.SetPath(path.c_str());
        scheduled.SetClock(TestNow);
        CSZList* items = Items({});
        for (const char* item : c.items)
            items->AddCopy(item);
        ASSERT_EQ(scheduled.Configure(1800, 3110400, 18000, 4, &items), kGreylistOk);
        int n = 0;
        for (const auto& [offset, result] : c.checks) {
            // Offsets count from Tuesday 22:00, not from the check before, so the clock may also
            // go back within a row.
            testNow = kTuesday22 + offset;
            // A new recipient each time: a scheduled check adds it.
            const std::string recipient = "r" + std::to_string(n++) + "@b.test";
            const int32_t before = scheduled.MainCount() + scheduled.RecentCount();
            EXPECT_EQ(scheduled.Check("192.0.2.1", "s@a.test", recipient.c_str()), result) << offset;
            EXPECT_EQ(scheduled.MainCount() + scheduled.RecentCount(), before + (result == kGreylistDefer ? 1 : 0));
        }
        EXPECT_EQ(scheduled.IsDirty(), scheduled.MainCount() + scheduled.RecentCount() > 0);
    }
}

// Many triplets in random order: every one is found again, through the
// recent list's merges into the main list.
TEST_F(Greylisting, ManyTripletsAreAllFoundAgain)
{
    std::vector<std::string> recipients;
    // The fixed seed gives the same order on each run, and unsigned arithmetic may wrap. The index
    // after the dash keeps recipients distinct even where seed % 100000 repeats, so exactly 2600
    // entries are due.
    unsigned seed = 12345;
    for (int i = 0; i < 2600; ++i) {
        seed = seed * 1103515245 + 12345;
        recipients.push_back("u" + std::to_string(seed % 100000) + "-" + std::to_string(i) + "@b.test");
    }
    for (const std::string& r : recipients)
        ASSERT_EQ(list->Check("192.0.2.1", "s@a.test", r.c_str()), kGreylistDefer);
    EXPECT_LE(list->RecentCount(), CGreylist::kRecentLimit);
    EXPECT_EQ(list->MainCount() + list->RecentCount(), 2600);
    testNow += 1801;
    for (const std::string& r : recipients)
        ASSERT_EQ(list->Check("192.0.2.1", "s@a.test", r.c_str()), kGreylistPass) << r;
}

TEST_F(Greylisting, MemoryUsageCountsEveryEntry)
{
    const int64_t empty = list->GetMemoryUsage();
    list->Check("192.0.2.1", "abc", "de");
    // The entry, and the probe that now holds the same texts.
    EXPECT_EQ(list->GetMemoryUsage(), empty + 30 + 5 + 5);
    // Numbering from 1000 keeps each recipient at five characters, so an entry without a sender
    // takes 30 + 5 = 35. The final 5 in the sum is the probe, which holds only the latest texts.
    for (int i = 0; i < 1000; ++i)
        list->Check("192.0.2.1", nullptr, ("r" + std::to_string(1000 + i)).c_str());
    EXPECT_EQ(list->GetMemoryUsage(), empty + 35 + 1000 * 35 + 5);
}

}  // namespace greylist_test
