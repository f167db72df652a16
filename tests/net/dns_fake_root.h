// A python3 (dnslib) stand-in for the DNS hierarchy on loopback addresses,
// every server on the same port given as the first argument: a root at
// 127.0.0.2 delegating "test" to 127.0.0.3, which delegates example.test
// to 127.0.0.4 and loop.test to 127.0.0.5, whose servers refer to each
// other (127.0.0.5 and 127.0.0.6) for ever. Only 127.0.0.4 answers MX
// questions; sub.example.test has no servers of its own. No server offers
// recursion. 127.0.0.1 accepts TCP connections so that a test sees it is
// up.
#pragma once

inline constexpr const char kDnsFakeRoot[] = R"PY(
import socket, sys, threading
from dnslib import DNSRecord, RR, QTYPE, A, MX, NS, SOA

port = int(sys.argv[1])

def under(name, zone):
    return name == zone or name.endswith("." + zone)

def referral(reply, zone, server, address):
    reply.add_auth(RR(zone + ".", QTYPE.NS, rdata=NS(server + "."), ttl=3600))
    if address:
        reply.add_ar(RR(server + ".", QTYPE.A, rdata=A(address), ttl=3600))

def root(reply, name, qtype):
    if under(name, "test"):
        referral(reply, "test", "ns1.nic.test", "127.0.0.3")
    else:
        reply.header.rcode = 3

def tld(reply, name, qtype):
    if name == "test" and qtype == QTYPE.NS:
        reply.add_answer(RR("test.", QTYPE.NS, rdata=NS("ns1.nic.test."), ttl=3600))
    elif under(name, "example.test"):
        referral(reply, "example.test", "ns1.example.test", "127.0.0.4")
    elif under(name, "loop.test"):
        referral(reply, "loop.test", "ns.a.loop.test", "127.0.0.5")
    else:
        reply.header.rcode = 3

def example(reply, name, qtype):
    if name == "example.test" and qtype == QTYPE.NS:
        reply.add_answer(RR("example.test.", QTYPE.NS, rdata=NS("ns1.example.test."), ttl=3600))
    elif name == "example.test" and qtype == QTYPE.MX:
        reply.add_answer(RR("example.test.", QTYPE.MX, rdata=MX("mx2.example.test.", 20), ttl=900))
        reply.add_answer(RR("example.test.", QTYPE.MX, rdata=MX("mx1.example.test.", 10), ttl=4000))
        reply.add_answer(RR("example.test.", QTYPE.MX, rdata=MX("127.0.0.1.", 30), ttl=4000))
    elif name == "sub.example.test" and qtype == QTYPE.MX:
        reply.add_answer(RR("sub.example.test.", QTYPE.MX, rdata=MX("mx.sub.example.test.", 5), ttl=600))
    elif under(name, "example.test"):
        reply.add_auth(RR("example.test.", QTYPE.SOA, rdata=SOA("ns1.example.test.", "admin.example.test."), ttl=60))
    else:
        reply.header.rcode = 5

def loop_a(reply, name, qtype):
    referral(reply, "loop.test", "ns.b.loop.test", "127.0.0.6")

def loop_b(reply, name, qtype):
    referral(reply, "loop.test", "ns.a.loop.test", "127.0.0.5")

servers = {"127.0.0.2": root, "127.0.0.3": tld, "127.0.0.4": example, "127.0.0.5": loop_a, "127.0.0.6": loop_b}

def serve(address, handler):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, port))
    while True:
        data, peer = udp.recvfrom(4096)
        try:
            request = DNSRecord.parse(data)
            reply = request.reply(ra=0, aa=1)
            handler(reply, str(request.q.qname).lower().rstrip("."), request.q.qtype)
            udp.sendto(reply.pack(), peer)
        except Exception:
            pass

for address, handler in servers.items():
    threading.Thread(target=serve, args=(address, handler), daemon=True).start()
ready = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
ready.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ready.bind(("127.0.0.1", port))
ready.listen(4)
while True:
    ready.accept()[0].close()
)PY";
