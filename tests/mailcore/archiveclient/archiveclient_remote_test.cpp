// The archive-store client feeding a store on another machine: the real
// ostrel with its data ports bound to every address, inside a network
// namespace of the test's own where loopback also carries an outside
// address; the client speaks to that address, so the store sees another
// machine and asks every data request for its password. The namespace is
// entered by a child of the test (a death test re-running this test), so
// the test program itself never leaves the machine's network.
#include "tests/mailcore/archiveclient_store.h"

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "mailcore/archiveclient/ostrel_status_job.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";
// The address the store is reached at, not one of loopback's 127/8.
constexpr char kOutsideAddress[] = "192.0.2.56";

class ArchiveClientRemote : public OstrelStore {
protected:
    // A client of the store at the outside address with these Archiver
    // lines added to its location; its connection tests run.
    std::unique_ptr<TestOstrelClient> ConfiguredClient(CXMLDocument& descriptor, const std::string& lines)
    {
        auto client = Client(false);
        client->servicePlaces.runningMarker = folder.Path("no-systemd-here");
        CConfig config;
        std::string text = std::string("[Archiver]\nLocation=remote\nArchiveStoreHost=") + kOutsideAddress +
                           "\nArchiveStorePort=" + std::to_string(adminPort) +
                           "\nArchiveStoreIndexPort=" + std::to_string(indexPort) +
                           "\nArchiveStoreQueryPort=" + std::to_string(queryPort) + "\n" + lines;
        config.LoadText(text.c_str());
        client->Configure(&config, descriptor.root, 0);
        return client;
    }

    // Runs in the child: the namespace, the store, then the client's
    // requests with the right password and with a wrong one. Each failed
    // check is a line of the result; empty when all held.
    std::string RunInNamespace()
    {
        std::string failures;
        auto check = [&](bool held, const std::string& what) {
            if (!held)
                failures += what + "\n";
        };
        if (unshare(CLONE_NEWNET) != 0)
            return std::string("unshare: ") + strerror(errno);
        for (std::vector<std::string> command :
             {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
              std::vector<std::string>{"ip", "addr", "add", std::string(kOutsideAddress) + "/32", "dev", "lo"}}) {
            ToolResult run = RunTool(command, 10000);
            if (run.exitCode != 0)
                return "ip: " + run.output;
        }
        Prepare();
        // The data ports on every address: their Host lines set empty.
        std::string lines = OstrelPortLines({adminPort, indexPort, queryPort});
        for (const char* section : {"[IndexServer]\n", "[QueryServer]\n"})
            lines.replace(lines.find(section), std::strlen(section), std::string(section) + "Host=\n");
        folder.Write("ostrel.cfg", std::string("[Administrator]\nPassword=") + kPassword + "\n" + lines);
        child = std::make_unique<CChildProcess>();
        if (StartOstrel(folder.Path(), *child) != 0 || !AwaitReady())
            return "the store did not start:\n" + OstrelLogs(folder.Path());

        CXMLDocument descriptor;
        if (!LoadShippedDescriptor(descriptor))
            return "no descriptor";
        auto client = ConfiguredClient(descriptor, std::string("ArchiveStorePassword=") + kPassword + "\n");
        check(client->Lines().Has("Successful connection test to Ostrel archive store query port"),
              "the query port's connection test carries the password");
        check(client->Lines().Has("Successful connection test to Ostrel archive store index port"),
              "the index port's connection test carries the password");
        // Uploads of several jobs, the second past a megabyte, then a status.
        std::vector<std::string> files = {QueueFile("r_1.twml", 700 * 1024), QueueFile("r_2.twml", 700 * 1024),
                                          QueueFile("r_3.twml", 10 * 1024)};
        check(client->QueueForIndex(client->location, files) == 1, "the uploads are queued");
        client->storeReady = 0;
        check(client->RunJobs(60000), "the uploads end");
        for (const std::string& file : files)
            check(!std::filesystem::exists(file), file + " was taken by the store");
        check(client->storeReady == 1, "the store's answer to the uploads was read");
        client->storeReady = 0;
        client->queueLength = -1;
        client->JobClient().QueueJob(std::make_unique<COstrelStatusJob>(*client));
        check(client->RunJobs(60000), "the status request ends");
        check(client->storeReady == 1 && client->queueLength >= 0, "the status answer was read");

        // A wrong password: the connection tests fail, the upload is
        // refused and its file stays.
        auto wrong = ConfiguredClient(descriptor, "ArchiveStorePassword=wrong\n");
        check(wrong->Lines().Has("Failed to connect to Ostrel archive store query port " +
                                 std::to_string(queryPort) + ": Check your settings"),
              "a wrong password fails the connection test");
        std::string refused = QueueFile("w_1.twml", 1024);
        wrong->QueueForIndex(wrong->location, {refused});
        wrong->storeReady = 0;
        check(wrong->RunJobs(60000), "the refused upload ends");
        check(std::filesystem::exists(refused), "a refused upload stays");
        check(wrong->storeReady == 0, "a refusal is no store answer");

        child->Signal(SIGTERM);
        child->Wait(30000, nullptr);
        std::string logs = OstrelLogs(folder.Path());
        // The first refusal of the address (a probe before the challenge)
        // is logged; later ones within the minute are not.
        check(logs.find(std::string("Refused a request from ") + kOutsideAddress) != std::string::npos,
              "the store logged the refusals:\n" + logs);
        check(logs.find(kPassword) == std::string::npos, "the password never reaches a log");
        return failures;
    }
};

TEST_F(ArchiveClientRemote, AddsStatusAndConnectionTestsCarryThePasswordByDigest)
{
    if (access(kUnshare, X_OK) != 0 || RunTool({kUnshare, "-n", "true"}, 10000).exitCode != 0)
        GTEST_SKIP() << "no permission to make network namespaces here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failures = RunInNamespace();
            std::cerr << failures;
            std::cerr.flush();
            _exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
