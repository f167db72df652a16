// "-attachmentsreindex" through the real program: the record of every live
// instance of the attachment store is posted again to the "xml" index of a
// running ostrel, which then finds them (asked through curl); with the store
// unreachable the records wait in temp/attachxml/ and the tool fails, and
// without its configuration it writes nothing.
#include "platform/spawn.h"
#include "storage/bin_store.h"
#include "storage/storage_result.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/ostrel_launch.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// One secret serves the store filled by the test, the tool's configuration and the store reopened
// for checking, so that ids issued by one are accepted by the others.
const char kReindexSecret[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const char kStorePassword[] = "store-admin-pass";

// The value of the attribute name in the element that starts at at ("" when
// it has none).
std::string ReindexedAttribute(const std::string& text, size_t at, const std::string& name)
{
    // The end of the element bounds the search: an attribute found behind it belongs to a later
    // element and counts as absent here.
    const size_t end = text.find('>', at);
    // The leading space keeps a name from matching the tail of a longer one, such as "uid" inside
    // "xuid".
    const size_t start = text.find(" " + name + "=\"", at);
    if (start == std::string::npos || start > end)
        return "";
    // Skips the space, the equals sign and the opening quote besides the name: for "uid" the value
    // starts 6 characters after start.
    const size_t value = start + name.size() + 3;
    return text.substr(value, text.find('"', value) - value);
}

// The folder's attachment store with plan.pdf twice (one content, two
// instances) and a removed old.doc; the subjects of the live instances by id.
std::map<std::string, std::string> FillStore(const TempFolder& folder)
{
    std::map<std::string, std::string> subjects;
    CBinStore store;
    store.CreateLock(1);
    store.SetIdSecret(kReindexSecret);
    EXPECT_EQ(store.Open(folder.Path("store").c_str(), folder.Path("work").c_str()), kStorageOk);
    struct Add {
        const char* name;
        char fill;
        const char* subject;
        bool removed;
    } adds[] = {
        {"plan.pdf", 'p', "Plans", false},
        {"old.doc", 'o', "Gone", true},
        {"copy.pdf", 'p', "Plans again", false},
    };
    for (const Add& add : adds) {
        const std::string source = folder.Write(std::string("in/") + add.name, std::string(3000, add.fill));
        const std::string record = std::string("<eml sbj=\"") + add.subject + "\" rcpt=\"bob@example.com\"/>";
        std::string id;
        // Not compared with kStorageOk, since copy.pdf has the same 3000 bytes as plan.pdf and
        // AddFile answers kBinExisting (1) for content already stored.
        EXPECT_GE(store.AddFile(add.name, source.c_str(), "application/octet-stream", record.c_str(), &id, nullptr,
                                nullptr, false),
                  0);
        // The removed instance stays out of the map, so any id that the tests meet and cannot find
        // in it is an error. Two of the three instances remain.
        if (add.removed)
            EXPECT_EQ(store.RemoveFile(id.c_str(), nullptr, false), kStorageOk);
        else
            subjects[id] = add.subject;
    }
    return subjects;
}

// quarn's descriptor and configuration: the store in "store", the archive
// store remote on these ports.
void ConfigureQuarn(const TempFolder& folder, int adminPort, int indexPort, int queryPort)
{
    // StorePath is relative and must name the same "store" folder that FillStore fills; the tool
    // is started with this folder as its argument.
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    folder.Write("quarn.cfg", "[Archiver]\nLocation=remote\nArchiveStoreHost=127.0.0.1\nArchiveStorePort=" +
                                  std::to_string(adminPort) + "\nArchiveStoreIndexPort=" + std::to_string(indexPort) +
                                  "\nArchiveStoreQueryPort=" + std::to_string(queryPort) +
                                  "\nArchiveStorePassword=" + kStorePassword + "\n[BinStore]\nIdSecret=" +
                                  kReindexSecret + "\n[Attach]\nStorePath=store\n");
}

std::string Curl(const std::string& url)
{
    // -g turns off curl's own globbing, which would otherwise interpret the square brackets of the
    // xpath query. curl gives up after 10 seconds, before the 15000 allowed to the tool run.
    return RunTool({"curl", "-s", "-g", "--max-time", "10", url}, 15000).output;
}

}  // namespace

TEST(AttachmentsReindexOption, PostsEveryLiveRecordToTheRunningStore)
{
    TempFolder folder;
    OstrelPorts ports;
    ASSERT_TRUE(LayOutOstrelFolder(folder.Path(), ports));
    // Handed to LaunchOstrel as well as called directly, so that the configuration can be written
    // again for other ports. ConfigureQuarn reads ports only after the launch for the same reason.
    auto configure = [&](const OstrelPorts& fresh) {
        WriteOstrelAdministeredConfiguration(folder.Path(), fresh, kStorePassword);
    };
    configure(ports);
    std::unique_ptr<CChildProcess> ostrel;
    std::string failure;
    ASSERT_TRUE(LaunchOstrel(folder.Path(), ports, configure, ostrel, failure)) << failure;

    ConfigureQuarn(folder, ports.admin, ports.index, ports.query);
    const std::map<std::string, std::string> subjects = FillStore(folder);
    ToolResult run = RunTool({QuarnProgram(), "-attachmentsreindex"}, 90000, folder.Path().c_str());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Three files were added and one removed. The two left share their content, so the count shows
    // that instances are posted, not distinct contents.
    EXPECT_NE(run.output.find("Reindexed 2 stored attachments"), std::string::npos) << run.output;

    const std::string query = "http://127.0.0.1:" + std::to_string(ports.query) +
                              "/?action=xpath&flags=255&index=xml&fmt=xpath&sort=weight&batchstart=0&path=";
    std::string found;
    // The query is repeated because a posted record need not be searchable at once. The lambda
    // keeps the last reply in found, which the checks below then read. Decoded, the path is
    // [/file/@ext=pdf].
    ASSERT_TRUE(WaitUntil(
        [&] {
            found = Curl(query + "[%2Ffile%2F%40ext%3Dpdf]");
            return found.find("Plans again") != std::string::npos;
        },
        30000))
        << found;
    size_t results = 0;
    for (size_t at = found.find("<file"); at != std::string::npos; at = found.find("<file", at + 1)) {
        ++results;
        const std::string id = ReindexedAttribute(found, at, "uid");
        // Asserted before subjects.at, which would throw for an unknown id and end the test
        // without showing the reply.
        ASSERT_EQ(subjects.count(id), 1u) << found;
        EXPECT_EQ(ReindexedAttribute(found, at, "sbj"), subjects.at(id)) << found;
    }
    EXPECT_EQ(results, 2u) << found;
    // Asked only after the pdf records were found, so an empty answer is not just an index that
    // has received nothing yet.
    EXPECT_EQ(Curl(query + "[%2Ffile%2F%40ext%3Ddoc]").find("<file"), std::string::npos)
        << "the removed instance is left out";
}

TEST(AttachmentsReindexOption, UnreachableStoreOrNoConfigurationFails)
{
    TempFolder folder;
    int refusing = 0;
    // The port stays held until the tool has finished, so that no other process can start
    // listening on it and accept the records.
    const int held = HoldRefusingLoopbackPort(&refusing);
    ASSERT_GE(held, 0);
    ConfigureQuarn(folder, refusing, refusing, refusing);
    const std::map<std::string, std::string> subjects = FillStore(folder);
    ToolResult run = RunTool({QuarnProgram(), "-attachmentsreindex"}, 60000, folder.Path().c_str());
    close(held);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("1 record files were not taken by the archive store and wait in temp/attachxml/"),
              std::string::npos)
        << run.output;

    // Opened anew, since the store used by FillStore ended with that function. It supplies the
    // file names, which the subjects map does not hold.
    CBinStore store;
    store.SetIdSecret(kReindexSecret);
    ASSERT_EQ(store.Open(folder.Path("store").c_str(), folder.Path("work").c_str()), kStorageOk);
    size_t records = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder.Path("temp/attachxml"))) {
        const std::string text = TempFolder::ReadPath(file.path().string());
        for (size_t at = text.find("<file"); at != std::string::npos; at = text.find("<file", at + 1)) {
            ++records;
            const std::string id = ReindexedAttribute(text, at, "uid");
            ASSERT_EQ(subjects.count(id), 1u) << text;
            EXPECT_EQ(ReindexedAttribute(text, at, "sbj"), subjects.at(id)) << text;
            CBinStore::FileInfo info;
            ASSERT_EQ(store.GetFileInfo(id.c_str(), info), kStorageOk) << id;
            // The two instances share their content but not their name, so this shows that each
            // record carries the name of its own instance, plan.pdf or copy.pdf.
            EXPECT_EQ(ReindexedAttribute(text, at, "name"), info.name);
        }
    }
    EXPECT_EQ(records, 2u);

    // An empty folder, with neither descriptor nor configuration: the tool must fail without
    // creating the folder for waiting records.
    TempFolder bare;
    ToolResult failed = RunTool({QuarnProgram(), "-attachmentsreindex"}, 20000, bare.Path().c_str());
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
    EXPECT_FALSE(bare.Exists("temp/attachxml"));
}
