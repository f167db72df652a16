// The real ostrel against hostile clients and careless settings: its data
// ports on this machine alone by default, and answering other machines (an
// address of loopback inside a network namespace of the test's own) only
// with the store's password; hundreds of idle connections while real
// requests are answered; a connection that sends nothing, closed at the
// header time; ports outside 1-65535; a pause that keeps taking adds and
// says that it holds them.
// Clients are curl and python3; every run is bounded in time.
#include "ostrel_program.h"

#include "tests/support/idle_flood.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kStorePassword[] = "St0re-Pw";
constexpr char kUnshare[] = "/usr/bin/unshare";
// The address the client from another machine speaks from.
constexpr char kOutsideAddress[] = "192.0.2.56";

// Inside the namespace: loopback up with the outside address on it, then
// ostrel started with each configuration in turn ($5, $6: files copied to
// ostrel.cfg) and awaited until it reports Ready, and the answers' codes printed as "<name> <code>" lines.
// $1 to $4: the outside address, the index and query ports, the password.
constexpr char kOutsideScript[] = R"SH(set -e
OUT=$1 INDEX=$2 QUERY=$3 PW=$4
shift 4
ip link set lo up
ip addr add "$OUT/32" dev lo
code() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@" || true; }
start() {
    cp "$1" ostrel.cfg
    ./ostrel >ostrel.out 2>&1 &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT
    tries=0
    # Ready, not merely answering: until the packs are checked the query
    # port answers 503.
    until curl -s --max-time 10 "http://127.0.0.1:$INDEX/?action=status" | grep -q '>Ready<'; do
        tries=$((tries + 1))
        [ $tries -lt 600 ] || {
            echo "not ready"; kill -0 "$pid" 2>/dev/null && echo "ostrel still running" || echo "ostrel gone"
            curl -s --max-time 10 "http://127.0.0.1:$INDEX/?action=status"; tail -n 30 ostrel.out; exit 3
        }
        sleep 0.1
    done
}
stop() { kill "$pid"; wait "$pid" || true; }
from_outside() { code --interface "$OUT" "$@"; }
start "$1"
echo "default-index $(from_outside "http://$OUT:$INDEX/?action=status")"
echo "default-query $(from_outside "http://$OUT:$QUERY/?action=status")"
echo "default-loopback $(code "http://127.0.0.1:$QUERY/?action=status")"
stop
start "$2"
echo "bare-index $(from_outside "http://$OUT:$INDEX/?action=status")"
echo "bare-query $(from_outside "http://$OUT:$QUERY/?action=query&index=eml")"
echo "bare-upload $(from_outside -F file=@up1.twml "http://$OUT:$INDEX/?action=addeml")"
echo "basic-in-clear $(from_outside -u "Administrator:$PW" "http://$OUT:$QUERY/?action=status")"
echo "wrong-digest $(from_outside --digest -u Administrator:wrong "http://$OUT:$QUERY/?action=status")"
echo "digest-index $(from_outside --digest -u "Administrator:$PW" "http://$OUT:$INDEX/?action=status")"
echo "digest-query $(from_outside --digest -u "Administrator:$PW" "http://$OUT:$QUERY/?action=query&index=eml")"
echo "digest-upload $(from_outside --digest -u "Administrator:$PW" -F file=@up2.twml "http://$OUT:$INDEX/?action=addeml")"
echo "loopback-bare $(code "http://127.0.0.1:$QUERY/?action=status")"
stop
)SH";

// The code a line "<name> <code>" of output gives name; "" without one.
std::string CodeOf(const std::string& output, const std::string& name)
{
    size_t at = output.find(name + " ");
    if (at == std::string::npos || (at > 0 && output[at - 1] != '\n'))
        return "";
    return output.substr(at + name.size() + 1, 3);
}

}  // namespace

class OstrelHostile : public OstrelProgram {
protected:
    // curl's status code for target on the administration port, logged in.
    std::string Administer(const std::string& target, const std::string& body = "")
    {
        std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                         "-u", std::string("Administrator:") + kStorePassword};
        if (!body.empty())
            args.insert(args.end(), {"--data-binary", body});
        args.push_back("http://127.0.0.1:" + std::to_string(adminPort) + target);
        return RunTool(args, 15000).output;
    }

    // What the logs gained past marks once line is among it (60 s at most;
    // a failure when it never comes).
    std::string AwaitLogged(const OstrelLogMarks& marks, const std::string& line)
    {
        std::string since;
        EXPECT_TRUE(WaitUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                since = OstrelLogs(folder.Path(), marks);
                return since.find(line) != std::string::npos;
            },
            60000))
            << line << "\n" << since;
        return since;
    }

    ArchiveStoreStatus Status()
    {
        ArchiveStoreStatus status;
        HttpAnswer answer = HttpGet(indexPort, "/?action=getstatistics");
        EXPECT_TRUE(ParseArchiveStoreStatus(answer.body, status)) << answer.body;
        return status;
    }
};

TEST_F(OstrelHostile, DataPortsAnswerOtherMachinesOnlyWithThePassword)
{
    if (access(kUnshare, X_OK) != 0 || RunTool({kUnshare, "-n", "true"}, 10000).exitCode != 0)
        GTEST_SKIP() << "no permission to make network namespaces here";
    OstrelPorts ports;
    ASSERT_TRUE(LayOutOstrelFolder(folder.Path(), ports));
    adminPort = ports.admin;
    indexPort = ports.index;
    queryPort = ports.query;
    const std::string account = std::string("[Administrator]\nPassword=") + kStorePassword + "\n";
    folder.Write("default.cfg", account + OstrelPortLines(ports));
    // Bound to every address: the Host lines go inside the port sections.
    std::string remote = OstrelPortLines(ports);
    for (const char* section : {"[IndexServer]\n", "[QueryServer]\n"})
        remote.replace(remote.find(section), std::strlen(section), std::string(section) + "Host=\n");
    folder.Write("remote.cfg", account + remote);
    const std::string first = "Subject: first\r\n\r\nfrom outside without the password\r\n";
    const std::string second = "Subject: second\r\n\r\nfrom outside with the password\r\n";
    folder.Write("up1.twml", TwmlFile(first, "s@x", "r@y"));
    folder.Write("up2.twml", TwmlFile(second, "s@x", "r@y"));

    ToolResult run = RunTool({kUnshare, "-n", "/bin/sh", "-c", kOutsideScript, "sh", kOutsideAddress,
                              std::to_string(indexPort), std::to_string(queryPort), kStorePassword, "default.cfg",
                              "remote.cfg"},
                             180000, folder.Path().c_str());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string& out = run.output;
    // By default the data ports listen on loopback alone.
    EXPECT_EQ(CodeOf(out, "default-index"), "000") << out;
    EXPECT_EQ(CodeOf(out, "default-query"), "000") << out;
    EXPECT_EQ(CodeOf(out, "default-loopback"), "200") << out;
    // Bound to every address: another machine needs the password.
    for (const char* refused : {"bare-index", "bare-query", "bare-upload", "basic-in-clear", "wrong-digest"})
        EXPECT_EQ(CodeOf(out, refused), "401") << refused << "\n" << out;
    for (const char* answered : {"digest-index", "digest-query", "digest-upload", "loopback-bare"})
        EXPECT_EQ(CodeOf(out, answered), "200") << answered << "\n" << out;

    // Only the upload with the password was taken: started again here, the
    // store packs what it had spooled.
    Launch();
    AwaitEmptyQueue();
    ASSERT_EQ(Stop(), 0);
    PackContents packs = ReadPacks(folder.Path("archive/packs"));
    EXPECT_EQ(packs.records.count({kPackBlob, StoreKeyHex(StoreKeyOf(first))}), 0u);
    EXPECT_EQ(packs.records.count({kPackBlob, StoreKeyHex(StoreKeyOf(second))}), 1u);

    std::string logs = OstrelLogs(folder.Path());
    EXPECT_NE(logs.find(std::string("Refused a request from ") + kOutsideAddress +
                        ": requests from other machines need the archive store password"),
              std::string::npos)
        << logs;
    EXPECT_EQ(logs.find(std::string("Refused a request from ") + kOutsideAddress + ": wrong archive store password"),
              std::string::npos)
        << "an address's refusals are logged once a minute\n" << logs;
    EXPECT_EQ(logs.find(kStorePassword), std::string::npos) << "the password never reaches a log";
}

TEST_F(OstrelHostile, HundredsOfIdleConnectionsDoNotHoldUpRealRequests)
{
    Prepare();
    Launch();
    struct Port {
        int number;
        const char* target;
    } const ports[] = {{indexPort, "/?action=status"}, {queryPort, "/?action=query&index=eml"}};
    for (const Port& port : ports) {
        SCOPED_TRACE(port.target);
        // 300 idle connections from ten addresses, opened again as the
        // server closes them; 20 requests from another address, each
        // answered long before the header time of 10 s that a server held
        // up by the idle connections would make them wait (the bound leaves
        // room for a loaded machine).
        IdleFloodResult flood = FloodWhileAsking(port.number, "-", port.target);
        EXPECT_EQ(flood.answered, 20) << flood.output;
        EXPECT_LT(flood.slowest, 5.0) << flood.output;
        EXPECT_GE(flood.held, 295) << flood.output;
        std::cout << "[ figures  ] slowest of 20 " << port.target << " under 300 idle connections: "
                  << flood.slowest << " s\n";
    }
    // An address past its share is refused, each logged once a minute (on
    // each port's log). The flood's own addresses reach their share only
    // while the server has not yet ended the connections their client
    // closed, so the share is shown with connections held open from an
    // address of their own.
    std::vector<int> held;
    for (int i = 0; i < 18; ++i) {
        int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.12", &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(indexPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(handle, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        ASSERT_EQ(connect(handle, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        held.push_back(handle);
    }
    std::string logs;
    for (int wait = 0; wait < 100 && logs.find("127.0.0.12: it holds its share of 16 connections") == std::string::npos;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ReadOstrelLogs(folder.Path(), {}, [&](const std::string& name, const std::string& lines) {
            if (name == "IndexServer.log")
                logs = lines;
        });
    }
    for (int handle : held)
        close(handle);
    EXPECT_NE(logs.find("Refused a connection from 127.0.0.12: it holds its share of 16 connections"),
              std::string::npos)
        << logs;
    for (const std::string& address : LoopbackAliases(2, 10)) {
        std::string line = "Refused a connection from " + address + ": ";
        size_t first = logs.find(line);
        EXPECT_TRUE(first == std::string::npos || logs.find(line, first + 1) == std::string::npos) << address << logs;
    }
}

// A connection that sends nothing is closed at the header time (10 s by
// default, here 3 s through the test's hook), on either data port.
TEST_F(OstrelHostile, AConnectionThatSendsNothingIsClosedAtTheHeaderTime)
{
    Prepare();
    launchEnvironment = {"OSTREL_HEADER_TIMEOUT_S=3"};
    Launch();
    const auto opened = std::chrono::steady_clock::now();
    std::vector<int> idle;
    for (int port : {indexPort, queryPort}) {
        idle.push_back(ConnectLoopbackRaw(port));
        ASSERT_GE(idle.back(), 0);
        timeval limit{30, 0};
        setsockopt(idle.back(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    for (int handle : idle) {
        char byte = 0;
        EXPECT_EQ(recv(handle, &byte, 1, 0), 0) << "closed by the server within 30 s";
        close(handle);
    }
    // The time is kept in whole seconds: never before 2 s.
    EXPECT_GT(std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count(), 1.5);
    ASSERT_EQ(Stop(), 0);
}

TEST_F(OstrelHostile, PortsOutsideTheirRangeAreRefusedAndNothingMoves)
{
    Prepare(std::string("[Administrator]\nPassword=") + kStorePassword + "\n");
    Launch();
    const std::string pushed[] = {
        configuration + "[IndexServer]\nPort=" + std::to_string(indexPort + 65536) + "\n",
        configuration + "[QueryServer]\nPort=-1\n",
        configuration + "[Service]\nPort=" + std::to_string(adminPort + 65536) + "\n",
    };
    for (const std::string& text : pushed)
        EXPECT_EQ(Administer("/service?action=SETCONFIG", "<CONFIG>" + text + "</CONFIG>"), "400") << text;
    // Refused whole: the file keeps the running configuration, and the
    // reconfiguration that the running configuration pushed again brings is
    // the only one, which moves nothing.
    EXPECT_EQ(folder.Read("ostrel.cfg"), configuration);
    const OstrelLogMarks pushedAgain = MarkOstrelLogs(folder.Path());
    EXPECT_EQ(Administer("/service?action=SETCONFIG", "<CONFIG>" + configuration + "</CONFIG>"), "200");
    const std::string applied = "Initializing from configuration file";
    const std::string since = AwaitLogged(pushedAgain, applied);
    EXPECT_EQ(since.find(applied, since.find(applied) + 1), std::string::npos) << since;
    EXPECT_EQ(HttpGet(indexPort, "/?action=status").status, 200);
    EXPECT_EQ(HttpGet(queryPort, "/?action=status").status, 200);
    EXPECT_EQ(Administer("/service?action=GETSTATUS"), "200");
    ASSERT_EQ(Stop(), 0);

    // The same in the file at start: the administration port cannot start.
    folder.Write("ostrel.cfg", configuration + "[Service]\nPort=" + std::to_string(adminPort + 65536) + "\n");
    CChildProcess store;
    ASSERT_EQ(StartOstrel(folder.Path(), store), 0);
    ASSERT_EQ(store.Wait(60000, nullptr), CChildProcess::kEnded);
    EXPECT_EQ(store.ExitCode(), 1);
    std::string logs = OstrelLogs(folder.Path());
    EXPECT_NE(logs.find("Port " + std::to_string(adminPort + 65536) + " of [Service] is outside 1-65535"),
              std::string::npos)
        << logs;
}

TEST_F(OstrelHostile, APauseStopsIndexingButNotIntake)
{
    Prepare(std::string("[Administrator]\nPassword=") + kStorePassword + "\n");
    Launch();
    ASSERT_EQ(Administer("/service?action=PAUSE"), "200");
    const OstrelLogMarks paused = MarkOstrelLogs(folder.Path());
    std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        folder.Write("archive/queue/p_" + std::to_string(i) + ".twml",
                     TwmlFile("Subject: paused " + std::to_string(i) + "\r\n\r\nbody\r\n", "s@x", "r@y"));
        paths.push_back(queue + "/p_" + std::to_string(i) + ".twml");
    }
    HttpAnswer added = AddLocal(paths);
    EXPECT_EQ(added.status, 200) << added.body;
    EXPECT_NE(added.body.find("taken=\"40\""), std::string::npos) << added.body;
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("archive/queue"))) << "taken and spooled";
    EXPECT_EQ(HttpGet(queryPort, "/?action=query&index=eml", 10).status, 200) << "queries are answered";
    // Nothing is indexed while paused: once the packer has found the work
    // (and says the pause holds it), the queue is still where the adds left it.
    AwaitLogged(paused, "Indexing is paused; 40 files wait in the queue");
    EXPECT_EQ(Status().queue, 40);

    ASSERT_EQ(Administer("/service?action=CONTINUE"), "200");
    AwaitEmptyQueue();
    std::string statistics = HttpGet(indexPort, "/?action=statisticsget").body;
    EXPECT_NE(statistics.find("indexed=\"40\""), std::string::npos) << statistics;
}
