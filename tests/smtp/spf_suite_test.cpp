// The SPF check against the RFC 7208 test suite of Debian's python3-spf:
// each scenario's zone data served by a python3 DNS server on loopback,
// quarn's resolver pointed at it, and every case run through the SPF check
// of a session's sender check, which gives its verdict as the session acts
// on it (a fail rejected, a soft fail accepted). A case passes when that
// verdict is one of the results the suite accepts; otherwise it must be
// listed, with its reason, among the deliberate deviations (and a listed
// case that passes must leave the list).
#include "net/dns_api.h"
#include "smtp/sender_check.h"
#include "smtp/sender_check_settings.h"
#include "smtp/spf_check.h"
#include "smtp/spf_lookup.h"
#include "tests/smtp/sender_check_test_session.h"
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

// The suite's result for each verdict of the sender check, and whether the
// check turns the sender away (rejected, or deferred to try again).
struct SuiteVerdict {
    const char* text;
    const char* word;
    bool turnedAway;
};

constexpr SuiteVerdict kSuiteVerdicts[] = {
    {"Pass", "pass", false},           {"Failed, rejected", "fail", true},   {"Soft Fail, accepted", "softfail", false},
    {"Neutral", "neutral", false},     {"Norecord", "none", false},          {"Unknown", "none", false},
    {"PermError", "permerror", false}, {"TempError, deferred", "temperror", true},
};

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

    // Runs one case's SPF check with the resolver asking its scenario's
    // server, polled as the session polls it; the check when done.
    static std::unique_ptr<CSenderCheck> Run(const SuiteCase& c)
    {
        DNSInit(nullptr, {"127.0.53." + std::to_string(c.scenario + 1)});
        SenderCheckTestSession session;
        session.settings.spfLookup = &DefaultSPFLookup();
        session.settings.spfFailAction = kSPFActionReject;
        session.settings.spfSoftFailAction = kSPFActionAccept;
        auto check = std::make_unique<CSenderCheck>(kSenderCheckSPF, kCheckPhaseMail, DefaultSPFLookup());
        check->Reset(0);
        check->spf->ip.AppendSz(c.host.c_str());
        check->spf->helo.AppendSz(c.helo.c_str());
        check->spf->sender.AppendSz(c.sender.c_str());
        check->result = kCheckPending;
        CStr reply;
        WaitUntil([&] {
            session.PollSPF(*check, reply);
            return check->result != kCheckPending;
        }, 30000);
        return check;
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
        std::unique_ptr<CSenderCheck> check = Run(c);
        ASSERT_NE(check->result, kCheckPending) << "no answer within 30 seconds";
        const std::string text(check->resultText.data ? check->resultText.data : "", check->resultText.length);
        const SuiteVerdict* verdict = nullptr;
        for (const SuiteVerdict& known : kSuiteVerdicts)
            verdict = text == known.text ? &known : verdict;
        ASSERT_NE(verdict, nullptr) << "a verdict the suite has no word for: " << text;
        EXPECT_EQ(check->result == kCheckRejected, verdict->turnedAway) << text;
        const bool accepted = c.accepted.count(verdict->word) > 0;
        auto listed = deviations.find(c.name);
        if (accepted) {
            ++passed;
            EXPECT_EQ(listed, deviations.end()) << "passes now: take it off the list of deviations";
        } else {
            EXPECT_NE(listed, deviations.end()) << text << " is none of the suite's results";
        }
        if (listed != deviations.end())
            deviations.erase(listed);
    }
    EXPECT_TRUE(deviations.empty()) << deviations.size() << " listed deviations name no case of the suite, the first "
                                    << (deviations.empty() ? "" : deviations.begin()->first);
    RecordProperty("passed", passed);
}

}  // namespace
