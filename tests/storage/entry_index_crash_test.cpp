// The named-entry index killed at varied moments (by the test after a delay,
// or by itself between two writes of a commit) while it inserts names
// (with short keys, so most inserts extend a chain) and commits: after
// reopening, every name inserted before a reported commit is found with its
// value, and the names found are a prefix of those inserted.
#include "storage/entry_index.h"
#include "storage/storage_result.h"
#include "tests/support/storage/crash_child.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kNameBatch = 60;

std::string CrashName(int64_t run, int64_t batch, int i)
{
    return "r" + std::to_string(run) + "b" + std::to_string(batch) + "n" + std::to_string(i);
}

CEntryIndex::Settings CrashIndexSettings()
{
    CEntryIndex::Settings settings;
    settings.slotSize = 64;
    settings.capacity = 1000000;
    settings.keyWidth = 9;
    settings.cacheItems = 200;
    settings.freeList = true;
    return settings;
}

}  // namespace

TEST(EntryIndexCrash, KilledWritersLeaveAPrefixOfTheirNames)
{
    TempFolder folder;
    const std::string path = folder.Path();
    const CrashMoment moments[] = {{1, 0, 0}, {2, 400, 0}, {1, 1200, 0}, {3, 2000, 0},
                                   {0, 0, 2}, {0, 0, 7},   {0, 0, 23},  {0, 0, 58}};
    int64_t run = 0;
    std::vector<int64_t> confirmed;
    for (const CrashMoment& moment : moments) {
        ++run;
        int64_t last = RunAndKillAt(moment, [&](const std::function<void(int64_t)>& report) {
            CEntryIndex index;
            index.Open(path.c_str(), "x", CrashIndexSettings());
            for (int64_t batch = 1; batch < 100000; ++batch) {
                for (int i = 0; i < kNameBatch; ++i)
                    index.InsertName(CrashName(run, batch, i), static_cast<uint64_t>(batch * 1000 + i));
                if (index.Maintain(0, 0) != kStorageOk)
                    _exit(3);
                report(batch);
            }
        });
        ASSERT_GE(last, moment.minSteps) << "the writer ended before it was killed";
        confirmed.push_back(last);

        CEntryIndex index;
        ASSERT_EQ(index.Open(path.c_str(), "x", CrashIndexSettings()), kStorageOk);
        for (int64_t earlier = 1; earlier <= run; ++earlier) {
            // Commits also happen when the cache makes room, so what survives
            // is a prefix of the names in their insertion order.
            bool missing = false;
            for (int64_t batch = 1; !missing || batch <= confirmed[earlier - 1] + 2; ++batch) {
                for (int i = 0; i < kNameBatch; ++i) {
                    CStoreEntry* entry = index.FindByName(CrashName(earlier, batch, i));
                    if (batch <= confirmed[earlier - 1]) {
                        ASSERT_NE(entry, nullptr) << "run " << earlier << " batch " << batch << " name " << i;
                    }
                    if (entry) {
                        ASSERT_FALSE(missing) << "run " << earlier << " batch " << batch << " name " << i;
                        ASSERT_EQ(entry->value, static_cast<uint64_t>(batch * 1000 + i));
                    } else {
                        missing = true;
                    }
                }
            }
        }
    }
}
