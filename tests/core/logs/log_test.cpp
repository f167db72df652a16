/*
 * Checks what a log writes to its file and what it reads back. A typical test makes a CLog in a
 * temporary folder, gives it a clock that moves only when the test moves it, writes lines and
 * compares the file's bytes. That clock also decides when buffered lines are flushed, so a test
 * that needs its text on disk advances it, writes a Critical line or calls Flush(1). Later tests
 * cover rotation, files that fail or vanish, filtered reading, threads, and settings taken from
 * the shipped descriptor.
 */
#include "platform/thread.h"
#include "tests/support/foundation/scoped_zone.h"
#include "tests/support/temp_folder.h"
#include "core/config/config.h"
#include "core/logs/locked_log.h"
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 13 December 2026 16:48:35 UTC.
constexpr time_t kStart = 1797180515;
// Shared by the logs that use DrivenClock and advanced by hand. The fixture's constructor sets it
// back to kStart, so no test inherits the time another one left behind.
time_t clockNow = kStart;
time_t DrivenClock()
{
    return clockNow;
}

// A log file below a fresh folder, read through a driven clock in UTC.
class LogTest : public ::testing::Test {
protected:
    // This happens in the constructor and not in SetUp, so LogConfigTest can override SetUp
    // without calling a base version and still starts at kStart in UTC.
    LogTest() : zone("UTC0") { clockNow = kStart; }

    // The 1 passed as second argument makes the log take its name as a path, to which ".log" is
    // added. startEnd asks for lines at the log's start and end, typeNames for the type's name
    // after the date. The clock is replaced only after construction, so whatever the constructor
    // dates carries the real time.
    std::unique_ptr<CLog> MakeLog(const char* name = "test", int startEnd = 0, int typeNames = 1)
    {
        std::unique_ptr<CLog> log(new CLog(folder.Path(name).c_str(), 1, startEnd, typeNames));
        log->SetClock(DrivenClock);
        return log;
    }
    std::string Read(const char* name = "test.log") const { return folder.Read(name); }

    ScopedZone zone;
    TempFolder folder;
};

// Takes over a string that came from malloc, as GetLog returns it, and frees it after copying.
// Null becomes "<null>", so a comparison fails with readable text instead of crashing; freeing
// null does nothing.
std::string Owned(char* text)
{
    std::string copy = text ? text : "<null>";
    std::free(text);
    return copy;
}

TEST_F(LogTest, LinesCarryDateTypeNameAndLineEnd)
{
    auto log = MakeLog();
    log->Write(kLogError, kLogGeneral, "disk full");
    log->Printf(kLogMessage, kLogGeneral, "%d messages from %s", 3, "relay");
    // A null text, or a null format on the next line, still gives a complete line with date, type
    // name and line end, only with nothing after the type name.
    log->Write(kLogConfig, kLogGeneral, nullptr);
    log->Printf(kLogService, kLogGeneral, nullptr);
    log->PrintfStr(kLogWarning, kLogGeneral, "value [%s]", CStr("x"));
    log->Flush(1);
    EXPECT_EQ(Read(),
              "13/12/2026 16:48:35 +0000 Error: disk full\r\n"
              "13/12/2026 16:48:35 +0000 Message: 3 messages from relay\r\n"
              "13/12/2026 16:48:35 +0000 Config: \r\n"
              "13/12/2026 16:48:35 +0000 Service: \r\n"
              "13/12/2026 16:48:35 +0000 Warning: value [x]\r\n");

    auto plain = MakeLog("plain", 0, 0);
    plain->Write(kLogError, kLogGeneral, "no type name");
    plain->Flush(1);
    EXPECT_EQ(Read("plain.log"), "13/12/2026 16:48:35 +0000 no type name\r\n");
}

TEST_F(LogTest, EscapedControlBytesNeverStartALineOfTheirOwn)
{
    // A client's text with a bare LF, CR, tab and other control bytes, as
    // a written text and as a formatted value, in a locked log too; a log
    // without the switch writes the bytes as they are.
    const char* forged = "HELO x\nX-Injected: yes\r\x01\x1f\tz\x7f";
    // LF, CR and tab get their short names, and other control bytes become \x with two upper-case
    // hex digits, so 0x1f turns into \x1F. The byte 0x7f passes unchanged. The CR LF that the log
    // adds itself is not escaped, as the expected lines below show.
    const char* escaped = "HELO x\\nX-Injected: yes\\r\\x01\\x1F\\tz\x7f";
    auto log = MakeLog();
    log->SetEscapeControls(true);
    log->Write(kLogMessage, kLogGeneral, forged);
    log->Printf(kLogMessage, kLogGeneral, "from %s: %s", "198.18.0.5", forged);
    log->Flush(1);
    auto locked = std::make_unique<CLockedLog>(folder.Path("locked").c_str(), 1, 0);
    locked->SetClock(DrivenClock);
    locked->SetEscapeControls(true);
    locked->Write(kLogMessage, kLogGeneral, forged);
    locked->Printf(kLogMessage, kLogGeneral, "[%s]", forged);
    locked->Flush(1);
    auto plain = MakeLog("plain");
    plain->Write(kLogMessage, kLogGeneral, "a\nb");
    plain->Flush(1);
    const std::string prefix = "13/12/2026 16:48:35 +0000 Message: ";
    EXPECT_EQ(Read(), prefix + escaped + "\r\n" + prefix + "from 198.18.0.5: " + escaped + "\r\n");
    EXPECT_EQ(Read("locked.log"), prefix + escaped + "\r\n" + prefix + "[" + escaped + "]\r\n");
    EXPECT_EQ(Read("plain.log"), prefix + "a\nb\r\n");
}

TEST_F(LogTest, LevelAndTypeFilterLetCriticalLinesThrough)
{
    struct Case {
        int logLevel;
        uint32_t mask;
        int type;
        int level;
        bool written;
    } cases[] = {
        {kLogFull, 0xFFFF, kLogMessage, kLogFull, true},
        {kLogFull, 0xFFFF, kLogMessage, kLogDebug, false},
        {kLogGeneral, 0xFFFF, kLogError, kLogVerbose, false},
        {kLogFull, 1u << kLogError, kLogMessage, kLogGeneral, false},
        {kLogFull, 1u << kLogError, kLogError, kLogGeneral, true},
        {kLogOff, 0xFFFF, kLogError, kLogGeneral, false},
        {kLogOff, 0, kLogMessage, kLogCritical, true},
        {kLogCritical, 0, kLogConfig, kLogCritical, true},
    };
    // Passes has to agree with what Write does, so both are checked for each case. A line needs a
    // level within the log's level and its type's bit set in the mask; a Critical line needs
    // neither, which is why it is written even with the level Off and a mask of 0.
    for (const Case& c : cases) {
        auto log = MakeLog();
        log->SetLevel(c.logLevel);
        log->SetTypeMask(c.mask);
        EXPECT_EQ(log->Passes(c.type, c.level), c.written);
        log->Write(c.type, c.level, "line");
        log->Flush(1);
        EXPECT_EQ(Read().find("line") != std::string::npos, c.written)
            << "level " << c.logLevel << " mask " << c.mask << " type " << c.type << " line level " << c.level;
        log.reset();
        // The next case must start without a file, and the log is closed first so that it no
        // longer holds this one open. Removing a file that a filtered line never created is no
        // error.
        std::filesystem::remove(folder.Path("test.log"));
    }
}

TEST_F(LogTest, DefaultsFlushOnNextSecondOnFullKilobyteAndOnCriticalLines)
{
    auto log = MakeLog();
    log->Write(kLogMessage, kLogGeneral, "same second");
    EXPECT_EQ(Read(), "") << "a line of the flush's own second waits";

    clockNow++;
    log->Write(kLogMessage, kLogGeneral, "next second");
    EXPECT_NE(Read().find("same second"), std::string::npos);
    EXPECT_NE(Read().find("next second"), std::string::npos);

    // Still in that second: lines wait until the buffer holds a kilobyte.
    std::string long_line(600, 'x');
    log->Write(kLogMessage, kLogGeneral, long_line.c_str());
    // Taken after the first long line to show that this line is still waiting. Each line is 26
    // bytes of date, 9 of type name, 600 of text and 2 of line end, 637 in all. Two make 1274,
    // past a kilobyte, and both arrive together; had the first been written already, the growth
    // would be only 637 and the check for more than 1200 would fail.
    size_t before = Read().size();
    log->Write(kLogMessage, kLogGeneral, long_line.c_str());
    EXPECT_GT(Read().size(), before + 1200);

    // A Critical line reaches the disk at once, even with the level Off.
    log->SetLevel(kLogOff);
    log->Write(kLogError, kLogCritical, "critical");
    EXPECT_NE(Read().find("critical"), std::string::npos);
    log->Printf(kLogError, kLogCritical, "formatted %s", "critical");
    EXPECT_NE(Read().find("formatted critical"), std::string::npos);

    // A filtered-out Write still flushes once the period has passed.
    log->SetLevel(kLogFull);
    log->Write(kLogMessage, kLogGeneral, "buffered");
    EXPECT_EQ(Read().find("buffered"), std::string::npos);
    clockNow++;
    log->Write(kLogMessage, kLogDebug, "dropped");
    EXPECT_NE(Read().find("buffered"), std::string::npos);
    EXPECT_EQ(Read().find("dropped"), std::string::npos);
}

TEST_F(LogTest, FlushSizeAndPeriodHoldLinesBack)
{
    auto log = MakeLog();
    log->SetFlushSizeKB(2);
    log->SetFlushPeriod(10);
    // Each line is 531 bytes: five hold 2 KB (integer kilobytes), six 3 KB.
    std::string line(500, 'y');
    for (int i = 0; i < 4; i++)
        log->Write(kLogMessage, kLogGeneral, line.c_str());
    // Exactly 10 seconds is not yet more than the period, and the buffer still counts as 2 whole
    // kilobytes, which is not more than the flush size. Both limits have to be exceeded, not just
    // reached, before they release the buffer.
    clockNow += 10;
    log->Write(kLogMessage, kLogGeneral, line.c_str());
    EXPECT_EQ(Read(), "") << "2 KB and not more than 10 seconds";
    log->Write(kLogMessage, kLogGeneral, line.c_str());
    // The sixth line takes the buffer to 3 whole kilobytes, above the set 2, so the size alone
    // releases it although the period has not passed.
    EXPECT_GT(Read().size(), 3072u);
    // The last flush was at second 10, so this makes 11 seconds since then, one more than the
    // period, and a single short line is enough to be written.
    clockNow += 11;
    log->Write(kLogMessage, kLogGeneral, "late");
    EXPECT_NE(Read().find("late"), std::string::npos);
}

TEST_F(LogTest, StartAndEndLinesOnlyForALogThatWasUsed)
{
    {
        auto unused = MakeLog("unused", 1);
    }
    // With start and end lines switched on but nothing written, the log must not create a file
    // just to hold those two lines.
    EXPECT_FALSE(folder.Exists("unused.log"));

    auto log = MakeLog("used", 1);
    log->Write(kLogMessage, kLogGeneral, "hello");
    clockNow++;
    log.reset();
    // The start line is dated when the log is made, before the test's clock.
    std::string name = folder.Path("used");
    // The first 26 characters are the start line's date, which comes from the real clock and
    // cannot be compared. Start and end lines carry the log's name without ".log" and have no type
    // name.
    EXPECT_EQ(Read("used.log").substr(26), name + " Log started.\r\n" +
                                               "13/12/2026 16:48:35 +0000 Message: hello\r\n" +
                                               "13/12/2026 16:48:36 +0000 " + name + " Log ended.\r\n");
}

TEST(LogDate, MonthFirstWhenTheZoneLiesThreeToNineHoursWest)
{
    // 13 December 2026 16:48:35 local time in each zone.
    struct Case {
        // A POSIX zone string counts hours west as positive, so "EST5" goes with a bias of 300
        // minutes and the offset -0500. The limits are inclusive: 180 and 540 minutes put the
        // month first, 179 and 541 the day.
        const char* zone;
        int biasMinutes;
        const char* expected;
    } cases[] = {
        {"EST5", 300, "12/13/2026 16:48:35 -0500 "},
        {"<-03>3", 180, "12/13/2026 16:48:35 -0300 "},
        {"<-09>9", 540, "12/13/2026 16:48:35 -0900 "},
        {"<-0259>2:59", 179, "13/12/2026 16:48:35 -0259 "},
        {"<-0901>9:01", 541, "13/12/2026 16:48:35 -0901 "},
        {"UTC0", 0, "13/12/2026 16:48:35 +0000 "},
        {"<+08>-8", -480, "13/12/2026 16:48:35 +0800 "},
    };
    for (const Case& c : cases) {
        ScopedZone zone(c.zone);
        // Static because a lambda without captures can still read it; it is set again for each
        // case before the log uses it.
        static time_t local;
        // Shifts the moment by the zone's bias so that the local time is the same in each case.
        // For "EST5" that is 18000 seconds later, 21:48:35 UTC, which is 16:48:35 there.
        local = kStart + c.biasMinutes * 60;
        TempFolder folder;
        CLog log(folder.Path("zone").c_str(), 1, 0, 0);
        log.SetClock([] { return local; });
        log.Write(kLogMessage, kLogGeneral, "x");
        log.Flush(1);
        EXPECT_EQ(folder.Read("zone.log"), std::string(c.expected) + "x\r\n") << c.zone;
    }
}

TEST_F(LogTest, RotationKeepsNumberedHistoryNewestFirst)
{
    auto log = MakeLog();
    log->SetMaxSizeKB(1);
    log->SetHistory(3);
    // Each flushed pair of lines is over 2 KB, above the 1 KB limit.
    char text[1200];
    for (int i = 0; i < 10; i++) {
        std::snprintf(text, sizeof text, "line %02d %s", i, std::string(1100, 'z').c_str());
        log->Write(kLogMessage, kLogGeneral, text);
        if (i % 2)
            log->Flush(1);
    }
    EXPECT_EQ(log->GetSizeCount(), 0);
    EXPECT_EQ(Read(), "");
    EXPECT_FALSE(folder.Exists("test3.log"));
    struct {
        const char* file;
        const char* first;
    } expected[] = {{"test0.log", "line 08"}, {"test1.log", "line 06"}, {"test2.log", "line 04"}};
    for (const auto& history : expected) {
        std::string content = Read(history.file);
        EXPECT_NE(content.find(history.first), std::string::npos) << history.file;
        EXPECT_EQ(content.find("line 02"), std::string::npos) << history.file;
    }

    // Under the limit nothing moves.
    log->Write(kLogMessage, kLogGeneral, "small");
    log->Flush(1);
    EXPECT_NE(Read().find("small"), std::string::npos);
    EXPECT_NE(Read("test0.log").find("line 08"), std::string::npos);
}

TEST_F(LogTest, RotationThresholdIsAboveTheMaximumKilobytes)
{
    auto log = MakeLog("edge", 0, 0);
    log->SetMaxSizeKB(1);
    // 26 bytes of date text, the text and CR LF: 2047 bytes stay, 2048 rotate.
    std::string text(2047 - 28, 'a');
    log->Write(kLogMessage, kLogGeneral, text.c_str());
    log->Flush(1);
    EXPECT_EQ(log->GetSizeCount(), 2047);
    EXPECT_FALSE(folder.Exists("edge0.log"));
    // Even the shortest line adds 26 bytes of date and 2 of line end. From 2047 bytes, which count
    // as 1 whole kilobyte, that leads past 2048 and so above the maximum of 1.
    log->Write(kLogMessage, kLogGeneral, "");
    log->Flush(1);
    EXPECT_TRUE(folder.Exists("edge0.log"));
    EXPECT_EQ(log->GetSizeCount(), 0);
}

TEST_F(LogTest, HistoryCountZeroStillKeepsHistoryZero)
{
    auto log = MakeLog();
    // With a maximum of 0, any whole kilobyte is too much: each flushed line here has 1137 bytes
    // and rotates at once. Three rotations then replace test0.log again and again, without making
    // a second history file or one with a negative number.
    log->SetMaxSizeKB(0);
    log->SetHistory(0);
    std::string text(1100, 'q');
    for (int i = 0; i < 3; i++) {
        log->Write(kLogMessage, kLogGeneral, text.c_str());
        log->Flush(1);
    }
    EXPECT_TRUE(folder.Exists("test0.log"));
    EXPECT_FALSE(folder.Exists("test1.log"));
    EXPECT_FALSE(folder.Exists("test-1.log"));
}

TEST_F(LogTest, RotationAfterAFailedMoveFillsTheFreeNumberWithoutLosingHistory)
{
    // A rotation whose final move failed leaves history 0 missing.
    folder.Write("test1.log", "one\n");
    folder.Write("test2.log", "two\n");
    auto log = MakeLog();
    log->SetMaxSizeKB(0);
    log->SetHistory(3);
    log->Write(kLogMessage, kLogGeneral, std::string(1100, 'n').c_str());
    log->Flush(1);
    // The current file moves into the free number 0, and histories 1 and 2 stay where they are.
    // Shifting them all the same would push "two" out of the three kept files for no gain.
    EXPECT_NE(Read("test0.log").find("nnnn"), std::string::npos);
    EXPECT_EQ(Read("test1.log"), "one\n");
    EXPECT_EQ(Read("test2.log"), "two\n");
}

TEST_F(LogTest, ClearEmptiesTheFileAndRestartsTheSizeCount)
{
    auto log = MakeLog();
    log->SetMaxSizeKB(1);
    log->Write(kLogMessage, kLogGeneral, std::string(900, 'c').c_str());
    log->Flush(1);
    // Still in the buffer when Clear is called, as the second has not changed. Clear has to drop
    // it too, or the next flush would bring it back into the emptied file.
    log->Write(kLogMessage, kLogGeneral, "pending");
    log->Clear();
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(log->GetSizeCount(), 0);
    log->Write(kLogMessage, kLogGeneral, std::string(900, 'd').c_str());
    log->Flush(1);
    EXPECT_FALSE(folder.Exists("test0.log")) << "a full maximum size must be written again";
    EXPECT_EQ(Read().find("pending"), std::string::npos);
    EXPECT_NE(Read().find("ddd"), std::string::npos);
}

TEST_F(LogTest, FilesLiveInTheLogsFolderUnlessTheNameIsAPath)
{
    {
        WorkingFolderScope inFolder(folder.Path());
        // A second argument of 0 makes the name a plain one that lives in ./logs. That path is
        // relative, so the log is declared after the working folder scope and ends before it.
        CLog log("smtp", 0, 0, 1);
        CStr path;
        log.BuildHistoryPath(2, path);
        EXPECT_STREQ(path.data, "./logs/smtp2.log");
        log.Write(kLogMessage, kLogCritical, "no folder yet");
        std::filesystem::create_directory("logs");
        // This write finds the folder and opens the file, and the line held back earlier goes out
        // with it.
        log.Write(kLogMessage, kLogCritical, "folder made");
    }
    std::string content = Read("logs/smtp.log");
    EXPECT_NE(content.find("no folder yet"), std::string::npos) << "kept in memory until the file opened";
    EXPECT_NE(content.find("folder made"), std::string::npos);
}

TEST_F(LogTest, AFileRemovedWhileOpenIsCreatedAgain)
{
    auto log = MakeLog();
    log->Write(kLogMessage, kLogCritical, "before");
    // On POSIX systems a removed file stays writable through its open handle, so a log that never
    // looked at the path would go on writing where nobody can read. Moving the clock to a new
    // second lets it look again.
    std::filesystem::remove(folder.Path("test.log"));
    clockNow++;
    // Forced flushes with nothing to write do not use up the second's look.
    log->Flush(1);
    log->Flush(1);
    log->Write(kLogMessage, kLogCritical, "after");
    EXPECT_EQ(Read(), "13/12/2026 16:48:36 +0000 Message: after\r\n");
}

TEST_F(LogTest, FailedWriteIsReportedOnceAndInTheNextWrittenText)
{
    // Opening /dev/full succeeds but each write fails for lack of space, which gives a write error
    // without filling a disk. Removing the link later leaves the device alone and lets a regular
    // file take its place.
    std::filesystem::create_symlink("/dev/full", folder.Path("full.log"));
    auto log = MakeLog("full");
    ::testing::internal::CaptureStderr();
    log->Write(kLogError, kLogCritical, "first lost");
    log->Write(kLogError, kLogCritical, "second lost");
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("full.log cannot be written"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("written", errors.find("written") + 1), std::string::npos) << "reported once";

    std::filesystem::remove(folder.Path("full.log"));
    log->Write(kLogError, kLogCritical, "arrives");
    std::string content = Read("full.log");
    // The loss is counted in whole lines, date and line end included: "first lost" takes 26 + 7 +
    // 10 + 2 = 45 bytes and "second lost" 46, together 91. The notice comes before the line that
    // got through.
    EXPECT_EQ(content,
              "13/12/2026 16:48:35 +0000 Error: 91 bytes of log text were lost: the log file could not be written\r\n"
              "13/12/2026 16:48:35 +0000 Error: arrives\r\n");
}

TEST_F(LogTest, UnopenableFileKeepsABoundedBufferAndCountsWhatItDropped)
{
    auto log = MakeLog("missing/test");
    // Large enough that the text kept in memory does not rotate when it is finally written: 6000
    // lines of 1037 bytes are about 6076 KB, below 8192. The checks at the end read only test.log.
    log->SetMaxSizeKB(8192);
    ::testing::internal::CaptureStderr();
    std::string line(1000, 'm');
    for (int i = 0; i < 6000; i++)
        log->Write(kLogMessage, kLogGeneral, line.c_str());
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("cannot be opened"), std::string::npos);
    EXPECT_LT(log->GetMemoryUsage(), 12 * 1024 * 1024);

    std::filesystem::create_directory(folder.Path("missing"));
    log->Write(kLogMessage, kLogCritical, "back");
    std::string content = Read("missing/test.log");
    EXPECT_NE(content.find("bytes of log text were lost"), std::string::npos);
    EXPECT_NE(content.find("back\r\n"), std::string::npos);
    // The buffer may drop text but not most of its value: about 2 MB at least must survive until
    // the folder appears, while the memory check above sets the upper bound of 12 MB.
    EXPECT_GT(content.size(), 2000000u);
}

TEST_F(LogTest, GetLogWithoutFilterReturnsTheLastLinesAfterALineFeed)
{
    folder.Write("test.log", "one\r\ntwo\r\nthree\r\n");
    auto log = MakeLog();
    // The file's first line is whole, so asking for more lines than the file
    // holds returns all of them.
    EXPECT_EQ(Owned(log->GetLog(10, nullptr)), "\none\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(Owned(log->GetLog(3, nullptr)), "\none\r\ntwo\r\nthree\r\n");
    // A count returns that many lines from the end with one line feed in front, so 2 gives "two"
    // and "three", and 0 gives the line feed alone. A negative count returns the text without the
    // leading line feed.
    EXPECT_EQ(Owned(log->GetLog(2, nullptr)), "\ntwo\r\nthree\r\n");
    EXPECT_EQ(Owned(log->GetLog(1, "")), "\nthree\r\n");
    EXPECT_EQ(Owned(log->GetLog(0, nullptr)), "\n");
    EXPECT_EQ(Owned(log->GetLog(-1, nullptr)), "one\r\ntwo\r\nthree\r\n");
    folder.Write("test.log", "no line feed");
    EXPECT_EQ(Owned(log->GetLog(5, nullptr)), "no line feed");

    auto absent = MakeLog("absent/test");
    // The folder does not exist, so there is no file to read, and the result is null and not an
    // empty string.
    EXPECT_EQ(absent->GetLog(5, nullptr), nullptr);
}

TEST_F(LogTest, GetLogFilterSearchesBackIntoHistoryFiles)
{
    folder.Write("test0.log", "a error 1\r\nok\r\nb error 2\r\nc error 3\r\n\r\nd error 4\r\n");
    folder.Write("test.log", "e error 5\r\nfine\r\nf error 6\r\n");
    auto log = MakeLog();
    // Six lines match but five are asked for, so the oldest, "a error 1" in the history file, is
    // left out. The result runs from oldest to newest across both files and has no leading line
    // feed, unlike reading without a filter.
    EXPECT_EQ(Owned(log->GetLog(5, "*error*")), "b error 2\r\nc error 3\r\nd error 4\r\ne error 5\r\nf error 6\r\n");
    // Patterns joined by " + " must all match the same line, and letter case is ignored: of the
    // error lines only one begins with "a". When nothing matches, a fixed sentence comes back
    // instead of null.
    EXPECT_EQ(Owned(log->GetLog(10, "*ERROR* + a*")), "a error 1\r\n");
    EXPECT_EQ(Owned(log->GetLog(10, "*warning*")), "No filter matches");
}

TEST_F(LogTest, GetLogFilterReadsLargeFilesInChunksWithoutCuttingLines)
{
    // About 700 KB: three chunks, with lines across every chunk boundary.
    std::string content;
    char line[64];
    for (int i = 0; i < 20000; i++) {
        std::snprintf(line, sizeof line, "entry %05d %s\r\n", i, i % 3 ? "plain text padding" : "mark");
        content += line;
    }
    folder.Write("test.log", content);
    auto log = MakeLog();
    std::string found = Owned(log->GetLog(100000, "entry *"));
    EXPECT_EQ(found, content);
    // Every third entry is a mark, and 19998 and 19995 are the last two multiples of 3 below
    // 20000, so the limit counts matching lines and not lines read.
    std::string marks = Owned(log->GetLog(2, "* mark"));
    EXPECT_EQ(marks, "entry 19995 mark\r\nentry 19998 mark\r\n");
    // The only match is the very first line, so the search has to go back through each chunk to
    // the start of the file.
    std::string first = Owned(log->GetLog(100000, "entry 00000 *"));
    EXPECT_EQ(first, "entry 00000 mark\r\n");
    // Without a filter only the last chunk is read; its first line may be cut
    // and is left out.
    std::string tail = Owned(log->GetLog(100000, nullptr));
    // Stops the test on an empty result, since tail[0] and tail.size() - 1 below need at least one
    // character. The comparison then skips the leading line feed and requires the rest to be
    // exactly the end of the file.
    ASSERT_GT(tail.size(), 1u);
    EXPECT_EQ(tail[0], '\n');
    EXPECT_EQ(content.compare(content.size() - (tail.size() - 1), tail.size() - 1, tail, 1), 0);
    EXPECT_LT(tail.size(), 262144u);
}

TEST_F(LogTest, LockedLogKeepsLinesOfManyThreadsWhole)
{
    CLockedLog log(folder.Path("shared").c_str(), 1, 0);
    std::vector<std::unique_ptr<CThread>> threads;
    for (int t = 0; t < 4; t++) {
        threads.push_back(std::make_unique<CThread>("Writer"));
        // The log is captured by reference, so the threads have to be joined before it goes out of
        // scope; t is copied because the loop changes it.
        threads.back()->StartBody([&log, t](std::stop_token) {
            for (int i = 0; i < 2000; i++)
                log.Printf(kLogMessage, kLogGeneral, "thread %d line %d end", t, i);
        });
    }
    for (std::unique_ptr<CThread>& thread : threads)
        thread->Join();
    log.Flush(1);
    std::string content = Read("shared.log");
    size_t lines = 0;
    // Counts line ends: four threads with 2000 lines each make 8000. Only shared.log is read, so
    // the count holds only while the run stays below the size at which the log rotates.
    for (size_t at = 0; (at = content.find("\r\n", at)) != std::string::npos; at += 2)
        lines++;
    EXPECT_EQ(lines, 8000u);
    // This log keeps the real clock, so the 26 characters of date are cut off before comparing.
    EXPECT_EQ(Owned(log.GetLog(1, "*thread 3 line 1999 end")).substr(26), "Message: thread 3 line 1999 end\r\n");
}

TEST_F(LogTest, LogToWritesWhatTheLogLetsThroughAndTakesAMissingLog)
{
    LogTo(nullptr, kLogError, kLogCritical, "no log %d", 1);
    std::unique_ptr<CLog> log = MakeLog();
    log->SetLevel(kLogGeneral);
    // Only Error lines up to level General pass now. The first call below fails on its level and
    // the second on its type, while the Critical one passes although its type is switched off.
    log->SetTypeMask(1u << kLogError);
    LogTo(log.get(), kLogError, kLogVerbose, "too detailed");
    LogTo(log.get(), kLogMessage, kLogGeneral, "type left out");
    LogTo(log.get(), kLogError, kLogGeneral, "kept %s %d", "line", 2);
    LogTo(log.get(), kLogMessage, kLogCritical, "critical %s", "always");
    log->Flush(1);
    const std::string text = Read();
    EXPECT_EQ(text.find("too detailed"), std::string::npos) << text;
    EXPECT_EQ(text.find("type left out"), std::string::npos) << text;
    EXPECT_NE(text.find("Error: kept line 2\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Message: critical always\r\n"), std::string::npos) << text;
}

// Logs configured through the descriptor the service ships.
class LogConfigTest : public LogTest {
protected:
    // A failed ASSERT here keeps the test body from running, so tests can use descriptor.root
    // without checking it.
    void SetUp() override
    {
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    }
    // An ASSERT in a helper leaves only the helper: after a failed load the test is marked as
    // failed but goes on.
    void Load(const char* text) { ASSERT_EQ(config.LoadText(text), 0); }

    CXMLDocument descriptor;
    CConfig config;
};

TEST_F(LogConfigTest, SettingsComeFromTheSectionAndAreWrittenAsAConfigLine)
{
    Load("[Service]\nLogLevel=verbose\nLogTypes=Error+Config\nLogMaxSize=64\nLogHistory=2\n"
         "LogFlushSize=1\nLogFlushPeriod=5\n");
    auto log = MakeLog();
    // The section is found as "service" although the text says "Service". The log then describes
    // its own settings in a Config line, which reaches the file here because LogTypes includes
    // Config; types are listed with "|" between them, or as "*" when all are on.
    EXPECT_EQ(log->Configure(&config, descriptor.root, "service"), 1);
    EXPECT_EQ(log->GetLevel(), kLogVerbose);
    EXPECT_EQ(log->GetTypeMask(), (1u << kLogError) | (1u << kLogConfig));
    log->Flush(1);
    EXPECT_EQ(Read(),
              "13/12/2026 16:48:35 +0000 Config: Log configuration (Level Verbose, Types [Error|Config], "
              "MaxSizeKBytes 64, History 2, FlushSizeKBytes 1, Flush Period 5)\r\n");

    // Nothing stored: the descriptor's defaults, every type on.
    CConfig empty;
    ASSERT_EQ(empty.LoadText("[Default]\nLogLevel=Full\n"), 0);
    auto defaults = MakeLog("defaults");
    defaults->Configure(&empty, descriptor.root, "service");
    EXPECT_EQ(defaults->GetLevel(), kLogFull);
    defaults->Flush(1);
    EXPECT_NE(Read("defaults.log").find("(Level Full, Types [*], MaxSizeKBytes 1024, History 3, FlushSizeKBytes 0, "
                                        "Flush Period 0)"),
              std::string::npos);
}

TEST_F(LogConfigTest, LevelOffBecomesCriticalAndUndefinedPrefixedKeysChangeNothing)
{
    Load("[Service]\nLogLevel=Off\nLogMaxSize=7\n");
    auto log = MakeLog();
    log->Configure(&config, descriptor.root, "service");
    // Configure raises Off to Critical, so Critical lines stay visible in the settings too, and
    // the log's own Config line is filtered out: the file holds "kept" and nothing else.
    EXPECT_EQ(log->GetLevel(), kLogCritical);
    log->Write(kLogError, kLogGeneral, "dropped");
    log->Write(kLogError, kLogCritical, "kept");
    EXPECT_EQ(Read(), "13/12/2026 16:48:35 +0000 Error: kept\r\n");

    // The descriptor defines no "smtploglevel" and the like.
    auto prefixed = MakeLog("prefixed", 1);
    // Set by hand so the result shows where the value comes from: the Config line must still say
    // 5, not the 7 stored under the key without a prefix.
    prefixed->SetMaxSizeKB(5);
    prefixed->Configure(&config, descriptor.root, "service", "smtp");
    EXPECT_EQ(prefixed->GetLevel(), kLogFull);
    EXPECT_EQ(prefixed->GetTypeMask(), 0xFFFFu);
    prefixed->Flush(1);
    EXPECT_NE(Read("prefixed.log").find("Log configuration (Level Full, Types [*], MaxSizeKBytes 5, History 3"),
              std::string::npos);
}

TEST_F(LogConfigTest, SmallConfiguredMaximumRotatesIntoNumberedHistory)
{
    Load("[Service]\nLogMaxSize=1\nLogHistory=2\nLogLevel=General\n");
    auto log = MakeLog();
    log->Configure(&config, descriptor.root, "service");
    char text[64];
    // Each entry is 26 + 9 + 30 + 2 = 67 bytes, and the moving clock flushes them nearly one by
    // one. A file of entries alone has 2010 bytes after 30 lines and rotates at the 31st with
    // 2077, which is why a history file ends less than one line above 2048.
    for (int i = 0; i < 120; i++) {
        std::snprintf(text, sizeof text, "entry %03d of the rotation test", i);
        log->Write(kLogMessage, kLogGeneral, text);
        clockNow++;
    }
    log.reset();
    // Every file but the current one rotated at its first flush above 2047 bytes.
    EXPECT_FALSE(folder.Exists("test2.log"));
    std::string newest = Read("test0.log");
    std::string older = Read("test1.log");
    std::string current = Read();
    EXPECT_GE(newest.size(), 2048u);
    EXPECT_LT(newest.size(), 2048u + 70);
    EXPECT_NE(current.find("entry 119"), std::string::npos);
    // The numbers run on from history 1 through history 0 into the current file.
    auto firstEntry = [](const std::string& content) { return std::stoi(content.substr(content.find("entry ") + 6, 3)); };
    auto lastEntry = [](const std::string& content) { return std::stoi(content.substr(content.rfind("entry ") + 6, 3)); };
    EXPECT_EQ(lastEntry(older) + 1, firstEntry(newest));
    EXPECT_EQ(lastEntry(newest) + 1, firstEntry(current));
}

TEST_F(LogConfigTest, AfterAnUncleanEndLogsWithStartLinesSwitchToDebug)
{
    Load("[Service]\nLogLevel=General\n");
    // The switch is static and affects any log configured while it is on, so it is turned off
    // again before the checks, and later tests do not see it.
    CLog::SetResumeDebug(true);
    auto log = MakeLog("resumed", 1);
    log->Configure(&config, descriptor.root, "service");
    auto quiet = MakeLog("quiet", 0);
    quiet->Configure(&config, descriptor.root, "service", "");
    CLog::SetResumeDebug(false);

    // The section asks for General, but a log with start and end lines is put on Debug after an
    // unclean end and says so in its own file.
    EXPECT_EQ(log->GetLevel(), kLogDebug);
    log->Flush(1);
    EXPECT_NE(Read("resumed.log").find("16:48:35 +0000 Config: Resume log switched to debug\r\n"), std::string::npos);
    EXPECT_EQ(quiet->GetLevel(), kLogGeneral) << "the prefixed form switches only logs with start and end lines";
}

}  // namespace
