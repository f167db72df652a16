// The shared start of the real ostrel program: when another program listens
// on one of the picked ports, it starts again on fresh ones, and when it can
// never listen it fails with its logs.
#include "net/server_socket.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/ostrel_launch.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A laid-out folder whose configuration names one port that another
// listener holds; the configurations written on fresh ports are kept.
struct TakenPortFolder {
    // The member pointer picks which of the three ports is the taken one, so one fixture serves
    // each server.
    explicit TakenPortFolder(int OstrelPorts::*taken)
    {
        held = ListenLoopback(holder);
        EXPECT_NE(held, 0);
        EXPECT_TRUE(LayOutOstrelFolder(folder.Path(), ports));
        // Both ports and the file get the held port: LaunchOstrel is passed the same numbers that
        // the program reads from ostrel.cfg.
        ports.*taken = held;
        folder.Write("ostrel.cfg", OstrelPortLines(ports));
    }

    // Members go in reverse order, so child is destroyed before holder and folder, while the port
    // is still held and the folder still there.
    TempFolder folder;
    CServerSocket holder;
    int held = 0;
    OstrelPorts ports;
    std::vector<OstrelPorts> configured;
    std::unique_ptr<CChildProcess> child;
    std::string failure;
};

}  // namespace

TEST(OstrelLaunch, APortAnotherProgramListensOnIsLeftForFreshPorts)
{
    struct Case {
        const char* server;
        int OstrelPorts::*taken;
    } cases[] = {{"admin", &OstrelPorts::admin}, {"index", &OstrelPorts::index}, {"query", &OstrelPorts::query}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        TakenPortFolder store(c.taken);
        auto configure = [&](const OstrelPorts& fresh) {
            store.configured.push_back(fresh);
            store.folder.Write("ostrel.cfg", OstrelPortLines(fresh));
        };
        ASSERT_TRUE(LaunchOstrel(store.folder.Path(), store.ports, configure, store.child, store.failure))
            << store.failure;
        // The first start uses the file the fixture wrote, so configure is called only for a start
        // after it: one entry means two starts.
        ASSERT_EQ(store.configured.size(), 1u) << "started again once";
        const OstrelPorts& fresh = store.configured[0];
        // LaunchOstrel also leaves the fresh ports in store.ports, which the readiness check below
        // relies on.
        EXPECT_EQ(fresh.index, store.ports.index);
        for (int port : {fresh.admin, fresh.index, fresh.query})
            EXPECT_NE(port, store.held);
        EXPECT_TRUE(OstrelAnswersReady(store.ports.index));
        EXPECT_NE(OstrelLogs(store.folder.Path()).find("port " + std::to_string(store.held)), std::string::npos)
            << "the first start could not listen:\n"
            << OstrelLogs(store.folder.Path());
    }
}

TEST(OstrelLaunch, AProgramThatNeverListensFailsWithItsLogs)
{
    TakenPortFolder store(&OstrelPorts::query);
    int configured = 0;
    // Taken by value so that the held port can be put back into each fresh set; every start then
    // meets the same listener.
    auto configure = [&](OstrelPorts fresh) {
        ++configured;
        fresh.query = store.held;
        store.folder.Write("ostrel.cfg", OstrelPortLines(fresh));
    };
    EXPECT_FALSE(LaunchOstrel(store.folder.Path(), store.ports, configure, store.child, store.failure));
    // One less than the starts, as the first needs no new configuration: three starts would call
    // configure twice.
    EXPECT_EQ(configured, kOstrelLaunches - 1);
    EXPECT_NE(store.failure.find("could not listen in " + std::to_string(kOstrelLaunches) + " starts"),
              std::string::npos)
        << store.failure;
    EXPECT_NE(store.failure.find("== QueryServer.log"), std::string::npos) << store.failure;
    EXPECT_NE(store.failure.find("port " + std::to_string(store.held)), std::string::npos) << store.failure;
}
