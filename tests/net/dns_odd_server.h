// A python3 DNS server (dnslib) on loopback whose answers are odd on
// purpose: truncated, without RA, forged ahead of the true reply, with
// looping compression pointers, with error codes, or no answer at all. It
// serves UDP and TCP on 127.0.0.1 at the port given as its first argument
// and answers the TXT question "count.NAME" with how many questions for
// NAME it has seen.
#pragma once

// Runs each question, from UDP or TCP, through one function that counts the name under a lock and
// then picks the reply by name; unknown names get a name error, and None means silence. The lock
// is needed because each TCP client has its own thread. Counts cover both transports, so a
// question repeated over TCP after a truncated reply counts twice, while a count question is
// counted under its own name. Ahead of a true UDP reply, send_extra can send false ones from the
// serving socket or from a second one; over TCP it does nothing.
inline constexpr const char kDnsOddServer[] = R"PY(
import socket, struct, sys, threading
from dnslib import DNSRecord, DNSHeader, DNSQuestion, RR, QTYPE, A, MX, TXT, PTR, CNAME

port = int(sys.argv[1])
seen = {}
lock = threading.Lock()

def name_of(request):
    return str(request.q.qname).lower().rstrip(".")

def record(name, rdata, rtype):
    return RR(name, rtype, rdata=rdata, ttl=300)

def answer(data, tcp, send_extra):
    request = DNSRecord.parse(data)
    name = name_of(request)
    with lock:
        seen[name] = seen.get(name, 0) + 1
    reply = request.reply()
    if name.startswith("count."):
        with lock:
            count = seen.get(name[6:], 0)
        reply.add_answer(record(request.q.qname, TXT(str(count)), QTYPE.TXT))
    elif name == "truncated.test":
        if tcp:
            reply.add_answer(record(request.q.qname, MX("mx.truncated.test.", 10), QTYPE.MX))
        else:
            reply.header.tc = 1
    elif name == "norecursion.test":
        reply.header.ra = 0
        reply.add_answer(record(request.q.qname, A("127.0.0.9"), QTYPE.A))
    elif name == "spoofed.test":
        forged = request.reply()
        forged.add_answer(record(request.q.qname, A("127.6.6.6"), QTYPE.A))
        send_extra(forged.pack(), True)
        forged.header.id = (request.header.id + 1) & 0xffff
        send_extra(forged.pack(), False)
        other = DNSRecord(DNSHeader(id=request.header.id, qr=1, ra=1, rd=1), q=DNSQuestion("other.test", request.q.qtype))
        other.add_answer(record("other.test", A("127.6.6.8"), QTYPE.A))
        send_extra(other.pack(), False)
        reply.add_answer(record(request.q.qname, A("127.0.0.7"), QTYPE.A))
    elif name == "loop.test":
        packed = bytearray(request.reply().pack())
        packed[6:8] = struct.pack(">H", 1)
        at = len(packed)
        # An MX record whose host name is a pointer to itself.
        packed += b"\xc0\x0c" + struct.pack(">HHIH", 15, 1, 300, 4) + struct.pack(">H", 10)
        packed += struct.pack(">H", 0xc000 | (at + 14))
        return bytes(packed)
    elif name == "servfail.test":
        reply.header.rcode = 2
    elif name == "refused.test":
        reply.header.rcode = 5
    elif name == "formerr.test":
        reply.header.rcode = 1
    elif name == "silent.test":
        return None
    elif name == "split.test":
        reply.add_answer(record(request.q.qname, TXT(["v=spf1 a -all", " and more"]), QTYPE.TXT))
    elif name == "9.0.0.127.in-addr.arpa":
        reply.add_answer(record(request.q.qname, PTR("first.test."), QTYPE.PTR))
        reply.add_answer(record(request.q.qname, PTR("second.test."), QTYPE.PTR))
    elif name == "cname.test":
        reply.add_answer(record(request.q.qname, CNAME("real.test."), QTYPE.CNAME))
        reply.add_answer(record("real.test.", MX("mx.real.test.", 5), QTYPE.MX))
    else:
        reply.header.rcode = 3
    return reply.pack()

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", port))
stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
stranger.bind(("127.0.0.1", 0))

def serve_udp():
    while True:
        data, peer = udp.recvfrom(4096)
        def extra(packed, from_stranger):
            (stranger if from_stranger else udp).sendto(packed, peer)
        try:
            out = answer(data, False, extra)
        except Exception:
            continue
        if out is not None:
            udp.sendto(out, peer)

def serve_tcp_client(conn):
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
            out = answer(data, True, lambda packed, s: None)
            if out is not None:
                # In two pieces, as a slow network would deliver it.
                framed = struct.pack(">H", len(out)) + out
                conn.sendall(framed[:5])
                conn.sendall(framed[5:])
        except Exception:
            return

tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind(("127.0.0.1", port))
tcp.listen(16)
threading.Thread(target=serve_udp, daemon=True).start()
while True:
    conn, _ = tcp.accept()
    threading.Thread(target=serve_tcp_client, args=(conn,), daemon=True).start()
)PY";
