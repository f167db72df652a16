// The real quarn's relay meeting itself among a domain's MX hosts, in a
// network namespace of the test's own (a second namespace joined to it
// carries the other hosts' addresses, dnsmasq is the machine's DNS server,
// quarn's SMTP server listens on 198.18.0.9:25 of loopback and lets that
// range relay, so a message handed back to it would go round until
// MaxHops). A mail host that is this
// machine, by a loopback address, by an interface's address or by the name
// quarn greets with, fails the message with "mail loops back to myself",
// and no host preferred no better than it is tried; a better host still
// takes the message.
#include "tests/smtp/relay_namespace_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Inside the namespace: quarn's own address on loopback, the others among
// the peers, smtp-sink on two of them, quarn until the Sent store holds one message and the Error store
// four (at most 150 s: a loaded machine starts quarn slowly).
constexpr char kSelfScenario[] = R"SH(
ip addr add 198.18.0.9/32 dev lo
peers 198.18.0.1 198.18.0.3 198.18.0.4
sinks=
for address in 198.18.0.3 198.18.0.4; do
    inpeers_bg /usr/sbin/smtp-sink -u nobody $address:25 10
    sinks="$sinks $!"
done
./quarn > quarn.out 2>&1 &
pid=$!
for i in $(seq 1500); do
    [ "$(ls emailsent 2>/dev/null | grep -c twml)" -ge 1 ] && [ "$(ls emailerror 2>/dev/null | grep -c twml)" -ge 4 ] && break
    sleep 0.1
done
kill $pid
wait $pid || true
kill $sinks 2>/dev/null || true
)SH";

// The texts of the message files in folder, by their subject line.
std::map<std::string, std::string> FilesBySubject(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        const size_t subject = content.find("Subject: ");
        if (subject != std::string::npos)
            files[content.substr(subject + 9, content.find('\r', subject) - subject - 9)] = content;
    }
    return files;
}

TEST(RelayMXSelf, AMailHostThatIsThisMachineFailsTheMessageAndNoWorseHostIsTried)
{
    if (access("/usr/sbin/smtp-sink", X_OK) != 0)
        GTEST_SKIP() << "smtp-sink (postfix) is not installed";
    TempFolder folder;
    // A delivery session for each message at once: each is judged on its
    // own, and one session would take the messages in turn, each after the
    // relay's next idle pass.
    PrepareRelayFolder(folder, "[Default]\nLogLevel=Debug\n"
                               "[SMTPServer]\nPort=25\nHost=198.18.0.9\nDomains=local.test\nDomainPrimary=local.test\n"
                               "AllowedRelayIP=198.18.0.*\n"
                               "[SMTPSender]\nConnections=5\nStoreSent=1\nTLS=0\nMaxHops=8\nMaxRetry=0\n"
                               "StoreErrors=1\nMaxRetryAction=ErrorStore\n");
    // Each message's subject says which hosts its domain has.
    ASSERT_EQ(QueueRelayMessages(folder, {{"loopback", "c@loop.test"},
                                          {"interface", "d@self.test"},
                                          {"named", "e@named.test"},
                                          {"preferred", "f@pref.test"},
                                          {"better", "g@better.test"}}),
              "");
    ProgramRun run;
    const std::string skip = RunRelayScenario(
        folder,
        {"--mx-host=loop.test,in.loop.test,10", "--mx-host=loop.test,out.loop.test,20",
         "--host-record=in.loop.test,127.0.0.1", "--host-record=out.loop.test,198.18.0.4",
         "--mx-host=self.test,mx.self.test,10", "--host-record=mx.self.test,198.18.0.9",
         "--mx-host=named.test,local.test,10", "--host-record=local.test,198.18.0.4",
         "--mx-host=pref.test,a.pref.test,10", "--mx-host=pref.test,b.pref.test,20",
         "--mx-host=pref.test,c.pref.test,30", "--host-record=a.pref.test,198.18.0.1",
         "--host-record=b.pref.test,198.18.0.9", "--host-record=c.pref.test,198.18.0.3",
         "--mx-host=better.test,a.better.test,10", "--mx-host=better.test,b.better.test,20",
         "--host-record=a.better.test,198.18.0.3", "--host-record=b.better.test,198.18.0.9"},
        kSelfScenario, run);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
    const std::string log = folder.Read("logs/SMTP Relay.log");
    const auto sent = FilesBySubject(folder.Path("emailsent"));
    EXPECT_EQ(sent.size(), 1u) << log;
    EXPECT_EQ(sent.count("better"), 1u) << log;

    const auto failed = FilesBySubject(folder.Path("emailerror"));
    const std::pair<const char*, const char*> loops[] = {{"loopback", "in.loop.test"},
                                                         {"interface", "mx.self.test"},
                                                         {"named", "local.test"},
                                                         {"preferred", "b.pref.test"}};
    for (const auto& [subject, host] : loops) {
        SCOPED_TRACE(subject);
        const auto found = failed.find(subject);
        ASSERT_NE(found, failed.end()) << folder.Read("quarn.out") << log;
        EXPECT_NE(found->second.find(std::string("mail loops back to myself (host ") + host + " is this machine)"),
                  std::string::npos)
            << found->second;
        EXPECT_EQ(found->second.find("hops during delivery"), std::string::npos) << found->second;
    }
    // Nothing went to a host preferred no better than this machine, and the
    // better host of pref.test was tried first.
    EXPECT_EQ(log.find("to (mx) 198.18.0.4:25"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sending email <preferred> to (mx) 198.18.0.3:25"), std::string::npos) << log;
    EXPECT_NE(log.find("Sending email <preferred> to (mx) 198.18.0.1:25"), std::string::npos) << log;
    EXPECT_EQ(log.find("to (mx) 198.18.0.9:25"), std::string::npos) << log;
}

}  // namespace
