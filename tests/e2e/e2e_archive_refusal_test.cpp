// The archive's Input or Queue folder on a small file system of its own,
// full or read-only, with the real quarn, its store and a smart host: a
// message is relayed only once its archive copy is stored in Input; while
// Input refuses copies the next sender is put off before its data
// (451 4.3.0), and the status and the log say why; once the folder takes
// files again every message is archived and relayed once, without a
// restart.
#include "e2e_world.h"

#include "tests/support/small_file_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ArchiveFolderFault {
    const char* tag;     // the test's name, and the subject word of its mail
    const char* folder;  // the folder on a small file system
    bool readOnly;       // else full
    bool held;           // whether the message waits for its copy (else its copy waits in Input)
};

class E2EArchiveRefusal : public ::testing::TestWithParam<ArchiveFolderFault> {
protected:
    // The smart host's dumps that hold text.
    std::vector<std::string> Relayed(const std::string& text) const
    {
        std::vector<std::string> found;
        for (const std::string& dump : world.sink.Dumps())
            if (dump.find(text) != std::string::npos)
                found.push_back(dump);
        return found;
    }
    // Sends a message with the subject word from a local sender to a remote
    // recipient (archived as outbound mail, relayed through the smart host).
    ToolResult Send(const std::string& word) const
    {
        return world.Swaks(kRelayClient,
                           {"--from", "ann@local.test", "--to", "pat@remote.test", "--header", "Subject: " + word});
    }
    std::string Status() const { return world.Admin("GETSTATUS", {}).second; }

    E2EWorld world;
};

}  // namespace

TEST_P(E2EArchiveRefusal, NothingIsRelayedBeforeItsCopyIsStoredAndEveryMessageIsArchivedOnceTheFolderTakesFiles)
{
    if (const std::string missing = E2EMissing(); !missing.empty())
        GTEST_SKIP() << missing;
    const ArchiveFolderFault& fault = GetParam();
    const std::string folder = world.folder.Path(fault.folder);
    std::filesystem::create_directories(folder);
    CSmallFileSystem small(folder, 4);
    if (!small.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_TRUE(fault.readOnly ? small.MakeReadOnly() : small.Fill(".filler"));
    E2ESettings settings;
    settings.postfix = false;
    // Tries the folder again every fifth of a second, not every 5 s.
    settings.environment = {"QUARN_ARCHIVE_RETRY_MS=200"};
    const std::string failure = world.Start(settings);
    ASSERT_TRUE(failure.empty()) << failure;

    const std::string word = std::string("Refusal") + fault.tag;
    const ToolResult first = Send(word);
    const std::string name = E2EWorld::Received(first);
    ASSERT_FALSE(name.empty()) << first.output;
    const std::string reason = fault.readOnly ? "its file system is read-only" : "its file system is full";
    if (fault.held) {
        const std::string logged = "(" + name + ") into the archive input (" + reason + ")";
        ASSERT_TRUE(WaitUntil([&] { return world.folder.Read("logs/Archiver.log").find(logged) != std::string::npos; },
                              120000))
            << world.Logs();
        // Held in quarn: the smart host has not seen it, the status says
        // why, and mail to archive is put off before its data.
        EXPECT_TRUE(Relayed(word).empty());
        const std::string status = Status();
        EXPECT_NE(status.find("<STATUS>RUNNING</STATUS>"), std::string::npos) << status;
        EXPECT_NE(status.find("<WARNING component=\"Archiver\">The archive input"), std::string::npos) << status;
        EXPECT_NE(status.find(reason), std::string::npos) << status;
        const ToolResult putOff = Send(word + "Later");
        EXPECT_NE(putOff.output.find("<** 451 4.3.0 "), std::string::npos) << putOff.output;
        EXPECT_TRUE(E2EWorld::Received(putOff).empty()) << putOff.output;
    } else {
        // Its copy is stored in Input: the message goes on, and the log names
        // the copy that waits for Queue.
        const std::string logged = "Could not move the copy of email " + name + " from the archive input";
        ASSERT_TRUE(WaitUntil([&] { return world.folder.Read("logs/Archiver.log").find(logged) != std::string::npos; },
                              120000))
            << world.Logs();
        EXPECT_TRUE(WaitUntil([&] { return !Relayed(word).empty(); }, 120000)) << world.Logs();
        const std::string status = Status();
        EXPECT_NE(status.find("The archive queue"), std::string::npos) << status;
    }
    EXPECT_TRUE(world.Query({{"subj", word}}).empty());

    // The folder takes files again: archived and relayed, once each.
    ASSERT_TRUE(fault.readOnly ? small.MakeWritable() : std::filesystem::remove(folder + "/.filler"));
    if (!fault.held) {
        // Without mail, the copies waiting in Input are moved at the main
        // loop's idle work, which a query would put off.
        EXPECT_TRUE(WaitUntil(
            [&] {
                return world.folder.Read("logs/Archiver.log").find("The archive queue takes copies again") !=
                       std::string::npos;
            },
            120000))
            << world.Logs();
    }
    std::vector<ArchivedRow> rows;
    EXPECT_TRUE(WaitUntil(
        [&] {
            rows = world.Query({{"subj", word}});
            if (rows.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return !rows.empty() && !Relayed(word).empty();
        },
        120000))
        << world.Logs();
    // Once nothing is in flight, no second copy can come.
    EXPECT_TRUE(world.AwaitSettled()) << world.Logs();
    EXPECT_EQ(world.Query({{"subj", word}}).size(), 1u);
    EXPECT_EQ(Relayed(word).size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return Status().find("<WARNING") == std::string::npos; }, 60000))
        << Status();
    if (fault.held)
        EXPECT_FALSE(E2EWorld::Received(Send(word + "Later")).empty());
    world.StopQuarn();
}

INSTANTIATE_TEST_SUITE_P(Folders, E2EArchiveRefusal,
                         ::testing::Values(ArchiveFolderFault{"InputReadOnly", "archive/input", true, true},
                                           ArchiveFolderFault{"InputFull", "archive/input", false, true},
                                           ArchiveFolderFault{"QueueFull", "archive/queue", false, false}),
                         [](const ::testing::TestParamInfo<ArchiveFolderFault>& info) { return info.param.tag; });
