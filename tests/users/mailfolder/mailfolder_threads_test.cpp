// One folder used from several threads at once, as the main loop and the
// maintenance thread do: every operation takes the folder lock, so adds,
// flag changes, reads and expunges interleave without losing a message.
#include "platform/thread.h"
#include "tests/users/mailfolder_fixture.h"

#include "users/mailfolder/message_summary.h"

#include <atomic>
#include <thread>

namespace {

TEST_F(MailFolderTest, AddsReadsFlagsAndExpungesFromSeveralThreads)
{
    // The text sizes run from 1497 to 150050 bytes, so messages of one entry and of many entries
    // are mixed.
    constexpr int kMessages = 150;
    std::atomic<bool> adding{true};
    std::atomic<int> expunged{0};
    CThread writer("Writer");
    writer.StartBody([&](std::stop_token) {
        for (int n = 1; n <= kMessages; ++n) {
            // Only every tenth add saves the index; the others stay in memory while the other
            // threads work on them. The last one, 150, saves.
            SFolderMessage message = TextMessage("m" + std::to_string(n), Filler(static_cast<size_t>(500 + n * 997 % 150000)));
            folder->Messages().AddEmail(0, &message, 0, n % 10 == 0, false);
        }
        // Cleared after the last add, which is what ends the other two loops.
        adding = false;
    });
    CThread reader("Reader");
    reader.StartBody([&](std::stop_token) {
        while (adding) {
            int32_t count = folder->Index().GetCount();
            for (int32_t seq = 1; seq <= count; seq += 7) {
                std::unique_ptr<CMessageCacheEntry> entry;
                // The count was read earlier, and an expunge may have shortened the folder since,
                // so a missing entry is expected here.
                if (folder->Messages().GetEntry(seq, entry) != kFolderOk)
                    continue;
                CMessageSummary summary;
                summary.SetMessage(folder.get(), seq, std::move(entry));
                summary.Matches(SSearchCriterion{'S', "m", "", 0});
                folder->Flags().AddFlags(seq, kMessageSeen);
            }
        }
    });
    CThread remover("Remover");
    remover.StartBody([&](std::stop_token) {
        while (adding) {
            // Picks the newest message, to remove right where the writer is adding. The UID can be
            // gone by the next call, so its flags are checked first.
            uint32_t uid = folder->Index().GetMaxUID();
            if (uid % 3 == 0 && folder->Flags().GetFlagsByUID(uid) >= 0 &&
                !(folder->Flags().GetFlagsByUID(uid) & kMessageDeleted)) {
                folder->Flags().MarkDeleted(uid);
                int32_t count = 0;
                folder->Messages().Expunge(&count, nullptr);
                expunged += count;
            }
            std::this_thread::yield();
        }
    });
    writer.Join();
    reader.Join();
    remover.Join();
    EXPECT_EQ(folder->Index().GetCount() + expunged.load(), kMessages);
    // Each add took a UID of its own, even when the highest one had just been expunged.
    EXPECT_EQ(folder->Index().GetNextUID(), static_cast<uint32_t>(kMessages + 1));
    Reopen();
    ASSERT_EQ(folder->Index().GetCount() + expunged.load(), kMessages);
    for (int32_t seq = 1; seq <= folder->Index().GetCount(); ++seq) {
        uint32_t uid = folder->Index().GetMessageRef(seq);
        // The writer is the only thread that adds, so UID n holds message n and its text can be
        // rebuilt from the number.
        EXPECT_EQ(Text(uid), TextMessage("m" + std::to_string(uid), Filler(500 + uid * 997 % 150000)).raw);
    }
    EXPECT_FALSE(folder->Compaction().CompactionRequested());
}

}  // namespace
