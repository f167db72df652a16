// A python3 DNS server (dnslib) that serves the zone data of the SPF test
// suite shipped with Debian's python3-spf (rfc7208-tests.yml.gz, read with
// python3-yaml): scenario N (from 0) is answered on UDP and TCP at
// 127.0.53.(N+1) and the port given as the first argument, so that every
// scenario has a server of its own. Before it listens it writes the cases
// to the file named by the second argument, one per line, fields separated
// by tabs: scenario, name, client address, HELO name, sender and the
// accepted results joined by commas. It is ready when TCP 127.0.0.1 at the
// port accepts.
//
// The zone data are read as the suite's own runner reads them: an "SPF"
// entry is published as a TXT record unless the name has TXT entries,
// "NONE" publishes nothing, a name that is not listed does not exist, one
// CNAME level is followed. A "TIMEOUT" entry is answered with a server
// failure rather than silence, which the resolver reads the same way
// (a failure) without waiting for its time-out.
#pragma once

inline constexpr const char kSPFSuitePath[] = "/usr/share/doc/python3-spf/rfc7208-tests.yml.gz";

inline constexpr const char kSPFSuiteServer[] = R"PY(
import gzip, socket, struct, sys, threading, yaml
from dnslib import DNSRecord, RR, QTYPE, A, AAAA, MX, TXT, PTR, CNAME

SUITE = "/usr/share/doc/python3-spf/rfc7208-tests.yml.gz"
port = int(sys.argv[1])
scenarios = list(yaml.safe_load_all(gzip.open(SUITE)))

def records_of(entries):
    txt = []
    generate = True
    for entry in entries:
        if not isinstance(entry, dict):
            yield ("TIMEOUT", None)
            continue
        for kind, value in entry.items():
            if kind in ("TXT", "SPF") and isinstance(value, str):
                value = (value,)
            if kind == "TXT":
                generate = False
            elif kind == "SPF" and generate:
                txt.append(("TXT", value))
            if value != ("NONE",):
                yield (kind, value)
    if generate:
        for item in txt:
            yield item

zones = []
with open(sys.argv[2], "w") as cases:
    for number, scenario in enumerate(scenarios):
        zones.append({name.lower().rstrip("."): list(records_of(entries))
                      for name, entries in scenario["zonedata"].items()})
        for name, test in scenario["tests"].items():
            result = test["result"]
            results = result if isinstance(result, list) else [result]
            fields = [str(number), name, test["host"], test.get("helo", "") or "",
                      test.get("mailfrom", "") or "", ",".join(results)]
            cases.write("\t".join(f.replace("\t", " ").replace("\n", " ") for f in fields) + "\n")

def rdata(kind, value):
    if kind == "A":
        return A(value)
    if kind == "AAAA":
        return AAAA(value)
    if kind == "MX":
        return MX(value[1] or ".", value[0])
    if kind == "PTR":
        return PTR(value)
    if kind == "CNAME":
        return CNAME(value)
    return TXT([s.encode("utf-8") for s in value])

def answers(zone, name, qtype, reply, follow):
    if name not in zone:
        return False
    timeout = True
    for kind, value in zone[name]:
        if kind == "TIMEOUT":
            if timeout:
                raise TimeoutError()
            return True
        if kind == qtype:
            timeout = False
        if kind == qtype or (kind == "CNAME" and qtype != "CNAME"):
            reply.add_answer(RR(name, getattr(QTYPE, kind), rdata=rdata(kind, value), ttl=300))
        if kind == "CNAME" and qtype != "CNAME" and follow:
            answers(zone, value.lower().rstrip("."), qtype, reply, False)
    return True

def answer(zone, data):
    request = DNSRecord.parse(data)
    reply = request.reply()
    name = b".".join(request.q.qname.label).decode("latin-1").lower().rstrip(".")
    name = ".".join(label for label in name.split(".") if label)
    try:
        if not answers(zone, name, QTYPE[request.q.qtype], reply, True):
            reply.header.rcode = 3
    except TimeoutError:
        reply = request.reply()
        reply.header.rcode = 2
    except Exception:
        reply = request.reply()
        reply.header.rcode = 2
    return reply.pack()

def serve_udp(sock, zone):
    while True:
        data, peer = sock.recvfrom(4096)
        try:
            sock.sendto(answer(zone, data), peer)
        except Exception:
            pass

def serve_tcp_client(conn, zone):
    with conn:
        conn.settimeout(10)
        try:
            size = struct.unpack(">H", conn.recv(2))[0]
            data = b""
            while len(data) < size:
                chunk = conn.recv(size - len(data))
                if not chunk:
                    return
                data += chunk
            out = answer(zone, data)
            conn.sendall(struct.pack(">H", len(out)) + out)
        except Exception:
            return

def serve_tcp(sock, zone):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=serve_tcp_client, args=(conn, zone), daemon=True).start()

for number, zone in enumerate(zones):
    address = "127.0.53.%d" % (number + 1)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, port))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((address, port))
    tcp.listen(16)
    threading.Thread(target=serve_udp, args=(udp, zone), daemon=True).start()
    threading.Thread(target=serve_tcp, args=(tcp, zone), daemon=True).start()

ready = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
ready.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ready.bind(("127.0.0.1", port))
ready.listen(16)
while True:
    conn, _ = ready.accept()
    conn.close()
)PY";
