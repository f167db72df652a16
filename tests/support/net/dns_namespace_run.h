// Runs the real quarn program against dnsmasq in a network and mount
// namespace of the test's own: there dnsmasq listens on 127.0.0.1 port 53
// and /etc/resolv.conf names it, so the program finds it as the machine's
// DNS server, exactly as it would find a real one.
#pragma once

#include "tests/support/net/quarn_program.h"
#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

inline constexpr char kUnshareProgram[] = "/usr/bin/unshare";

// Brings loopback up, puts the given resolv.conf in place, starts dnsmasq
// (which detaches once bound) and runs the commands, which call the program
// as "$quarn"; dnsmasq is stopped on the way out. The commands may call
// "peers ADDRESS..." once: a second network namespace, joined to this one by
// a veth pair, holds those addresses, so that servers there ("inpeers
// PROGRAM ARGUMENT...") are other machines to the program, not its own.
inline constexpr char kDnsNamespacePrologue[] = R"SH(set -e
ip link set lo up
mount --bind "$1" /etc/resolv.conf
pidfile=$2
quarn=$3
shift 3
"$@"
peerpid=
trap 'kill "$(cat "$pidfile")"; [ -z "$peerpid" ] || kill $peerpid' EXIT
peers() {
    unshare -n sleep 3600 &
    peerpid=$!
    while [ "$(readlink /proc/$peerpid/ns/net)" = "$(readlink /proc/self/ns/net)" ]; do sleep 0.05; done
    ip link add qpeer0 type veth peer name qpeer1 netns $peerpid
    ip addr add 198.18.1.1/32 dev qpeer0
    ip link set qpeer0 up
    nsenter -t $peerpid -n ip link set lo up
    nsenter -t $peerpid -n ip link set qpeer1 up
    nsenter -t $peerpid -n ip route add 198.18.1.1/32 dev qpeer1
    for address in "$@"; do
        nsenter -t $peerpid -n ip addr add $address/32 dev qpeer1
        ip route add $address/32 dev qpeer0
    done
}
inpeers() { nsenter -t $peerpid -n "$@"; }
# The same in the background, with $! the program itself (nsenter execs
# it), so that killing $! ends it rather than a shell around it.
inpeers_bg() { nsenter -t $peerpid -n "$@" & }
)SH";

// Runs commands in folder with dnsmasq started by the arguments dnsmasq
// makes for a pid file (a detaching dnsmasq on 127.0.0.1 port 53), bounded
// to timeoutMs (a minute unless given). Empty with run filled; else the reason the test cannot run
// here (dnsmasq or unshare missing, or no permission for namespaces).
inline std::string RunInDnsNamespace(TempFolder& folder,
                                     const std::function<std::vector<std::string>(const std::string&)>& dnsmasq,
                                     const char* commands, ProgramRun& run, int timeoutMs = 60000)
{
    if (access(kDnsmasqPath, X_OK) != 0 || access(kUnshareProgram, X_OK) != 0)
        return "dnsmasq or unshare is not installed";
    TempFolder probe;
    if (RunProgram({kUnshareProgram, "-m", "-n", "true", nullptr}, probe.Path(), {}, 10000).exitCode != 0)
        return "no permission to make network namespaces here";
    std::string resolv = folder.Write("resolv.conf", "nameserver 127.0.0.1\n");
    std::string pidFile = folder.Path("dnsmasq.pid");
    std::string script = std::string(kDnsNamespacePrologue) + commands;
    std::vector<std::string> server = dnsmasq(pidFile);
    std::vector<const char*> argv = {kUnshareProgram, "-m", "-n", "/bin/sh", "-c", script.c_str(), "sh",
                                     resolv.c_str(), pidFile.c_str(), QuarnProgram()};
    for (const std::string& argument : server)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    run = RunProgram(argv, folder.Path(), {}, timeoutMs);
    return {};
}
