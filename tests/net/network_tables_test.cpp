/*
 * Checks how CNetworkTables turns a TCP or UDP port into the names of the processes that hold it,
 * first on a made-up /proc tree and then on the running kernel. The tree ties a table line to a
 * process by inode: the number in the line comes back in a "socket:[...]" link under the process's
 * fd folder. Load() reads the tables and has to come before FindPortOwners(), which creates the
 * owner list when given a null one and otherwise appends to it. The tests delete each list
 * themselves.
 */
#include "tests/support/temp_folder.h"
#include "foundation/containers/xsz_list.h"
#include "net/network_tables.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kTcpHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const char kTcp6Header[] =
    "  sl  local_address                         remote_address                        st tx_queue "
    "rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One table line as the kernel prints it.
std::string Line(const std::string& local, const std::string& remote, const char* state, int inode)
{
    // The state follows the two addresses, and the inode is the tenth field, counting the "0:" at
    // the start.
    return "   0: " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000   100        0 " + std::to_string(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
}

std::vector<std::string> Names(const CXSZList* list)
{
    std::vector<std::string> names;
    // A null list gives no names, the same as an empty one.
    for (int32_t i = 0; list && i < list->count; ++i)
        names.emplace_back(list->items[i]);
    return names;
}

// A small /proc: exim4 listens on 0.0.0.0:25 and dual-stack [::]:143, quarn
// on 127.0.0.1:8080, a socket without a known owner on ::ffff:127.0.0.1:587,
// and "Service.EXE" has UDP port 53.
class FakeProc : public testing::Test {
protected:
    TempFolder folder;

    void SetUp() override
    {
        folder.Write("proc/net/tcp",
                     std::string(kTcpHeader) +
                         Line("00000000:0019", "00000000:0000", "0A", 5555) +
                         Line("0100007F:1F90", "00000000:0000", "0A", 7777) +
                         Line("0100007F:0019", "0100007F:D431", "01", 9999));
        folder.Write("proc/net/tcp6",
                     std::string(kTcp6Header) +
                         Line("00000000000000000000000000000000:008F",
                              "00000000000000000000000000000000:0000", "0A", 5555) +
                         Line("00000000000000000000000001000000:008F",
                              "00000000000000000000000000000000:0000", "0A", 6666) +
                         Line("0000000000000000FFFF00000100007F:024B",
                              "00000000000000000000000000000000:0000", "0A", 8888));
        // Port 0035 is 53; an unconnected UDP socket is listed with state 07, not 0A.
        folder.Write("proc/net/udp", std::string(kTcpHeader) +
                                         Line("00000000:0035", "00000000:0000", "07", 4444));
        Process(1234, "exim4", 5555);
        Process(1300, "ipv6only", 6666);
        Process(77, "quarn", 7777);
        Process(400, "Service.EXE", 4444);
        // IsExtended() depends on this folder: without proc/self the tables load, but no owner can
        // be named.
        std::filesystem::create_directories(folder.Path("proc/self/fd"));
    }

    // Descriptor 3 is the socket link that carries the inode; its target need not exist for the
    // link to be made. Descriptor 0 points to something else and has to be passed over.
    void Process(int pid, const std::string& name, int inode)
    {
        const std::string base = "proc/" + std::to_string(pid);
        folder.Write(base + "/comm", name + "\n");
        std::filesystem::create_directories(folder.Path(base + "/fd"));
        std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]",
                                        folder.Path(base + "/fd/3"));
        std::filesystem::create_symlink("/dev/null", folder.Path(base + "/fd/0"));
    }

    std::string Root() const { return folder.Path("proc"); }
};

TEST_F(FakeProc, FindsTheListenersOfAPort)
{
    CNetworkTables tables(Root().c_str());
    ASSERT_EQ(tables.Load(), 0);
    EXPECT_TRUE(tables.IsExtended());
    // An object loads its tables once; a second call is refused with -1.
    EXPECT_EQ(tables.Load(), -1);

    // A null or empty host matches any IPv4 listener, and a given one must equal the listening
    // address. A process whose name ends with ownName, in any letter case, is left out, so "arn"
    // hides quarn. "Service.EXE" is reported without its extension.
    struct Case {
        int udp;
        int port;
        const char* host;
        const char* ownName;
        std::vector<std::string> owners;
    } cases[] = {
        {0, 25, nullptr, "quarn", {"exim4"}},
        {0, 25, "", "quarn", {"exim4"}},
        {0, 25, "127.0.0.1", "quarn", {}},  // exim4 listens on 0.0.0.0, not on this address
        {0, 25, "0.0.0.0", "quarn", {"exim4"}},
        {0, 8080, nullptr, "quarn", {}},    // this program itself
        {0, 8080, nullptr, "QUARN", {}},
        {0, 8080, nullptr, "arn", {}},      // the name ends with it
        {0, 8080, nullptr, nullptr, {"quarn"}},
        {0, 8080, "localhost", nullptr, {"quarn"}},
        {0, 143, nullptr, nullptr, {"exim4"}},       // [::] holds IPv4 too; [::1] does not
        {0, 143, "127.0.0.1", nullptr, {}},
        {0, 587, "127.0.0.1", nullptr, {"???"}},     // owner gone or unknown
        {1, 53, nullptr, "quarn", {"Service"}},
        {0, 53, nullptr, "quarn", {}},
        {1, 25, nullptr, "quarn", {}},
    };
    for (const Case& c : cases) {
        // Starting from null checks that a list is made even when no owner is found.
        CXSZList* owners = nullptr;
        EXPECT_EQ(tables.FindPortOwners(c.udp, c.port, &owners, c.host, c.ownName), 0);
        ASSERT_NE(owners, nullptr);
        EXPECT_EQ(Names(owners), c.owners)
            << (c.udp ? "udp " : "tcp ") << c.port << " host " << (c.host ? c.host : "(none)");
        delete owners;
    }

    char* name = tables.GetProcessName(1234);
    EXPECT_STREQ(name, "exim4");
    std::free(name);
    name = tables.GetProcessName(4321);
    EXPECT_STREQ(name, "???");
    std::free(name);
}

// exim4 holds both ports, 143 through tcp6 and 25 through tcp, yet is added once, after the entry
// already in the list.
TEST_F(FakeProc, OwnersAppendToAGivenListOnce)
{
    CNetworkTables tables(Root().c_str());
    ASSERT_EQ(tables.Load(), 0);
    CXSZList* owners = new CXSZList(2);
    owners->AddCopy("earlier");
    EXPECT_EQ(tables.FindPortOwners(0, 143, &owners, nullptr, nullptr), 0);
    EXPECT_EQ(tables.FindPortOwners(0, 25, &owners, nullptr, nullptr), 0);
    EXPECT_EQ(Names(owners), (std::vector<std::string>{"earlier", "exim4"}));
    delete owners;
}

TEST_F(FakeProc, ProcessesAreListedOnlyWhenAnOwnerIsWanted)
{
    // A process that starts after the tables were read is still named: the
    // processes' thousands of links are read at the first entry found, not
    // with the tables (a free port needs none of them).
    CNetworkTables tables(Root().c_str());
    ASSERT_EQ(tables.Load(), 0);
    // The new process takes over inode 5555 from exim4, whose folder goes away. Getting "late" for
    // port 25 therefore proves that the links were read after Load().
    Process(2000, "late", 5555);
    std::filesystem::remove_all(folder.Path("proc/1234"));
    CXSZList* owners = nullptr;
    EXPECT_EQ(tables.FindPortOwners(0, 9, &owners, nullptr, nullptr), 0);
    EXPECT_EQ(Names(owners), std::vector<std::string>{});
    EXPECT_EQ(tables.FindPortOwners(0, 25, &owners, nullptr, nullptr), 0);
    EXPECT_EQ(Names(owners), std::vector<std::string>{"late"});
    delete owners;
}

TEST_F(FakeProc, WithoutProcessFoldersEveryOwnerIsUnknown)
{
    std::filesystem::remove_all(folder.Path("proc/self"));
    CNetworkTables tables(Root().c_str());
    ASSERT_EQ(tables.Load(), 0);
    EXPECT_FALSE(tables.IsExtended());
    CXSZList* owners = nullptr;
    // The port is found in the table but its owner cannot be looked up: the result is -5, and the
    // list still gets one "Unknown" entry.
    EXPECT_EQ(tables.FindPortOwners(0, 8080, &owners, nullptr, "quarn"), -5);
    EXPECT_EQ(Names(owners), std::vector<std::string>{"Unknown"});
    delete owners;
}

// A missing udp table gives -3. With tcp gone as well the result is -4, so the tcp failure is the
// one reported when both are missing.
TEST_F(FakeProc, MissingTablesAreReported)
{
    std::filesystem::remove(folder.Path("proc/net/udp"));
    EXPECT_EQ(CNetworkTables(Root().c_str()).Load(), -3);
    std::filesystem::remove(folder.Path("proc/net/tcp"));
    EXPECT_EQ(CNetworkTables(Root().c_str()).Load(), -4);
}

// A socket of this process, bound to loopback on a free port.
class BoundSocket {
public:
    // The port stays 0 in the zeroed address, so the kernel chooses one and getsockname reads it
    // back. If any step fails the descriptor is closed and set to -1, which Ok() reports.
    BoundSocket(int family, int type)
    {
        fd_ = socket(family, type, 0);
        if (fd_ < 0)
            return;
        sockaddr_storage address{};
        socklen_t length;
        if (family == AF_INET) {
            auto* four = reinterpret_cast<sockaddr_in*>(&address);
            four->sin_family = AF_INET;
            four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *four;
        } else {
            auto* six = reinterpret_cast<sockaddr_in6*>(&address);
            six->sin6_family = AF_INET6;
            // Unlike the IPv4 case this binds to every address, which the dual-stack test needs: a
            // socket on [::1] would not hold the IPv4 port.
            six->sin6_addr = in6addr_any;
            length = sizeof *six;
        }
        // Only stream sockets are put into listening; a datagram socket is listed once it is
        // bound.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            (type == SOCK_STREAM && listen(fd_, 1) != 0) ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    ~BoundSocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The kernel cuts comm to 15 characters, so a long program name is compared in the same short form
// that the tables see.
std::string OwnName()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The sockets are opened before Load(), which takes a snapshot. The last lookup passes the
// process's own name and so finds nobody, though the port is held.
TEST(NetworkTables, NamesThisProcessAsSsDoes)
{
    BoundSocket listener(AF_INET, SOCK_STREAM);
    BoundSocket datagram(AF_INET, SOCK_DGRAM);
    ASSERT_TRUE(listener.Ok() && datagram.Ok());
    const std::string own = OwnName();

    CNetworkTables tables;
    ASSERT_EQ(tables.Load(), 0);
    ASSERT_TRUE(tables.IsExtended());
    CXSZList* owners = nullptr;
    EXPECT_EQ(tables.FindPortOwners(0, listener.Port(), &owners, "127.0.0.1", "quarn"), 0);
    EXPECT_EQ(Names(owners), std::vector<std::string>{own});
    delete owners;
    owners = nullptr;
    EXPECT_EQ(tables.FindPortOwners(1, datagram.Port(), &owners, nullptr, "quarn"), 0);
    EXPECT_EQ(Names(owners), std::vector<std::string>{own});
    delete owners;
    owners = nullptr;
    EXPECT_EQ(tables.FindPortOwners(0, listener.Port(), &owners, nullptr, own.c_str()), 0);
    EXPECT_EQ(Names(owners), std::vector<std::string>{});
    delete owners;

    const std::string port = std::to_string(listener.Port());
    // ss serves as an independent witness: listening TCP sockets, numeric, with processes and no
    // header, limited to this port. It prints an owner as (("name",pid=...), hence the searched
    // text.
    ToolResult ss = RunTool({"ss", "-ltnpH", "sport = :" + port});
    ASSERT_EQ(ss.exitCode, 0) << ss.output;
    EXPECT_NE(ss.output.find("((\"" + own + "\","), std::string::npos) << ss.output;
}

// The listener appears only in the tcp6 table, on [::], and must still be found as the holder of
// the IPv4 port.
TEST(NetworkTables, ADualStackListenerHoldsTheIPv4Port)
{
    BoundSocket listener(AF_INET6, SOCK_STREAM);
    if (!listener.Ok())
        GTEST_SKIP() << "no IPv6 on this machine";
    CNetworkTables tables;
    ASSERT_EQ(tables.Load(), 0);
    CXSZList* owners = nullptr;
    EXPECT_EQ(tables.FindPortOwners(0, listener.Port(), &owners, nullptr, "quarn"), 0);
    EXPECT_EQ(Names(owners), std::vector<std::string>{OwnName()});
    delete owners;
}

}  // namespace
