// The DNS self-test options run through the real program against dnsmasq,
// which a network namespace of the test's own makes the machine's DNS
// server: the Error store's recipients, the replay of the trace log and the
// repeated round of MX look-ups.
#include "tests/support/message/email_samples.h"
#include "tests/support/net/dns_namespace_run.h"
#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The number before " answered" on the line of domain; -1 when missing.
int AnsweredFor(const std::string& report, const std::string& domain)
{
    const size_t line = report.find(domain + ": ");
    if (line == std::string::npos)
        return -1;
    return std::atoi(report.c_str() + line + domain.size() + 2);
}

TEST(DNSSelfTestOptions, LookUpStoredRecipientsReplayTheTraceLogAndRepeat)
{
    TempFolder folder;
    folder.Write("emailerror/m_1.twml",
                 MessageFileBytes("From: a@example.test\r\nSubject: Failed\r\n\r\nBody\r\n",
                                  "<twkml><rcptto>ann@example.test</rcptto><rcptto>bob@nothere.test</rcptto></twkml>"));
    const std::string trace = "MX:example.test\nA:mail-a.example.test\nSPF:example.test\n"
                              "TXT:sel._domainkey.example.test\nDKEY:sel._domainkey.example.test\nnoise\n";
    folder.Write("logs/dnslookup.log", trace);
    ProgramRun run;
    std::string skip = RunInDnsNamespace(
        folder,
        [](const std::string& pidFile) {
            std::vector<std::string> arguments = DnsmasqZoneArguments("127.0.0.1", 53, true, pidFile);
            arguments.push_back("--mx-host=gmail.com,mx.gmail.test,10");
            return arguments;
        },
        "\"$quarn\" -testmxlookuplog > replay.txt\n"
        "\"$quarn\" -testmxlookuperrors > errors.txt\n"
        "\"$quarn\" -testmxlookup 200 > rounds.txt\n",
        run);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.error;

    // Only the lines of the log as it stood are replayed, though each
    // look-up appends to it.
    const std::string replay = folder.Read("replay.txt");
    EXPECT_EQ(replay.rfind("MX:example.test = mail-a.example.test mail-b.example.test\n"
                           "A:mail-a.example.test = 127.0.0.21\n"
                           "SPF:example.test = v=spf1 ip4:127.0.0.21 -all\n"
                           "TXT:sel._domainkey.example.test = v=DKIM1; k=rsa; ",
                           0),
              0u)
        << replay;
    EXPECT_EQ(replay.find("DKEY:"), std::string::npos) << replay;
    EXPECT_EQ(replay.find("noise"), std::string::npos) << replay;
    const std::string log = folder.Read("logs/dnslookup.log");
    EXPECT_EQ(log.rfind(trace, 0), 0u);
    EXPECT_NE(log.find("MX:example.test", trace.size()), std::string::npos) << "the replay's own look-ups are traced";

    const std::string errors = folder.Read("errors.txt");
    EXPECT_NE(errors.find("example.test: mail-a.example.test mail-b.example.test\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("nothere.test: no MX entries ("), std::string::npos) << errors;

    const std::string rounds = folder.Read("rounds.txt");
    EXPECT_GT(AnsweredFor(rounds, "gmail.com"), 0) << rounds;
    EXPECT_EQ(AnsweredFor(rounds, "yahoo.com"), 0) << rounds;
    EXPECT_NE(rounds.find("free.fr: "), std::string::npos) << "twenty domains in turn";
}

}  // namespace
