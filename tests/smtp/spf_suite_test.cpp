// The SPF check against the RFC 7208 test suite of Debian's python3-spf:
// each scenario's zone data served by a python3 DNS server on loopback,
// quarn's resolver pointed at it, and every case run through CSPFCheck.
// A case passes when the check's outcome is one the suite accepts;
// otherwise it must be listed, with its reason, among the deliberate
// deviations (and a listed case that passes must leave the list).
#include "net/dns_api.h"
#include "smtp/spf_check.h"
#include "smtp/spf_result.h"
#include "tests/smtp/spf_suite_deviations.h"
#include "tests/smtp/spf_suite_server.h"
#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/net/resolver_server_suite.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kDebianPython3[] = "/usr/bin/python3";

struct SuiteCase {
    int scenario = 0;
    std::string name, host, helo, sender;
    std::set<std::string> accepted;
};

std::vector<std::string> SplitAt(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    std::stringstream stream(text);
    std::string field;
    while (std::getline(stream, field, separator))
        fields.push_back(field);
    if (!text.empty() && text.back() == separator)
        fields.emplace_back();
    return fields;
}

// The suite's words for what the check gave: the SPF result when the
// evaluation finished (temperror when a DNS server failed); when the record
// could not be used (which the sender checks read as no record) the suite's
// none and permerror, and permerror alone for a term that is not understood.
std::set<std::string> OutcomeWords(int code, int result)
{
    if (code == kSPFFinished) {
        static const char* const words[] = {"pass", "fail", "softfail", "neutral", "none", "", "temperror"};
        return {words[result]};
    }
    if (code == kSPFUnknownTerm)
        return {"permerror"};
    return {"none", "permerror"};
}

class SPFSuiteTest : public ResolverServerSuite<SPFSuiteTest> {
protected:
    static void SetUpTestSuite()
    {
        if (!ProgramAvailable(kDebianPython3) || access(kSPFSuitePath, R_OK) != 0) {
            skipReason = "python3-spf or python3 is not installed";
            return;
        }
        dns = std::make_unique<ResolverServerScope>();
        const std::string casesFile = dns->Folder("cases.txt");
        if (!dns->Start({kDebianPython3, "-c", kSPFSuiteServer, std::to_string(dns->Port()), casesFile}, 20000))
            return;
        std::ifstream file(casesFile);
        for (std::string line; std::getline(file, line);) {
            std::vector<std::string> fields = SplitAt(line, '\t');
            if (fields.size() != 6)
                continue;
            SuiteCase c;
            c.scenario = std::stoi(fields[0]);
            c.name = fields[1];
            c.host = fields[2];
            c.helo = fields[3];
            c.sender = fields[4];
            for (const std::string& word : SplitAt(fields[5], ','))
                c.accepted.insert(word);
            cases->push_back(c);
        }
    }
    void SetUp() override
    {
        ResolverServerSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(cases->size(), 203u) << "the suite as Debian ships it";
    }

    // Runs one case with the resolver asking its scenario's server.
    static int Run(const SuiteCase& c, int* result)
    {
        DNSInit(nullptr, {"127.0.53." + std::to_string(c.scenario + 1)});
        CSPFCheck check;
        check.Clear();
        check.ip.AppendSz(c.host.c_str());
        check.helo.AppendSz(c.helo.c_str());
        check.sender.AppendSz(c.sender.c_str());
        int rc = kSPFWaiting;
        WaitUntil([&] { return (rc = check.Check(result)) != kSPFWaiting; }, 30000);
        return rc;
    }

    static inline std::unique_ptr<std::vector<SuiteCase>> cases = std::make_unique<std::vector<SuiteCase>>();
};

TEST_F(SPFSuiteTest, EveryCasePassesOrIsADeliberateDeviation)
{
    std::map<std::string, const char*> deviations;
    for (const SPFSuiteDeviation& deviation : kSPFSuiteDeviations)
        deviations[deviation.name] = deviation.reason;
    int passed = 0;
    for (const SuiteCase& c : *cases) {
        SCOPED_TRACE(c.name + ": " + c.sender + " from " + c.host);
        int result = -1;
        int code = Run(c, &result);
        ASSERT_NE(code, kSPFWaiting) << "no answer within 30 seconds";
        bool accepted = false;
        for (const std::string& word : OutcomeWords(code, result))
            accepted = accepted || c.accepted.count(word) > 0;
        auto listed = deviations.find(c.name);
        if (accepted) {
            ++passed;
            EXPECT_EQ(listed, deviations.end()) << "passes now: take it off the list of deviations";
        } else {
            EXPECT_NE(listed, deviations.end())
                << "code " << code << ", result " << SPFResultName(result) << " is none of the suite's results";
        }
        if (listed != deviations.end())
            deviations.erase(listed);
    }
    EXPECT_TRUE(deviations.empty()) << deviations.size() << " listed deviations name no case of the suite, the first "
                                    << (deviations.empty() ? "" : deviations.begin()->first);
    RecordProperty("passed", passed);
}

}  // namespace
