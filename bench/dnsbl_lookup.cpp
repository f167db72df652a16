// Block-list lookups of 10,000 addresses in two zones served by dnsmasq on
// loopback (one lists every address, the other none, so both are asked:
// 20,000 questions) beside c-ares asking the same names with the same
// concurrency: as many questions out at once as the block list's twelve
// workers have (each sends a batch of names together). Each iteration
// starts cold: a new block list, a new c-ares channel; the time runs from
// the first question to the last answer. The block list is polled as the
// main loop would: a pass over the addresses still waiting, then a 5 ms
// pause.
#include "bench/bench_dnsbl_server.h"
#include "net/dnsbl_list.h"
#include "net/dnsbl_result.h"
#include "foundation/containers/sz_list.h"
#include "net/host_lookup.h"

#include <benchmark/benchmark.h>

#include <ares.h>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <string>
#include <sys/select.h>
#include <thread>
#include <vector>

namespace {

// Both benchmarks derive their questions from the same counter: Addresses() gives the block list
// plain addresses, QueryNames() gives c-ares the reversed names in both zones. The block list is
// polled, with LookupIP called again for each address still waiting. c-ares is driven by its
// callback, where each answer starts the next question until the names run out. Both sides leave
// their set-up out of the measured time and report an error unless exactly kAddresses addresses
// were listed.
constexpr int kAddresses = 10000;
// Taken from the block list's own constants, so the c-ares side follows when the number of workers
// or their batch size changes.
constexpr int kConcurrency = CDNSBlockList::kDefaultShardCount * CDNSBlockList::kQueriesPerWorker;

std::vector<std::string> Addresses()
{
    std::vector<std::string> addresses;
    // The index is spread over the last three octets: i = 9999 gives 0, 39 and 15, so the address
    // is 10.0.39.15.
    for (int i = 0; i < kAddresses; ++i)
        addresses.push_back("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                            std::to_string(i % 256));
    return addresses;
}

std::vector<std::string> QueryNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < kAddresses; ++i) {
        std::string reversed = std::to_string(i % 256) + "." + std::to_string(i / 256 % 256) + "." +
                               std::to_string(i / 65536) + ".10.";
        names.push_back(reversed + "a.bench");
        names.push_back(reversed + "b.bench");
    }
    return names;
}

void BM_BlockListLookups(benchmark::State& state)
{
    BenchBlockListServer& server = BlockListServer();
    if (server.port == 0) {
        state.SkipWithError(server.error.c_str());
        return;
    }
    // This pointer is global, so it is put back after the loop. A return added inside the loop
    // would leave it null for whatever runs next.
    CHostLookup* saved = g_hostLookup;
    g_hostLookup = nullptr;
    std::vector<std::string> addresses = Addresses();
    for (auto _ : state) {
        CDNSBlockList list;
        list.SetServers({"127.0.0.1"}, server.port);
        CSZList weight(1);
        weight.AddCopy("a.bench");
        CSZList mark(1);
        mark.AddCopy("b.bench");
        list.Configure(&weight, 1, 0);
        list.Configure(&mark, 2, 0);
        // Points into addresses, which must not change while the loop runs; moving entries then
        // copies no strings.
        std::vector<const std::string*> waiting;
        for (const std::string& address : addresses)
            waiting.push_back(&address);
        int listed = 0;
        const auto started = std::chrono::steady_clock::now();
        while (!waiting.empty()) {
            // The waiting entries are packed to the front in place. kept never passes the reading
            // position, so only entries already read are overwritten: if the first and third of
            // three still wait, they move to slots 0 and 1 and the resize leaves two.
            size_t kept = 0;
            for (const std::string* address : waiting) {
                CDNSBlockZone* zone = nullptr;
                // Any result but kBlockWaiting finishes the address, and only kBlockListed is
                // counted, so a failed lookup shows up as a short total below.
                int rc = list.LookupIP(0, 0, nullptr, address->c_str(), &zone, 25, 0);
                if (rc == kBlockWaiting)
                    waiting[kept++] = address;
                else
                    listed += rc == kBlockListed;
            }
            waiting.resize(kept);
            // The last pass skips the pause, which would otherwise be added to the measured time.
            if (!waiting.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (listed != kAddresses) {
            static std::string why;
            why = "only " + std::to_string(listed) + " addresses were listed";
            state.SkipWithError(why.c_str());
        }
    }
    g_hostLookup = saved;
    state.SetItemsProcessed(state.iterations() * kAddresses);
}
BENCHMARK(BM_BlockListLookups)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

struct CAresRun {
    ares_channel channel = nullptr;
    const std::vector<std::string>* names = nullptr;
    size_t next = 0;
    int answered = 0;
    int listed = 0;
};

// OnAnswer and StartNext call each other: a finished question makes room for the next name, which
// keeps kConcurrency questions out until the names run out.
void StartNext(CAresRun& run);

void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* reply, int length)
{
    auto& run = *static_cast<CAresRun*>(arg);
    ++run.answered;
    // The callback also runs for timeouts and errors, when there may be no reply to parse.
    if (status == ARES_SUCCESS) {
        hostent* host = nullptr;
        if (ares_parse_a_reply(reply, length, &host, nullptr, nullptr) == ARES_SUCCESS && host) {
            // h_addr_list holds raw bytes in network order, so byte 0 is the first octet; block
            // lists answer with 127.x.x.x for a listed address.
            if (host->h_addr_list[0] && static_cast<unsigned char>(host->h_addr_list[0][0]) == 127)
                ++run.listed;
            ares_free_hostent(host);
        }
    }
    StartNext(run);
}

void StartNext(CAresRun& run)
{
    if (run.next < run.names->size())
        ares_query(run.channel, (*run.names)[run.next++].c_str(), 1 /* IN */, 1 /* A */, OnAnswer, &run);
}

void BM_CAresLookups(benchmark::State& state)
{
    BenchBlockListServer& server = BlockListServer();
    if (server.port == 0) {
        state.SkipWithError(server.error.c_str());
        return;
    }
    ares_library_init(ARES_LIB_INIT_ALL);
    std::vector<std::string> names = QueryNames();
    const std::string servers = "127.0.0.1:" + std::to_string(server.port);
    for (auto _ : state) {
        CAresRun run;
        run.names = &names;
        ares_options options{};
        options.timeout = 3000;
        options.tries = 2;
        // The mask tells c-ares which fields of options to read; ARES_OPT_TIMEOUTMS makes the
        // timeout 3000 milliseconds rather than seconds.
        if (ares_init_options(&run.channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS ||
            ares_set_servers_ports_csv(run.channel, servers.c_str()) != ARES_SUCCESS) {
            state.SkipWithError("c-ares did not start");
            break;
        }
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < kConcurrency; ++i)
            StartNext(run);
        for (;;) {
            fd_set readable;
            fd_set writable;
            FD_ZERO(&readable);
            FD_ZERO(&writable);
            // ares_fds returns the highest descriptor plus one, or 0 once no question is open,
            // which ends the loop.
            int count = ares_fds(run.channel, &readable, &writable);
            if (count == 0)
                break;
            timeval wait{};
            // Bounds the select by the next retry time, so that a lost packet is asked again even
            // if no other answer arrives.
            timeval* limit = ares_timeout(run.channel, nullptr, &wait);
            select(count, &readable, &writable, nullptr, limit);
            ares_process(run.channel, &readable, &writable);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        ares_destroy(run.channel);
        if (run.answered != static_cast<int>(names.size()) || run.listed != kAddresses)
            state.SkipWithError("not every name was answered");
    }
    ares_library_cleanup();
    // Counts addresses, not questions, to match the other benchmark; each address stands for two
    // names here.
    state.SetItemsProcessed(state.iterations() * kAddresses);
}
BENCHMARK(BM_CAresLookups)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
