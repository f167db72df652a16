// The client side of an SMTP flood from one public address while clients of
// another are served: python3 holds idle and trickling sessions against a
// server on loopback and prints what became of them and of the clients.
#pragma once

#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// From the flooder: holders (a NOOP a second once greeted), line drippers
// (a byte of a command line every half second, never its end) and data
// drippers (HELO, MAIL, RCPT and DATA, then a byte of data every half
// second), each opened again a second after the server closes it. Once the
// server has answered each of the flood's first connections (greeted it or
// closed it), so that the flooder holds what it can, the clients from their
// own address run one session each after the other (EHLO, MAIL, RCPT,
// QUIT); a flood the server never answers whole lets them start after a
// minute. A client the server leaves unanswered for half a minute ends the
// clients (the others are "not run"). Then nothing is opened again, and the
// run waits (at most cut_within seconds) until the server has closed every
// greeted dripper. Prints one JSON line.
inline constexpr char kSMTPFloodScript[] = R"PY(
import json, resource, selectors, socket, sys, threading, time
port, flooder, client = int(sys.argv[1]), sys.argv[2], sys.argv[3]
holders, drippers, clients = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
cut_within = float(sys.argv[7])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
selector = selectors.DefaultSelector()
dialogue = [b'HELO drip.test\r\n', b'MAIL FROM:<drip@remote.test>\r\n', b'RCPT TO:<bob@local.test>\r\n',
            b'DATA\r\n']
kinds = ('hold', 'line', 'data')
greeted = dict.fromkeys(kinds, 0)
cut = dict.fromkeys(kinds, 0)
unexpected = []
reopen = []
stopping = False
# The flood's first connections the server has neither greeted nor closed.
unanswered = holders + drippers
settled = threading.Event()

def answered(state):
    global unanswered
    if state.pop('first', False):
        unanswered -= 1
        if unanswered == 0:
            settled.set()

def open_one(kind, first=False):
    s = socket.socket()
    s.setblocking(False)
    s.bind((flooder, 0))
    try:
        s.connect(('127.0.0.1', port))
    except BlockingIOError:
        pass
    except OSError:
        s.close()
        answered({'first': first})
        reopen.append((time.monotonic() + 1, kind))
        return
    selector.register(s, selectors.EVENT_READ,
                      {'kind': kind, 'buf': b'', 'step': -1, 'next': None, 'sent': 0, 'first': first})

def send(s, data):
    try:
        s.send(data)
    except OSError:
        pass

def replies(state):
    while b'\r\n' in state['buf']:
        line, state['buf'] = state['buf'].split(b'\r\n', 1)
        if line[3:4] != b'-':
            yield line

def on_reply(s, state, line):
    kind, now = state['kind'], time.monotonic()
    if state['step'] == -1:
        answered(state)
        if not line.startswith(b'220'):
            unexpected.append(line.decode(errors='replace'))
            return
        greeted[kind] += 1
        state['step'] = 0
        if kind != 'data':
            state['next'] = now
            return
    elif kind != 'data' or state['step'] > len(dialogue):
        return
    else:
        code = b'354' if state['step'] == len(dialogue) else b'250'
        if not line.startswith(code):
            unexpected.append(line.decode(errors='replace'))
            return
        if state['step'] == len(dialogue):
            state['step'] += 1
            state['next'] = now
            return
    send(s, dialogue[state['step']])
    state['step'] += 1

def closed(key):
    state = key.data
    selector.unregister(key.fileobj)
    key.fileobj.close()
    answered(state)
    if state['step'] >= 0:
        cut[state['kind']] += 1
    reopen.append((time.monotonic() + 1, state['kind']))

served = []
def run_clients():
    settled.wait(60)
    unanswered_client = False
    for _ in range(clients):
        if unanswered_client:
            served.append('not run')
            continue
        codes = []
        try:
            s = socket.create_connection(('127.0.0.1', port), timeout=30, source_address=(client, 0))
            f = s.makefile('rb')
            def reply():
                while True:
                    line = f.readline()
                    if not line or line[3:4] != b'-':
                        return line[:3].decode(errors='replace') or 'closed'
            codes.append(reply())
            for command in (b'EHLO client.test', b'MAIL FROM:<ann@remote.test>', b'RCPT TO:<bob@local.test>',
                            b'QUIT'):
                s.sendall(command + b'\r\n')
                codes.append(reply())
            s.close()
        except OSError as error:
            codes.append(type(error).__name__)
            unanswered_client = isinstance(error, socket.timeout)
        served.append(' '.join(codes))

for i in range(drippers):
    open_one('line' if i % 2 == 0 else 'data', True)
for _ in range(holders):
    open_one('hold', True)
asker = threading.Thread(target=run_clients)
asker.start()
stopped_at = None
while True:
    now = time.monotonic()
    for key, _ in selector.select(0.05):
        try:
            data = key.fileobj.recv(65536)
        except OSError:
            data = b''
        if not data:
            closed(key)
            continue
        key.data['buf'] += data
        for line in list(replies(key.data)):
            on_reply(key.fileobj, key.data, line)
    now = time.monotonic()
    for key in list(selector.get_map().values()):
        state = key.data
        if state['next'] is None or now < state['next']:
            continue
        if state['kind'] == 'hold':
            send(key.fileobj, b'NOOP\r\n')
            state['next'] = now + 1.0
        else:
            pattern = b'NOOP' if state['kind'] == 'line' else b'line of data\r\n'
            send(key.fileobj, pattern[state['sent'] % len(pattern):][:1])
            state['sent'] += 1
            state['next'] = now + 0.5
    if not stopping:
        due = [item for item in reopen if item[0] <= now]
        reopen[:] = [item for item in reopen if item[0] > now]
        for _, kind in due:
            open_one(kind)
    if not stopping and not asker.is_alive():
        stopping, stopped_at = True, now
    if stopping:
        left = [k for k in selector.get_map().values() if k.data['kind'] != 'hold' and k.data['step'] >= 0]
        if not left or now - stopped_at > cut_within:
            break
openDrippers = {kind: 0 for kind in kinds}
for key in selector.get_map().values():
    if key.data['step'] >= 0:
        openDrippers[key.data['kind']] += 1
print(json.dumps({'served': served, 'greeted': greeted, 'cut': cut, 'open': openDrippers,
                  'unexpected': unexpected[:5]}))
)PY";

// The number after name in the text of one object of the printed JSON line.
inline int FloodNumberOf(const std::string& text, const std::string& name)
{
    const size_t at = text.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size() + 4);
}

// The object after name ("{...}") in text.
inline std::string FloodObjectOf(const std::string& text, const std::string& name)
{
    const size_t at = text.find("\"" + name + "\": {");
    return at == std::string::npos ? "" : text.substr(at, text.find('}', at) - at);
}

// Runs the flood against 127.0.0.1:port: holders idle and drippers
// trickling sessions from flooder while as many client sessions are run from
// client, one after the other (clients of them). The server is to cut each
// dripper within cutWithinSeconds (its deadlines and time to spare). Bounded
// in time.
inline ToolResult RunSMTPFlood(int port, const std::string& flooder, const std::string& client, int holders,
                               int drippers, int clients, int cutWithinSeconds)
{
    // Settling, the clients, and the wait for the cuts, each at most.
    const int boundMs = (60 + 60 + cutWithinSeconds + 60) * 1000;
    return RunTool({"/usr/bin/python3", "-c", kSMTPFloodScript, std::to_string(port), flooder, client,
                    std::to_string(holders), std::to_string(drippers), std::to_string(clients),
                    std::to_string(cutWithinSeconds)},
                   boundMs);
}

// Checks the printed outcome of a flood: each of the clients greeted and
// served, drippers of both kinds greeted and every greeted one cut by the
// server, none left trickling, and no reply other than the expected ones.
inline void ExpectFloodServedAndCut(const ToolResult& run, int clients)
{
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string& out = run.output;
    const std::string served = "220 250 250 250 221";
    int sessions = 0;
    for (size_t at = out.find(served); at != std::string::npos; at = out.find(served, at + 1))
        ++sessions;
    EXPECT_EQ(sessions, clients) << out;
    for (const char* kind : {"line", "data"}) {
        SCOPED_TRACE(kind);
        EXPECT_GT(FloodNumberOf(FloodObjectOf(out, "greeted"), kind), 0) << out;
        EXPECT_GT(FloodNumberOf(FloodObjectOf(out, "cut"), kind), 0) << out;
        EXPECT_EQ(FloodNumberOf(FloodObjectOf(out, "open"), kind), 0) << out;
    }
    EXPECT_NE(out.find("\"unexpected\": []"), std::string::npos) << out;
}
