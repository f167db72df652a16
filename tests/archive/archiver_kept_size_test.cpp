// The largest message the Archiver keeps of SMTP mail, by which the SMTP
// server refuses first: the store's file limit less the queued copy's
// header and room for its envelope, while SMTP archiving is on and the
// store has said its limit; no limit otherwise.
#include "archiver_fixture.h"

#include "tests/support/mailcore/process_flow.h"

#include <gtest/gtest.h>

TEST(ArchiverKeptSize, TheStoresFileLimitLessTheCopysFramingWhileSMTPArchivingIsOn)
{
    ASSERT_TRUE(SharedOstrel::Get().Ready()) << SharedOstrel::Get().Failure();
    struct Case {
        const char* lines;
        int64_t storeMaxFile;
        int64_t kept;
    } cases[] = {
        {"EnableSMTP=1\n", 268435456, 268435456 - 26 - 65536},
        {"EnableSMTP=1\n", 1 << 20, (1 << 20) - 26 - 65536},
        {"EnableSMTP=1\n", 0, 0},
        {"EnableSMTP=0\n", 268435456, 0},
    };
    for (const Case& c : cases) {
        ProcessFlow flow;
        ASSERT_TRUE(flow.SetUp("[Archiver]\n" + SharedOstrel::Get().ArchiverLines() + c.lines));
        TestArchiver* archiver = flow.Add(StoreArchiver());
        archiver->storeMaxFile = c.storeMaxFile;
        EXPECT_EQ(archiver->LargestMessageKept(), c.kept) << c.lines << c.storeMaxFile;
        EXPECT_EQ(flow.processor->LargestMessageKept(), c.kept) << c.lines << c.storeMaxFile;
    }
}
