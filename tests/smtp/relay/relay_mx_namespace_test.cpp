// The real quarn's relay delivering to MX hosts in a network namespace of
// the test's own, where a second namespace joined to it carries the mail
// hosts' addresses (198.18.0.x) and dnsmasq is the machine's DNS server: the first two mail
// hosts of a domain take no connections and the third takes the message;
// the next message of the domain goes to the third at once (the two that
// failed were demoted); a domain without MX records is its own host. (A
// mail host that is this machine: relay_mx_self_test.cpp.)
#include "tests/smtp/relay_namespace_run.h"
#include "tests/support/store_message_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

// Inside the namespace: the mail hosts' addresses among the peers, smtp-sink
// on the two that take mail, quarn until the Sent store holds every
// message (at most 150 s: a loaded machine starts quarn slowly).
constexpr char kRelayScenario[] = R"SH(
peers 198.18.0.1 198.18.0.2 198.18.0.3 198.18.0.5
# Each sink's process id is kept to end it: under sh, jobs -p within $(...)
# lists nothing.
sinks=
for address in 198.18.0.3 198.18.0.5; do
    inpeers_bg /usr/sbin/smtp-sink -u nobody $address:25 10
    sinks="$sinks $!"
done
./quarn > quarn.out 2>&1 &
pid=$!
for i in $(seq 1500); do
    [ "$(ls emailsent 2>/dev/null | grep -c twml)" -ge 3 ] && break
    sleep 0.1
done
kill $pid
wait $pid || true
kill $sinks 2>/dev/null || true
)SH";

TEST(RelayMXNamespace, MailHostsTriedInTurnDemotedRefusedAndImplicit)
{
    if (access("/usr/sbin/smtp-sink", X_OK) != 0)
        GTEST_SKIP() << "smtp-sink (postfix) is not installed";
    TempFolder folder;
    PrepareRelayFolder(folder, "[Default]\nLogLevel=Debug\n[SMTPServer]\nPort=2525\nDomains=local.test\n"
                               "DomainPrimary=local.test\n[SMTPSender]\nConnections=1\nStoreSent=1\nTLS=0\n");
    ASSERT_EQ(QueueRelayMessages(folder, {{"first", "a@three.test"}, {"second", "b@three.test"},
                                          {"plain", "d@plain.test"}}),
              "");
    ProgramRun run;
    const std::string skip = RunRelayScenario(
        folder,
        {"--mx-host=three.test,h3.three.test,30", "--mx-host=three.test,h1.three.test,10",
         "--mx-host=three.test,h2.three.test,20", "--host-record=h1.three.test,198.18.0.1",
         "--host-record=h2.three.test,198.18.0.2", "--host-record=h3.three.test,198.18.0.3",
         "--host-record=plain.test,198.18.0.5"},
        kRelayScenario, run);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
    const std::string log = folder.Read("logs/SMTP Relay.log");
    EXPECT_EQ(MessageFilesIn(folder.Path("emailsent")), 3) << folder.Read("quarn.out") << log;

    auto count = [&log](const std::string& pattern) {
        const std::regex expression(pattern);
        return std::distance(std::sregex_iterator(log.begin(), log.end(), expression), std::sregex_iterator());
    };
    // Each failed host once: the second message goes to the third host at once.
    EXPECT_EQ(count("Email delivery failure <[a-z]+>: .*198\\.18\\.0\\.1:25"), 1) << log;
    EXPECT_EQ(count("Email delivery failure <[a-z]+>: .*198\\.18\\.0\\.2:25"), 1) << log;
    const std::string toThree = " for recipient\\(s\\): [ab]@three\\.test";
    EXPECT_EQ(count("Sending email <[a-z]+> to \\(mx\\) 198\\.18\\.0\\.[12]:25" + toThree), 2) << log;
    EXPECT_EQ(count("Sending email <[a-z]+> to \\(mx\\) 198\\.18\\.0\\.3:25" + toThree), 2) << log;
    EXPECT_EQ(count("MX Lookup failed for domain plain\\.test \\([^)]*\\), so attempting to send to domain as host"), 1)
        << log;
    EXPECT_EQ(count("Sending email <plain> to \\(mx\\) 198\\.18\\.0\\.5:25 for recipient\\(s\\): d@plain\\.test"), 1)
        << log;
}

}  // namespace
