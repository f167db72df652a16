// The real quarn's administration server against hostile python3 clients on
// loopback: clients that trickle their headers, hundreds of idle
// connections, a multipart upload of 200,000 parts, and large bodies without
// a login. Every client and wait is bounded in time.
#include "quarn_admin_fixture.h"
#include "host/login_throttle.h"
#include "tests/support/idle_flood.h"
#include "tests/support/run_tool.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace {

const char kHostileClients[] = R"PY(
import base64, http.client, json, socket, sys, threading, time

mode, port = sys.argv[1], int(sys.argv[2])
LOGIN = "Basic " + base64.b64encode(sys.argv[3].encode()).decode()
result = {}

def get_status():
    started = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", "/?ACTION=GETSTATUS", headers={"Authorization": LOGIN})
    answer = connection.getresponse()
    answer.read()
    connection.close()
    return answer.status, time.monotonic() - started

def post(headers, body, held=0, meanwhile=None):
    """Sends a POST whose body the server may refuse unread; its status or None.
    With meanwhile, the head and the first held bytes of the body go first and
    meanwhile() is called while the rest of the body waits."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=10)
    head = "POST /?ACTION=GETSTATUS HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n" % len(body)
    head += "".join("%s: %s\r\n" % item for item in headers.items()) + "\r\n"
    status = None
    try:
        connection.sendall(head.encode() + body[:held])
    except OSError:
        pass
    if meanwhile:
        meanwhile()
    try:
        for at in range(held, len(body), 1 << 20):
            connection.sendall(body[at:at + (1 << 20)])
    except OSError:
        pass
    try:
        answer = connection.recv(4096)
        if answer.startswith(b"HTTP/1."):
            status = int(answer[9:12])
    except OSError:
        pass
    connection.close()
    return status

if mode == "slow":
    # Sixteen clients (every slot, four addresses at their share of four)
    # send one byte a second for ten seconds unless the server ends their
    # connection first; each notes when it did.
    clients = [socket.create_connection(("127.0.0.1", port), timeout=10, source_address=("127.0.0.%d" % (2 + i // 4), 0))
               for i in range(16)]
    closed = []
    def drip(client):
        started = time.monotonic()
        client.settimeout(0.05)
        try:
            while time.monotonic() - started < 10:
                client.sendall(b"G")
                try:
                    if not client.recv(4096):
                        break
                except socket.timeout:
                    pass
                time.sleep(0.95)
            else:
                return
        except OSError:
            # Reset: the server closed it while bytes were still coming.
            pass
        closed.append(round(time.monotonic() - started, 2))
    threads = [threading.Thread(target=drip, args=(client,)) for client in clients]
    for thread in threads:
        thread.start()
    time.sleep(2.5)
    result["status"], result["seconds"] = get_status()
    for thread in threads:
        thread.join()
    result["closed"] = len(closed)
    result["closed_after"] = sorted(closed)
elif mode == "parts":
    part = b'--b0undary\r\nContent-Disposition: form-data; name="f"; filename="x"\r\n\r\nx\r\n'
    body = part * 200000 + b"--b0undary--\r\n"
    kind = {"Content-Type": "multipart/form-data; boundary=b0undary"}
    # Each upload stops half-way to the part limit until another client's
    # GETSTATUS has been answered: the loop must serve others while a body
    # is still due, however long that takes on a busy machine. A watcher
    # asks as well while the bulk of the bodies goes.
    meanwhile = []
    def status_meanwhile():
        meanwhile.append(get_status()[0])
    watched = []
    done = threading.Event()
    def watch():
        while not done.is_set():
            try:
                watched.append(get_status()[0])
            except OSError as error:
                watched.append(repr(error))
            time.sleep(0.05)
    watcher = threading.Thread(target=watch)
    watcher.start()
    held = len(part) * 500
    result["anonymous"] = post(kind, body, held, status_meanwhile)
    result["logged_in"] = post(dict(kind, Authorization=LOGIN), body, held, status_meanwhile)
    done.set()
    watcher.join()
    result["answered_meanwhile"] = meanwhile
    result["watched_other_than_200"] = len([status for status in watched if status != 200])
    result["watched_answers"] = len(watched)
    result["watched_wrong"] = [status for status in watched if status != 200]
    result["status_after"] = get_status()[0]
elif mode == "memory":
    def resident():
        with open("/proc/%s/status" % sys.argv[4]) as status:
            return int([line for line in status if line.startswith("VmRSS:")][0].split()[1]) // 1024
    idle = resident()
    body = b"x" * (64 << 20)
    result["statuses"] = [post({"Content-Type": "application/octet-stream"}, body) for _ in range(4)]
    result["status_after"] = get_status()[0]
    result["grown_mb"] = resident() - idle
print(json.dumps(result))
)PY";

class QuarnHostileClients : public QuarnAdmin {
protected:
    void SetUp() override
    {
        QuarnAdmin::SetUp();
        Start("HeaderTimeout=" + std::to_string(HeaderSeconds()) + "\n[Administrator]\nPassword=" + kAdminPassword +
              "\n");
    }
    // The administration server's header time for the test's run.
    virtual int HeaderSeconds() const { return 2; }
    // The script's JSON line for mode.
    std::string Run(const char* mode, int timeoutMs)
    {
        std::string account = std::string("Administrator:") + kAdminPassword;
        ToolResult run = RunTool({"python3", "-c", kHostileClients, mode, std::to_string(port), account,
                                  std::to_string(child->Pid())},
                                 timeoutMs);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return run.output;
    }

    // The number after "name": in the JSON text.
    static double Number(const std::string& json, const std::string& name)
    {
        size_t at = json.find("\"" + name + "\": ");
        return at == std::string::npos ? -1 : std::stod(json.substr(at + name.size() + 4));
    }

    int UploadFiles()
    {
        int count = 0;
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator(folder / "temp" / "http", error);
             it != std::filesystem::directory_iterator(); ++it)
            ++count;
        return count;
    }
};

}  // namespace

TEST_F(QuarnHostileClients, TricklingClientsLoseTheirSlotsAndGetStatusIsAnswered)
{
    std::string json = Run("slow", 30000);
    EXPECT_EQ(Number(json, "status"), 200) << json;
    // The request comes 2.5 s after the clients' first bytes; they would let
    // go of their slots only after 10 s. A request from an address within
    // its share takes the slot of one of them at once, and the rest go at
    // the header time of 2 s (counted in whole seconds) while they still
    // send. Held up, the request would wait the 7.5 s until the clients
    // stop; the bound leaves a loaded machine room below that.
    EXPECT_LT(Number(json, "seconds"), 6.0) << json;
    EXPECT_EQ(Number(json, "closed"), 16) << json;
}

// The idle flood runs with a header time of 30 s: an administrator held up
// until idle connections time out would wait that long for a slot, far
// beyond what any load makes a GETSTATUS take.
class QuarnIdleFlood : public QuarnHostileClients {
protected:
    int HeaderSeconds() const override { return 30; }
};

TEST_F(QuarnIdleFlood, HundredsOfIdleConnectionsDoNotHoldUpAnAdministrator)
{
    // 300 idle connections from ten addresses; 20 GETSTATUS from another
    // address, each answered well within the header time that idle
    // connections would make it wait.
    IdleFloodResult flood =
        FloodWhileAsking(port, std::string("Administrator:") + kAdminPassword, "/?ACTION=GETSTATUS");
    std::string log = ReadFile("logs/ServiceServer.log");
    // What the server said of the administrator's own address, should one
    // of its requests go unanswered.
    std::string ownLines;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("127.0.0.1") != std::string::npos)
            ownLines += line + "\n";
    EXPECT_EQ(flood.answered, 20) << flood.output << "\n" << ownLines;
    EXPECT_LT(flood.slowest, 15.0) << flood.output;
    EXPECT_GE(flood.held, 295) << flood.output;
    std::cout << "[ figures  ] slowest of 20 GETSTATUS under 300 idle connections: " << flood.slowest << " s\n";

    // Addresses past their share are refused, each logged once a minute.
    EXPECT_NE(log.find(": it holds its share of 4 connections"), std::string::npos) << log;
    for (const std::string& address : LoopbackAliases(2, 10)) {
        std::string line = "Refused a connection from " + address + ": ";
        size_t first = log.find(line);
        EXPECT_TRUE(first == std::string::npos || log.find(line, first + 1) == std::string::npos) << address << log;
    }
}

TEST_F(QuarnHostileClients, AnUploadOf200000PartsMakesNoFileAndDoesNotFreezeTheLoop)
{
    std::string json = Run("parts", 60000);
    // Without a login the body is not read: 401 (or the reset of a close
    // with the body unread).
    EXPECT_EQ(json.find("\"anonymous\": 200"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"logged_in\": 200"), std::string::npos) << json;
    EXPECT_NE(json.find("\"answered_meanwhile\": [200, 200]"), std::string::npos) << json;
    EXPECT_EQ(Number(json, "watched_other_than_200"), 0) << json;
    EXPECT_EQ(Number(json, "status_after"), 200) << json;
    EXPECT_EQ(UploadFiles(), 0);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(QuarnHostileClients, LargeBodiesWithoutALoginAreRefusedUnreadAndCostNoMemory)
{
    std::string json = Run("memory", 60000);
    EXPECT_EQ(json.find("200"), json.find("\"status_after\": 200") + 16) << json;
    EXPECT_EQ(json.find("\"statuses\": [401, 401, 401, 401]") != std::string::npos ||
                  json.find("null") != std::string::npos,
              true)
        << json;
    EXPECT_LT(Number(json, "grown_mb"), 32) << json;
    EXPECT_EQ(Stop(), 0);
}

TEST_F(QuarnHostileClients, LargeBodiesWithALoginInTheHeadersAreRead)
{
    std::string upload = (folder / "upload.bin").string();
    WriteFile("upload.bin", std::string(300000, 'u'));
    std::string account = std::string("Administrator:") + kAdminPassword;
    for (const char* scheme : {"--digest", "--basic"}) {
        CurlAnswer answer = CurlGet(base + "?ACTION=GETSTATUS", {scheme, "-u", account, "-F", "file=@" + upload});
        EXPECT_EQ(answer.status, 200) << scheme << " " << answer.body;
        EXPECT_NE(answer.body.find("RUNNING"), std::string::npos) << scheme;
    }
    EXPECT_EQ(CurlGet(base + "?ACTION=GETSTATUS", {"-F", "file=@" + upload}).status, 401);
    EXPECT_EQ(UploadFiles(), 0);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(QuarnHostileClients, WrongGuessesWithLargeBodiesCountTowardsTheLockout)
{
    std::string upload = (folder / "upload.bin").string();
    WriteFile("upload.bin", std::string(300000, 'u'));
    std::string account = std::string("Administrator:") + kAdminPassword;
    for (int guess = 0; guess < CLoginThrottle::kMaxFailures; ++guess)
        EXPECT_EQ(CurlGet(base + "?ACTION=GETSTATUS", {"--basic", "-u", "Administrator:guess" + std::to_string(guess),
                                                        "-F", "file=@" + upload})
                      .status,
                  401);
    CurlAnswer locked = CurlGet(base + "?ACTION=GETSTATUS", {"--basic", "-u", account});
    EXPECT_EQ(locked.status, 401);
    EXPECT_NE(locked.body.find("Too many failed logins"), std::string::npos) << locked.body;
    EXPECT_EQ(Stop(), 0);
}
