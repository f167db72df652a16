// A flood of idle connections against a real server, with real requests
// asked meanwhile: a python3 client holds a number of connections from each
// of some loopback addresses, sending nothing and opening a new one for each
// the server closes, while it asks the requests one after another from an
// address of its own and times each. Bounded in time.
#pragma once

#include "tests/support/run_tool.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

inline constexpr char kIdleFloodScript[] = R"PY(
import base64, http.client, json, selectors, socket, sys, threading, time

host, port, source = sys.argv[1], int(sys.argv[2]), sys.argv[3]
flooders, each = sys.argv[4].split(","), int(sys.argv[5])
login = sys.argv[6]
targets = sys.argv[7:]
selector = selectors.DefaultSelector()
counts = {"opened": 0, "closed": 0}
stop = threading.Event()

def open_from(address):
    client = socket.socket()
    client.setblocking(False)
    client.bind((address, 0))
    try:
        client.connect((host, port))
    except BlockingIOError:
        pass
    except OSError:
        client.close()
        return
    selector.register(client, selectors.EVENT_READ, address)
    counts["opened"] += 1

def hold():
    while not stop.is_set():
        for key, _ in selector.select(0.05):
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            if data:
                continue
            selector.unregister(key.fileobj)
            key.fileobj.close()
            counts["closed"] += 1
            open_from(key.data)

for address in flooders:
    for _ in range(each):
        open_from(address)
holder = threading.Thread(target=hold)
holder.start()
time.sleep(1.0)
answers = []
for target in targets:
    started = time.monotonic()
    status = 0
    try:
        connection = http.client.HTTPConnection(host, port, timeout=30, source_address=(source, 0))
        headers = {"Authorization": "Basic " + base64.b64encode(login.encode()).decode()} if login != "-" else {}
        connection.request("GET", target, headers=headers)
        answer = connection.getresponse()
        answer.read()
        status = answer.status
        connection.close()
    except OSError:
        pass
    answers.append([status, time.monotonic() - started])
held = len(selector.get_map())
stop.set()
holder.join()
print(json.dumps({"answers": answers, "held": held, "opened": counts["opened"], "closed": counts["closed"]}))
)PY";

struct IdleFloodAnswer {
    int status = 0;
    double seconds = 0;
};

struct IdleFloodResult {
    std::vector<IdleFloodAnswer> answers;
    int answered = 0;     // answers with status 200
    double slowest = 0;   // seconds of the slowest answer
    int held = 0;    // flood connections open when the requests were done
    int opened = 0;  // flood connections opened in all
    int closed = 0;  // of them, closed by the server
    std::string output;
};

// Holds perFlooder idle connections from each flooder address to
// host:port while each target is asked (GET, Basic login when login is not
// "-") from source. timeoutMs bounds the whole run.
inline IdleFloodResult RunIdleFlood(const std::string& host, int port, const std::string& source,
                                    const std::vector<std::string>& flooders, int perFlooder,
                                    const std::string& login, const std::vector<std::string>& targets,
                                    int timeoutMs = 120000)
{
    std::string joined;
    for (const std::string& flooder : flooders)
        joined += (joined.empty() ? "" : ",") + flooder;
    std::vector<std::string> argv = {"python3", "-c", kIdleFloodScript, host, std::to_string(port), source, joined,
                                     std::to_string(perFlooder), login};
    argv.insert(argv.end(), targets.begin(), targets.end());
    ToolResult run = RunTool(argv, timeoutMs);
    IdleFloodResult result;
    result.output = run.output;
    // {"answers": [[200, 0.01], ...], "held": n, "opened": n, "closed": n}
    size_t at = run.output.find("\"answers\": [");
    if (at == std::string::npos)
        return result;
    std::istringstream list(run.output.substr(at + 12));
    for (char c = 0; list >> c && c == '[';) {
        IdleFloodAnswer answer;
        list >> answer.status >> c >> answer.seconds >> c >> c;
        result.answers.push_back(answer);
        result.answered += answer.status == 200;
        result.slowest = std::max(result.slowest, answer.seconds);
        if (c != ',')
            break;
    }
    auto number = [&](const char* name) {
        size_t found = run.output.find(std::string("\"") + name + "\": ");
        return found == std::string::npos ? -1 : std::atoi(run.output.c_str() + found + std::string(name).size() + 4);
    };
    result.held = number("held");
    result.opened = number("opened");
    result.closed = number("closed");
    return result;
}

// Loopback addresses 127.0.0.<first> … 127.0.0.<first + count - 1>.
inline std::vector<std::string> LoopbackAliases(int first, int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back("127.0.0." + std::to_string(first + i));
    return addresses;
}

// The flood of the servers' tests against the loopback port: 300 idle
// connections, 30 from each of 127.0.0.2 … 127.0.0.11, while 20 requests
// for target are asked from 127.0.0.1.
inline IdleFloodResult FloodWhileAsking(int port, const std::string& login, const std::string& target)
{
    return RunIdleFlood("127.0.0.1", port, "127.0.0.1", LoopbackAliases(2, 10), 30, login,
                        std::vector<std::string>(20, target));
}
