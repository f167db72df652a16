// The directory user listing (ADUserToRecord) of 10,000 users beside
// ldapsearch doing the same work on the same slapd: the default filter of
// users, contacts and groups below the naming context, the fifteen
// standard attributes, one page of up to 20,000 entries sorted on cn by
// the server, over StartTLS with the server's certificate verified; the
// reference's LDIF is read into memory as the listing reads its records.
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// and compare the medians.
#include "tests/support/run_tool.h"
#include "tests/support/users/slapd_fixture.h"
#include "users/directory/ad_users.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kBenchUsers = 10000;

// The server with the fixture's entries and kBenchUsers more users below
// ou=bench; null (with the reason) when it could not be set up.
SlapdServer* Server(std::string* reason)
{
    static std::unique_ptr<SlapdServer> server;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        server = std::make_unique<SlapdServer>();
        server->extraEntries = "\ndn: ou=bench,dc=corp,dc=example\nobjectClass: organizationalUnit\nou: bench\n";
        for (int i = 0; i < kBenchUsers; i++) {
            const std::string n = std::to_string(i);
            server->extraEntries += "\ndn: cn=User " + n + ",ou=bench,dc=corp,dc=example\nobjectClass: adEntry\n"
                                    "objectClass: directoryAccount\ncn: User " + n + "\nobjectCategory: user\n"
                                    "sAMAccountName: user" + n + "\nmail: user" + n + "@corp.example\n"
                                    "description: Bench user " + n + "\ntelephoneNumber: +1 555 " + n + "\n"
                                    "title: Tester\nproxyAddresses: SMTP:user" + n + "@corp.example\n"
                                    "proxyAddresses: smtp:u" + n + "@corp.example\nuserAccountControl: 512\n";
        }
        failure = server->Start();
    }
    *reason = failure;
    return failure.empty() ? server.get() : nullptr;
}

std::string Host(const SlapdServer& server)
{
    return "127.0.0.1:" + std::to_string(server.port);
}

void BM_ADUserToRecord(benchmark::State& state)
{
    std::string reason;
    SlapdServer* server = Server(&reason);
    if (!server) {
        state.SkipWithError(reason.c_str());
        return;
    }
    LdapSecurity security;
    security.caFile = server->CertFile();
    size_t listed = 0;
    for (auto _ : state) {
        CADSI adsi(security);
        adsi.Load();
        CDirectoryUserList users;
        std::string trace;
        HResult result = kHrOk;
        int code = ADUserToRecord(adsi, "", Host(*server), SlapdServer::kAdmin, SlapdServer::kAdminPassword, "",
                                  &users, &trace, &result);
        listed = users.size();
        if (code != kADSIOk || listed < kBenchUsers) {
            state.SkipWithError(("listed " + std::to_string(listed) + ": " + trace).c_str());
            break;
        }
        benchmark::DoNotOptimize(users.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(listed));
}
BENCHMARK(BM_ADUserToRecord)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_LdapsearchPaged(benchmark::State& state)
{
    std::string reason;
    SlapdServer* server = Server(&reason);
    if (!server) {
        state.SkipWithError(reason.c_str());
        return;
    }
    setenv("LDAPTLS_CACERT", server->CertFile().c_str(), 1);
    std::vector<std::string> arguments = {"ldapsearch", "-x", "-ZZ", "-LLL", "-H", "ldap://" + Host(*server), "-D",
                                          SlapdServer::kAdmin, "-w", SlapdServer::kAdminPassword, "-b",
                                          SlapdServer::kBase, "-E", "pr=20000/noprompt", "-E",
                                          "sss=cn:caseIgnoreOrderingMatch", kADSIDefaultFilter};
    for (const std::string& name : ADSIStandardAttributes())
        arguments.push_back(name);
    size_t bytes = 0;
    for (auto _ : state) {
        ToolResult searched = RunTool(arguments, 120000);
        if (searched.exitCode != 0) {
            state.SkipWithError(searched.output.substr(0, 300).c_str());
            break;
        }
        bytes = searched.output.size();
        benchmark::DoNotOptimize(searched.output.data());
    }
    state.counters["ldif_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LdapsearchPaged)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
