// SPF evaluations with warm DNS answers: CSPFCheck over the resolver's
// cache beside libspf2 over its own DNS cache, on the same records served
// by the same dnsmasq. libspf2 asks the machine's resolver, so the program
// first moves into a network and mount namespace of its own (root only)
// where dnsmasq listens on 127.0.0.1 port 53 and /etc/resolv.conf names it;
// quarn's resolver asks the same address. Each side evaluates every pair of
// sender domain and client address once before the clock runs, so that
// only cached answers are read; one iteration is one evaluation of each
// pair (a pass through an include, an mx, a redirect, a fail that walks
// the whole record).
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so that the rounds of both sides alternate.
#include "bench/bench_folder.h"
#include "net/dns_api.h"
#include "smtp/spf_check.h"
#include "smtp/spf_result.h"
#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/net/server_process.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <spf2/spf.h>
}

#include <chrono>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Pair {
    const char* sender;
    const char* ip;
    int result;  // what both sides must give
};

const Pair kPairs[] = {
    {"user@bench.test", "192.0.2.92", kSPFPass},       // the second mail host
    {"user@bench.test", "198.51.100.9", kSPFPass},     // through the include
    {"user@bench.test", "10.1.1.1", kSPFFail},         // every term asked
    {"user@second.test", "192.0.2.5", kSPFPass},       // a redirect, the first term
    {"user@second.test", "203.0.113.77", kSPFSoftFail},  // a redirect, every term asked
};

std::vector<std::string> ZoneArguments()
{
    return {
        kDnsmasqPath, "--keep-in-foreground", "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file=",
        "--user=root", "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53", "--local=/test/",
        "--local-ttl=3600",
        "--txt-record=bench.test,v=spf1 ip4:192.0.2.0/28 include:_spf.mail.test a:web.bench.test mx -all",
        "--txt-record=bench.test,google-site-verification=abcdef",
        "--txt-record=_spf.mail.test,v=spf1 ip4:198.51.100.0/24 ip4:203.0.112.0/24 ~all",
        "--txt-record=second.test,v=spf1 redirect=third.test",
        "--txt-record=third.test,v=spf1 ip4:192.0.2.0/24 include:_spf.mail.test a mx ~all",
        "--host-record=web.bench.test,192.0.2.80", "--host-record=third.test,192.0.2.200",
        "--mx-host=bench.test,mx1.bench.test,10", "--mx-host=bench.test,mx2.bench.test,20",
        "--mx-host=third.test,mx1.bench.test,10",
        "--host-record=mx1.bench.test,192.0.2.91", "--host-record=mx2.bench.test,192.0.2.92",
    };
}

// A network and mount namespace of the process's own: loopback up,
// /etc/resolv.conf naming 127.0.0.1, dnsmasq there on port 53. Empty when
// it stands, else why not.
struct PrivateDNS {
    BenchFolder folder;  // the working folder, where the resolver keeps its server file
    std::string error;
    ServerProcess dnsmasq;
    std::string resolvConf;

    PrivateDNS()
    {
        if (folder.path.empty() || chdir(folder.path.c_str()) != 0) {
            error = "no working folder";
            return;
        }
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
            error = std::string("no namespace of its own (root only): ") + std::strerror(errno);
            return;
        }
        // Nothing mounted here may show outside.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error = std::string("mounts stay shared: ") + std::strerror(errno);
            return;
        }
        int handle = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        request.ifr_flags = IFF_UP | IFF_RUNNING;
        bool up = handle >= 0 && ioctl(handle, SIOCSIFFLAGS, &request) == 0;
        if (handle >= 0)
            close(handle);
        if (!up) {
            error = "loopback stays down";
            return;
        }
        char pattern[] = "/tmp/quarn-bench-resolv-XXXXXX";
        int file = mkstemp(pattern);
        resolvConf = pattern;
        const char text[] = "nameserver 127.0.0.1\n";
        bool written = file >= 0 && write(file, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
        if (file >= 0)
            close(file);
        if (!written || mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            error = "/etc/resolv.conf could not be replaced";
            return;
        }
        dnsmasq.Start(ZoneArguments(), 53, 10000, error);
    }
    ~PrivateDNS()
    {
        if (!resolvConf.empty())
            unlink(resolvConf.c_str());
    }
};

// Made on first use and taken down at exit, dnsmasq with it.
PrivateDNS& DNS()
{
    static PrivateDNS dns;
    return dns;
}

int QuarnEvaluate(CSPFCheck& check, const Pair& pair, bool wait)
{
    check.Clear();
    check.ip.AppendSz(pair.ip);
    check.sender.AppendSz(pair.sender);
    check.helo.AppendSz("client.test");
    int result = -1;
    int rc = check.Check(&result);
    for (int i = 0; wait && rc == kSPFWaiting && i < 5000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rc = check.Check(&result);
    }
    return rc == kSPFFinished ? result : -1;
}

int LibSPF2Result(SPF_result_t result)
{
    switch (result) {
    case SPF_RESULT_PASS:
        return kSPFPass;
    case SPF_RESULT_FAIL:
        return kSPFFail;
    case SPF_RESULT_SOFTFAIL:
        return kSPFSoftFail;
    case SPF_RESULT_NEUTRAL:
        return kSPFNeutral;
    case SPF_RESULT_NONE:
        return kSPFNone;
    default:
        return -1;
    }
}

int LibSPF2Evaluate(SPF_server_t* server, const Pair& pair)
{
    SPF_request_t* request = SPF_request_new(server);
    SPF_request_set_ipv4_str(request, pair.ip);
    SPF_request_set_helo_dom(request, "client.test");
    SPF_request_set_env_from(request, pair.sender);
    SPF_response_t* response = nullptr;
    SPF_request_query_mailfrom(request, &response);
    int result = response ? LibSPF2Result(SPF_response_result(response)) : -1;
    if (response)
        SPF_response_free(response);
    SPF_request_free(request);
    return result;
}

void BM_QuarnSPFCheck(benchmark::State& state)
{
    if (!DNS().error.empty()) {
        state.SkipWithError(DNS().error.c_str());
        return;
    }
    DNSInit(nullptr, {"127.0.0.1"});
    CSPFCheck check;
    for (const Pair& pair : kPairs) {
        if (QuarnEvaluate(check, pair, true) != pair.result) {
            state.SkipWithError((std::string("unexpected result for ") + pair.sender + " " + pair.ip).c_str());
            return;
        }
    }
    for (auto _ : state) {
        for (const Pair& pair : kPairs)
            benchmark::DoNotOptimize(QuarnEvaluate(check, pair, false));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kPairs)));
}

void BM_LibSPF2(benchmark::State& state)
{
    if (!DNS().error.empty()) {
        state.SkipWithError(DNS().error.c_str());
        return;
    }
    SPF_server_t* server = SPF_server_new(SPF_DNS_CACHE, 0);
    for (const Pair& pair : kPairs) {
        if (LibSPF2Evaluate(server, pair) != pair.result) {
            SPF_server_free(server);
            state.SkipWithError((std::string("unexpected libspf2 result for ") + pair.sender + " " + pair.ip).c_str());
            return;
        }
    }
    for (auto _ : state) {
        for (const Pair& pair : kPairs)
            benchmark::DoNotOptimize(LibSPF2Evaluate(server, pair));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kPairs)));
    SPF_server_free(server);
}

BENCHMARK(BM_QuarnSPFCheck);
BENCHMARK(BM_LibSPF2);

}  // namespace
