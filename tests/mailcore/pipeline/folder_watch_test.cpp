// The folder watch: which changes of the folder make a listing due and
// which do not, the slow rescan behind the watch, the short listing period
// when no watch can be set (a missing folder, no inotify instance left) or
// the watch was lost, and the watch set again later.
#include "mailcore/pipeline/folder_watch.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The watch's clock, moved by hand: the periods pass only when a test says so.
time_t watchNow = 1000000;

time_t WatchClock()
{
    return watchNow;
}

void WriteWatchedFile(const std::string& path, const std::string& text = "x")
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

using ToldNames = std::vector<std::string>;

// The names the watch told, taken.
ToldNames TakeToldNames(CFolderWatch& watch)
{
    ToldNames names;
    for (std::string name; watch.TakeArrival(name);)
        names.push_back(name);
    return names;
}

class FolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        watchNow = 1000000;
        watched = folder.Path() + "in";
        outside = folder.Path() + "outside";
        fs::create_directory(watched);
        fs::create_directory(outside);
    }

    TempFolder folder{TempFolder::MemoryBase()};
    std::string watched;
    std::string outside;
};

}  // namespace

TEST_F(FolderWatchTest, ArrivalsAreNamedAndOtherChangesAreNot)
{
    CFolderWatch watch(WatchClock);
    ASSERT_TRUE(watch.Watch(watched)) << watch.Failure();
    EXPECT_TRUE(watch.Watching());
    EXPECT_GE(watch.Handle(), 0);
    // The files already there are listed once.
    EXPECT_TRUE(watch.ListingDue());
    EXPECT_FALSE(watch.ListingDue());

    WriteWatchedFile(watched + "/kept.twml");
    EXPECT_FALSE(watch.ListingDue()) << "an arrival is named, not listed";
    EXPECT_EQ(TakeToldNames(watch), ToldNames{"kept.twml"});
    struct Case {
        const char* what;
        std::function<void()> change;
        ToldNames named;
    } cases[] = {
        {"a file written and closed", [&] { WriteWatchedFile(watched + "/a.twml"); }, {"a.twml"}},
        {"a file moved in", [&] { WriteWatchedFile(outside + "/b.twml"); fs::rename(outside + "/b.twml", watched + "/b.twml"); }, {"b.twml"}},
        {"a file of another name", [&] { WriteWatchedFile(watched + "/note.txt"); }, {"note.txt"}},
        {"a temporary dot file", [&] { WriteWatchedFile(watched + "/.c.twml.tmp"); }, {}},
        {"a dot file renamed into place",
         [&] { WriteWatchedFile(watched + "/.d.tmp"); fs::rename(watched + "/.d.tmp", watched + "/d.twml"); }, {"d.twml"}},
        {"a file removed", [&] { fs::remove(watched + "/a.twml"); }, {}},
        {"a file moved out", [&] { fs::rename(watched + "/b.twml", outside + "/b.twml"); }, {}},
        {"a file only read", [&] { std::ifstream in(watched + "/kept.twml"); std::string s; in >> s; }, {}},
        {"a subfolder made", [&] { fs::create_directory(watched + "/sub"); }, {}},
        {"a file written in a subfolder", [&] { WriteWatchedFile(watched + "/sub/e.twml"); }, {}},
        {"a subfolder moved in", [&] { fs::create_directory(outside + "/f"); fs::rename(outside + "/f", watched + "/f"); }, {}},
        {"a file opened for writing and closed unwritten",
         [&] { close(open((watched + "/kept.twml").c_str(), O_WRONLY)); }, {"kept.twml"}},
        {"files written, in the order they arrived, a name told twice once",
         [&] {
             for (const char* name : {"z.twml", "y.twml", "z.twml", "x.twml"})
                 WriteWatchedFile(watched + "/" + name);
         },
         {"z.twml", "y.twml", "x.twml"}},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_FALSE(watch.ListingDue()) << c.what;
        EXPECT_EQ(watch.Pending(), !c.named.empty()) << c.what;
        EXPECT_EQ(TakeToldNames(watch), c.named) << c.what;
        EXPECT_FALSE(watch.Pending()) << c.what;
    }

    // Many arrivals at once, more than one read of the queue holds, are
    // named each once, in order.
    ToldNames many;
    for (int i = 0; i < 600; ++i) {
        many.push_back("many" + std::to_string(i) + ".twml");
        WriteWatchedFile(watched + "/" + many.back());
    }
    EXPECT_TRUE(watch.Drain());
    EXPECT_TRUE(watch.Pending());
    EXPECT_FALSE(watch.Drain());
    EXPECT_FALSE(watch.ListingDue());
    EXPECT_EQ(TakeToldNames(watch), many);

    // Names forgotten when a listing begins are not told again.
    WriteWatchedFile(watched + "/listed.twml");
    EXPECT_TRUE(watch.Drain());
    watch.ForgetArrivals();
    EXPECT_FALSE(watch.Pending());
    EXPECT_TRUE(TakeToldNames(watch).empty());
}

// Once a loop waits on the handle, the loop drains it when it turns readable
// and a look at the folder reads nothing itself (a read per look cost a
// system call on every pass of the main loop).
TEST_F(FolderWatchTest, ALoopServingTheHandleTakesTheEvents)
{
    CFolderWatch watch(WatchClock);
    ASSERT_TRUE(watch.Watch(watched)) << watch.Failure();
    EXPECT_TRUE(watch.ListingDue());
    ASSERT_EQ(watch.Handle(), watch.WaitHandle());
    WriteWatchedFile(watched + "/served.twml");
    EXPECT_FALSE(watch.ListingDue());
    EXPECT_TRUE(TakeToldNames(watch).empty()) << "the look read the handle the loop serves";
    EXPECT_EQ(1, watch.OnHandleReady());
    EXPECT_EQ(TakeToldNames(watch), ToldNames{"served.twml"});
    EXPECT_EQ(0, watch.OnHandleReady());
}

TEST_F(FolderWatchTest, TheSlowRescanStandsBehindTheWatch)
{
    CFolderWatch watch(WatchClock);
    ASSERT_TRUE(watch.Watch(watched));
    EXPECT_TRUE(watch.ListingDue());
    watchNow += CFolderWatch::kRescanSeconds - 1;
    EXPECT_FALSE(watch.ListingDue());
    watchNow += 1;
    EXPECT_TRUE(watch.ListingDue());
    EXPECT_FALSE(watch.ListingDue());
    // Arrivals are named and leave the period as it runs; a clock set back
    // lists at once.
    watchNow += 10;
    WriteWatchedFile(watched + "/a.twml");
    EXPECT_FALSE(watch.ListingDue());
    EXPECT_EQ(TakeToldNames(watch), ToldNames{"a.twml"});
    watchNow += CFolderWatch::kRescanSeconds - 10;
    EXPECT_TRUE(watch.ListingDue());
    watchNow -= 3600;
    EXPECT_TRUE(watch.ListingDue());
    // Remind lists at once.
    watch.Remind();
    EXPECT_TRUE(watch.ListingDue());
    EXPECT_FALSE(watch.ListingDue());
}

// More events than the kernel queues for the instance while nobody reads
// them (a loop held up) overflow its queue: the names told cannot be
// trusted to be whole, so they are dropped and the folder listed. Names
// told and drained but not taken, more than the kernel's bound, are
// treated the same.
TEST_F(FolderWatchTest, AnOverflowedQueueDropsTheNamesAndMakesAListingDue)
{
    CFolderWatch watch(WatchClock);
    ASSERT_TRUE(watch.Watch(watched));
    EXPECT_TRUE(watch.ListingDue());
    const size_t limit = watch.ArrivalLimit();
    if (limit > 200000)
        GTEST_SKIP() << "the kernel queues " << limit << " events an instance";

    // Two files written in turn: the kernel merges an event only with the
    // one queued last, so each close is one event.
    const std::string names[] = {watched + "/one.twml", watched + "/two.twml"};
    for (size_t i = 0; i < limit + 8; ++i)
        close(open(names[i % 2].c_str(), O_WRONLY | O_CREAT, 0600));
    EXPECT_TRUE(watch.Drain());
    EXPECT_TRUE(watch.Pending());
    EXPECT_TRUE(TakeToldNames(watch).empty()) << "names told before the overflow are not whole";
    EXPECT_TRUE(watch.ListingDue());
    EXPECT_FALSE(watch.ListingDue());
    // After the listing arrivals are named again.
    WriteWatchedFile(watched + "/after.twml");
    EXPECT_FALSE(watch.ListingDue());
    EXPECT_EQ(TakeToldNames(watch), ToldNames{"after.twml"});

    // Drained as they come but never taken, past the bound.
    for (size_t i = 0; i <= limit; ++i) {
        const std::string name = watched + "/held" + std::to_string(i);
        close(open(name.c_str(), O_WRONLY | O_CREAT, 0600));
        if (i % 1000 == 999)
            watch.Drain();
    }
    watch.Drain();
    EXPECT_TRUE(TakeToldNames(watch).empty());
    EXPECT_TRUE(watch.ListingDue());
}

TEST_F(FolderWatchTest, AMissingFolderIsListedOnTheShortPeriodUntilItCanBeWatched)
{
    CFolderWatch watch(WatchClock);
    const std::string missing = folder.Path() + "later";
    EXPECT_FALSE(watch.Watch(missing));
    EXPECT_FALSE(watch.Watching());
    EXPECT_FALSE(watch.Failure().empty());
    EXPECT_EQ(watch.Folder(), missing);
    EXPECT_TRUE(watch.ListingDue());
    EXPECT_FALSE(watch.ListingDue());
    watchNow += CFolderWatch::kFallbackSeconds;
    EXPECT_TRUE(watch.ListingDue());
    EXPECT_FALSE(watch.ListingDue());

    // Made now, the folder is watched from the next slow period on.
    fs::create_directory(missing);
    watchNow += CFolderWatch::kRescanSeconds;
    EXPECT_TRUE(watch.ListingDue());
    EXPECT_TRUE(watch.Watching()) << watch.Failure();
    EXPECT_TRUE(watch.Failure().empty());
    watchNow += CFolderWatch::kFallbackSeconds;
    EXPECT_FALSE(watch.ListingDue());
    WriteWatchedFile(missing + "/a.twml");
    EXPECT_FALSE(watch.ListingDue());
    EXPECT_EQ(TakeToldNames(watch), ToldNames{"a.twml"});
}

TEST_F(FolderWatchTest, AFolderRemovedOrMovedAwayLosesTheWatchAndIsListedOnTheShortPeriod)
{
    for (const bool remove : {true, false}) {
        CFolderWatch watch(WatchClock);
        ASSERT_TRUE(watch.Watch(watched));
        EXPECT_TRUE(watch.ListingDue());
        if (remove)
            fs::remove(watched);
        else
            fs::rename(watched, outside + "/moved");
        EXPECT_TRUE(watch.ListingDue()) << remove;
        EXPECT_FALSE(watch.Watching()) << remove;
        EXPECT_EQ(watch.Failure(), "the folder was removed or moved");
        EXPECT_FALSE(watch.ListingDue());
        watchNow += CFolderWatch::kFallbackSeconds;
        EXPECT_TRUE(watch.ListingDue());

        // A new folder under the name is watched once the slow period passed.
        fs::create_directory(watched);
        watchNow += CFolderWatch::kRescanSeconds;
        EXPECT_TRUE(watch.ListingDue());
        EXPECT_TRUE(watch.Watching());
        watchNow += CFolderWatch::kFallbackSeconds;
        EXPECT_FALSE(watch.ListingDue());
        WriteWatchedFile(watched + "/new.twml");
        EXPECT_FALSE(watch.ListingDue());
        EXPECT_EQ(TakeToldNames(watch), ToldNames{"new.twml"});
        fs::remove_all(outside + "/moved");
    }
}

TEST_F(FolderWatchTest, WatchingAnotherFolderLeavesTheFirstOne)
{
    CFolderWatch watch(WatchClock);
    ASSERT_TRUE(watch.Watch(watched));
    const int handle = watch.Handle();
    WriteWatchedFile(watched + "/before.twml");
    EXPECT_TRUE(watch.Drain());
    ASSERT_TRUE(watch.Watch(outside));
    EXPECT_EQ(watch.Handle(), handle);
    EXPECT_TRUE(TakeToldNames(watch).empty()) << "a name of the folder watched before";
    EXPECT_TRUE(watch.ListingDue());
    WriteWatchedFile(watched + "/a.twml");
    WriteWatchedFile(outside + "/b.twml");
    EXPECT_FALSE(watch.ListingDue());
    EXPECT_EQ(TakeToldNames(watch), ToldNames{"b.twml"});
}

// With no descriptor left for an inotify instance the watch cannot be set:
// the folder is listed on the short period. In a child, whose descriptor
// limit can be lowered without touching the test program.
TEST_F(FolderWatchTest, NoInotifyInstanceLeftFallsBackToTheShortPeriod)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int lowest = dup(0);
        close(lowest);
        rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(10);
        CFolderWatch watch(WatchClock);
        if (watch.Watch(watched) || watch.Watching() || watch.Handle() != -1)
            _exit(11);
        if (watch.Failure().find("Too many open files") == std::string::npos)
            _exit(12);
        if (!watch.ListingDue() || watch.ListingDue())
            _exit(13);
        watchNow += CFolderWatch::kFallbackSeconds;
        if (!watch.ListingDue())
            _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
