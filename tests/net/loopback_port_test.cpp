// The ports picked for programs that tests start: below the kernel's
// ephemeral range, so that no listener bound to port 0 elsewhere can hold
// one of them when the program comes to listen, and never picked by two
// processes at once.
#include "net/server_socket.h"
#include "tests/support/net/loopback_port.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <vector>

TEST(LoopbackPort, PicksLieBelowTheEphemeralRangeAndAreFreeForTheProgram)
{
    const int floor = EphemeralPortFloor();
    if (floor / 2 < 1024)
        GTEST_SKIP() << "the ephemeral range starts at " << floor << ": the kernel picks";
    // Kernel-picked listeners, as the tests' own servers make them.
    std::vector<std::unique_ptr<CServerSocket>> others;
    std::set<int> taken;
    for (int i = 0; i < 32; ++i) {
        others.push_back(std::make_unique<CServerSocket>());
        taken.insert(ListenLoopback(*others.back()));
    }
    std::vector<int> picked = FreeLoopbackPorts(32);
    ASSERT_EQ(picked.size(), 32u);
    EXPECT_EQ(std::set<int>(picked.begin(), picked.end()).size(), picked.size()) << "all different";
    for (int port : picked) {
        EXPECT_GE(port, floor / 2);
        EXPECT_LT(port, floor);
        EXPECT_EQ(taken.count(port), 0u);
        CServerSocket program;
        EXPECT_EQ(ListenLoopback(program, 15, port), port) << "the program can listen there";
    }
    // Another process cannot pick them while this one lives.
    const pid_t other = fork();
    if (other == 0)
        _exit(ReserveLoopbackPort(picked[0]) ? 1 : 0);
    int status = -1;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process took the port";
}
