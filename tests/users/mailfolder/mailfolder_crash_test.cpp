// Folders killed with SIGKILL while adding messages or marking them
// deleted: the folder reopens with every message whose call completed.
#include "tests/support/storage/crash_child.h"
#include "tests/users/mailfolder_fixture.h"

namespace {

// The text depends on the number alone, so the test can rebuild what a killed writer stored. The
// size runs through seven steps: number 7 gives 2000 bytes of filler, number 1 gives 32000 and
// number 6 gives 182000.
std::string CrashBody(int64_t number)
{
    return "message " + std::to_string(number) + "\r\n" + Filler(static_cast<size_t>(2000 + number % 7 * 30000));
}

// Kills after a number of reported calls and a delay, so that the writer
// dies at different points of a call.
const CrashMoment kAddMoments[] = {
    {1, 0, 0}, {3, 300, 0}, {5, 2000, 0}, {2, 50, 0}, {1, 700, 0}, {4, 0, 0}, {2, 1500, 0}, {6, 100, 0},
};
const CrashMoment kMarkMoments[] = {
    {1, 0, 0}, {3, 300, 0}, {5, 2000, 0}, {2, 50, 0}, {1, 700, 0}, {4, 0, 0},
};

TEST_F(MailFolderTest, KilledWhileAddingKeepsEveryCompletedMessage)
{
    // The fixture's own folder is closed first, so that the writer is the one object working on
    // the directory.
    folder.reset();
    int64_t stored = 0;
    for (const CrashMoment& moment : kAddMoments) {
        int64_t base = stored;
        int64_t last = RunAndKillAt(moment, [&](const std::function<void(int64_t)>& report) {
            CMailFolderStore writer;
            writer.SetFolder(Dir().c_str(), "INBOX", false, true, 1);
            for (int64_t n = base + 1; n <= base + 200; ++n) {
                SFolderMessage message = TextMessage("m" + std::to_string(n), CrashBody(n));
                writer.Messages().AddEmail(0, &message, 0, true, false);
                // Reported only after AddEmail has returned, so a number that arrives stands for a
                // completed call.
                report(n - base);
            }
            // A writer that gets through all its messages waits here, so that it still ends by
            // being killed.
            pause();
        });
        ASSERT_GE(last, 0) << "the writer was not killed";
        OpenFolder();
        int32_t count = folder->Index().GetCount();
        ASSERT_GE(count, base + last);
        // One more message than reported may be there: the call was under way, or had finished
        // without its report. With 4 messages before and 3 reported, 7 or 8 are allowed.
        ASSERT_LE(count, base + last + 1);
        for (int32_t seq = 1; seq <= count; ++seq) {
            uint32_t uid = folder->Index().GetMessageRef(seq);
            // A kill must not leave a gap in the UIDs, or later writers would no longer match
            // number and UID.
            ASSERT_EQ(uid, static_cast<uint32_t>(seq));
            ASSERT_EQ(Text(uid), TextMessage("m" + std::to_string(seq), CrashBody(seq)).raw) << "message " << seq;
        }
        EXPECT_FALSE(folder->Compaction().CompactionRequested());
        // Counts the unreported message too, so the next writer goes on with the right number.
        stored = count;
        folder.reset();
    }
    EXPECT_GT(stored, 8);
}

TEST_F(MailFolderTest, KilledWhileMarkingDeletedKeepsMessagesAndCompletedMarks)
{
    const int32_t total = 120;
    for (int32_t n = 1; n <= total; ++n)
        Add(TextMessage("m" + std::to_string(n), CrashBody(n)), n == total);
    folder.reset();
    int64_t marked = 0;
    for (const CrashMoment& moment : kMarkMoments) {
        int64_t base = marked;
        if (base >= total)
            break;
        int64_t last = RunAndKillAt(moment, [&](const std::function<void(int64_t)>& report) {
            CMailFolderStore writer;
            writer.SetFolder(Dir().c_str(), "INBOX", false, true, 1);
            // Starts behind the marks of earlier rounds.
            for (int64_t uid = base + 1; uid <= total; ++uid) {
                writer.Flags().MarkDeleted(static_cast<uint32_t>(uid));
                report(uid - base);
            }
            // Nothing left to mark: wait to be killed.
            pause();
        });
        ASSERT_GE(last, 0);
        OpenFolder();
        ASSERT_EQ(folder->Index().GetCount(), total);
        for (int64_t uid = 1; uid <= base + last; ++uid)
            ASSERT_EQ(folder->Flags().GetFlagsByUID(static_cast<uint32_t>(uid)) & kMessageDeleted, kMessageDeleted)
                << uid;
        // The step of 17 reads eight messages, from 1 to 120, and these cover all seven body
        // sizes.
        for (int32_t uid = 1; uid <= total; uid += 17)
            ASSERT_EQ(Text(static_cast<uint32_t>(uid)), TextMessage("m" + std::to_string(uid), CrashBody(uid)).raw);
        // Taken from the folder instead of the reports, so that a mark made just before the kill
        // is counted as well.
        marked = total - folder->Index().GetLiveCount();
        ASSERT_GE(marked, base + last);
        folder.reset();
    }
}

}  // namespace
