// Whether the archive store can take more: the store's status read from the
// real store, the Queue's files counted, the thresholds of the index queue
// and the disk space, and no more than one status request per 600 seconds.
#include "archiver_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class ArchiverReady : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SharedOstrel::Get().Ready()) << SharedOstrel::Get().Failure();
        SharedOstrel::Get().ClearArchiveFolders();
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        archiver = StoreArchiver();
        archiver->OpenLog();
        ASSERT_EQ(config.LoadText(("[Archiver]\n" + SharedOstrel::Get().ArchiverLines()).c_str()), 0);
        ASSERT_EQ(archiver->Configure(&config, descriptor.root, 0), 1);
    }
    void TearDown() override { SharedOstrel::Get().ClearArchiveFolders(); }

    // Makes the Queue folder hold count files that are not posted.
    void FillQueue(int count)
    {
        const std::string folder = SharedOstrel::Get().Folder() + "archive/queue/";
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::remove(entry.path());
        for (int i = 0; i < count; ++i)
            std::ofstream(folder + "Queue_ready" + std::to_string(i) + ".twml") << "x";
    }

    CXMLDocument descriptor;
    CConfig config;
    std::unique_ptr<TestArchiver> archiver;
};

TEST_F(ArchiverReady, StatusComesFromTheStoreOncePerInterval)
{
    EXPECT_EQ(archiver->storeReady, 0);
    EXPECT_EQ(archiver->IsArchiveStoreReady(), 0);
    EXPECT_EQ(archiver->PendingJobs(), 1);
    EXPECT_TRUE(archiver->Logged("Getting Ostrel status"));
    // Asked again before the answer, and before 600 seconds passed: no
    // second request.
    EXPECT_EQ(archiver->IsArchiveStoreReady(), 0);
    EXPECT_EQ(archiver->PendingJobs(), 1);

    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_EQ(archiver->storeReady, 1);
    EXPECT_NE(archiver->statusTime, 0);
    EXPECT_GE(archiver->diskSpace, 0);
    EXPECT_EQ(archiver->IsArchiveStoreReady(), 1);
    EXPECT_EQ(archiver->PendingJobs(), 0);
}

TEST_F(ArchiverReady, Thresholds)
{
    struct Case {
        int files;
        int32_t queue;
        double disk;
        time_t age;  // of the last status, seconds
        int ready;
        int requests;
    };
    const Case cases[] = {
        {511, 2047, 51201, 0, 1, 0},
        {512, 2047, 51201, 0, 0, 0},
        {512, 2047, 51201, 601, 0, 1},
        {512, 2047, 51201, 590, 0, 0},
        {511, 2048, 51201, 0, 0, 0},
        {511, 2047, 51200, 0, 0, 0},
        {511, 2047, 0, 0, 0, 0},
        {511, 2047, -1, 0, 1, 0},
        {0, 0, 1e9, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " files, queue " + std::to_string(c.queue) + ", disk " +
                     std::to_string(c.disk) + ", age " + std::to_string(c.age));
        FillQueue(c.files);
        archiver->storeReady = 1;
        archiver->queueLength = c.queue;
        archiver->diskSpace = c.disk;
        archiver->statusTime = time(nullptr) - c.age;
        const int32_t before = archiver->PendingJobs();
        EXPECT_EQ(archiver->IsArchiveStoreReady(), c.ready);
        EXPECT_EQ(archiver->PendingJobs() - before, c.requests);
        EXPECT_EQ(archiver->HandOver().Queue().Files().GetCount(), c.files) << "the Queue's files are counted";
    }
}

}  // namespace
