// The Archiver after an unclean end: the temporary files of copies into its
// Input and Queue that the end cut off are deleted; whole copies stay.
#include "archiver_fixture.h"

#include "message/store_email.h"
#include "storage/storage_result.h"
#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(ArchiverCrashRecovery, InterruptedCopiesGoWholeOnesStay)
{
    LoneArchiver lone;
    ASSERT_TRUE(lone.Configure(""));
    CStoreEmail email;
    AttachRaw(email, "Message-ID: <whole@x.org>\r\nSubject: whole\r\n\r\nbody\r\n");
    email.SetUID("whole");
    email.SetContentWrite(1);
    ASSERT_EQ(lone.archiver->HandOver().Input().Add(&email), kStorageOk);
    const std::string whole = lone.archiver->HandOver().Input().Files().GetPath("whole", false);
    const std::string cut[] = {lone.folder.Path("archive/input/.Input_cut.twml.4.tmp"),
                               lone.folder.Path("archive/input/.Input_cut2.twml.tmp"),
                               lone.folder.Path("archive/queue/.Queue_cut.twml.9.tmp")};
    for (const std::string& path : cut)
        std::ofstream(path) << "TWKML100EMAIL   LLLL";

    lone.archiver->CrashRecovery();
    for (const std::string& path : cut)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(whole));
    EXPECT_TRUE(lone.archiver->Logged("Deleted 3 interrupted copies from the archive input and queue"));
}
