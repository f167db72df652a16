// A scripted POP3 server for tests: python3 serving every connection by one
// script of steps (send, send in parts, read a line, sleep, close), and
// logging the lines the client sent.
#pragma once

#include "tests/support/json_text.h"

#include <cstdio>
#include <string>
#include <vector>

// Serves every connection by the script (one JSON list of steps) until it
// is stopped: ["send", text], ["parts", [text, ...]] (sent apart, a pause
// between), ["recv"] (one line, logged), ["sleep", seconds], ["close"],
// ["endless", text] (text sent again and again until the client stops it).
// After the script it logs what else comes until the client closes. A
// connection closed before its first line (the readiness probe) logs nothing.
inline constexpr char kScriptedServer[] = R"PY(
import json, socket, sys, time
host, port, script, logpath = sys.argv[1], int(sys.argv[2]), json.load(open(sys.argv[3])), sys.argv[4]
listener = socket.socket(); listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((host, port)); listener.listen(8)
def lines(conn):
    data = b''
    while True:
        while b'\r\n' in data:
            line, data = data.split(b'\r\n', 1)
            yield line
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
while True:
    conn, _ = listener.accept(); conn.settimeout(30)
    reader = lines(conn); log = []
    try:
        for step in script:
            if step[0] == 'send': conn.sendall(step[1].encode('latin-1'))
            elif step[0] == 'parts':
                for part in step[1]:
                    conn.sendall(part.encode('latin-1')); time.sleep(0.15)
            elif step[0] == 'recv': log.append(next(reader).decode('latin-1'))
            elif step[0] == 'sleep': time.sleep(step[1])
            elif step[0] == 'close': break
            elif step[0] == 'endless':
                while True: conn.sendall(step[1].encode('latin-1'))
        if script and script[-1][0] != 'close':
            for line in reader: log.append(line.decode('latin-1'))
    except (StopIteration, OSError):
        pass
    conn.close()
    if log:
        with open(logpath, 'a') as out: out.write('\n'.join(log) + '\n--\n')
)PY";

// A script built step by step.
class Script {
public:
    Script& Send(const std::string& text) { return Add("[\"send\"," + JsonText(text) + "]"); }
    Script& Parts(const std::vector<std::string>& parts)
    {
        std::string list;
        for (const std::string& part : parts)
            list += (list.empty() ? "" : ",") + JsonText(part);
        return Add("[\"parts\",[" + list + "]]");
    }
    Script& Recv(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            Add("[\"recv\"]");
        return *this;
    }
    Script& Sleep(int seconds) { return Add("[\"sleep\"," + std::to_string(seconds) + "]"); }
    Script& Close() { return Add("[\"close\"]"); }
    Script& Endless(const std::string& text) { return Add("[\"endless\"," + JsonText(text) + "]"); }
    std::string Json() const { return "[" + steps + "]"; }

private:
    Script& Add(const std::string& step)
    {
        steps += (steps.empty() ? "" : ",") + step;
        return *this;
    }
    std::string steps;
};
