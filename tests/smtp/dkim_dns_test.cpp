// DKIM verification with the keys published by dnsmasq: the process's
// resolver asked through the verifier (every key is late at first, the
// cache emptied before each message), and the program's -testdkim over a
// folder of message files, run with dnsmasq as the machine's DNS server,
// where opendkim-testkey confirms that the key is published as the signer
// meant it.
#include "message/email.h"
#include "net/dns_api.h"
#include "smtp/dkim_verify.h"
#include "storage/email_store.h"

#include "dkim_corpus.h"
#include "dkim_feeding.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/dns_namespace_run.h"
#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/net/opendkim_resolver.h"
#include "tests/support/net/resolver_server_suite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct PublishedCase {
    const char* name;
    int code;
    const char* domain;
    const char* details;
};

// What the keys that dnsmasq publishes make of each message.
constexpr PublishedCase kPublishedCases[] = {
    {"good", kDKIMSuccess, "sign.test", "#1: Success"},
    {"altered-body", kDKIMBadSignature, "sign.test", "#1: body hash did not verify"},
    {"altered-header", kDKIMBadSignature, "sign.test", "#1: signature verification failed"},
    {"no-key", kDKIMNoKey, "sign.test", "#1: key not found in DNS"},
    {"revoked", kDKIMRevoked, "sign.test", "#1: key revoked"},
    {"unusable-key", kDKIMUnusableKey, "sign.test", "#1: unable to apply public key"},
    {"two", kDKIMSuccess, "sign.test", "#1: key not found in DNS,#2: Success"},
    {"length", kDKIMSuccessExtra, "sign.test", "#1: Success"},
    {"testmsg", kDKIMSuccess, "sign.test", "#1: Success"},
    {"testmsg-lf", kDKIMSuccess, "sign.test", "#1: Success"},
    {"testmsg-altered", kDKIMBadSignature, "sign.test", "#1: body hash did not verify"},
    {"shipped-gmail", kDKIMSuccess, "gmail.com", "#1: Success"},
    {"shipped-rfc6376-two", kDKIMSuccess, "football.example.com", "#1: Success,#2: Success"},
};

class DKIMPublishedKeyTest : public ResolverServerSuite<DKIMPublishedKeyTest> {
protected:
    static void SetUpTestSuite()
    {
        dns = std::make_unique<ResolverServerScope>();
        corpus = std::make_unique<DKIMCorpus>();
        skipReason = corpus->Make();
        if (!skipReason.empty())
            return;
        std::vector<std::string> arguments = DnsmasqZoneArguments("127.0.0.1", dns->Port());
        for (const std::string& record : corpus->DnsmasqRecords())
            arguments.push_back(record);
        if (!dns->Start(arguments))
            skipReason = dns->missing;
    }
    static void TearDownTestSuite()
    {
        corpus.reset();
        ResolverServerSuite::TearDownTestSuite();
    }

    static inline std::unique_ptr<DKIMCorpus> corpus;
};

TEST_F(DKIMPublishedKeyTest, TheResolverBringsEachKeyLateAndTheVerdictFollows)
{
    for (const PublishedCase& c : kPublishedCases) {
        SCOPED_TRACE(c.name);
        // A new resolver, so that every key is asked for afresh.
        DNSCleanup();
        DNSInit(nullptr, {"127.0.0.1"});
        CDKIMVerify verifier;
        DKIMOutcome outcome = VerifyFed(verifier, corpus->Message(c.name), Feeding::Lines, 2, 30000);
        EXPECT_EQ(outcome.code, c.code) << DKIMResultText(outcome.code);
        EXPECT_EQ(outcome.domain, c.domain);
        EXPECT_EQ(outcome.details, c.details);
        EXPECT_EQ(outcome.processWaits, 1) << "the keys are asked for when the header ends";
        // The same message again finds its keys in the cache.
        DKIMOutcome again = VerifyFed(verifier, corpus->Message(c.name), Feeding::Whole);
        EXPECT_EQ(again.code, c.code);
        EXPECT_EQ(again.processWaits + again.finishWaits, 0);
    }
    DNSCleanup();
    DNSInit(nullptr, {"127.0.0.1"});
    CDKIMVerify verifier;
    DKIMOutcome unsigned_ = VerifyFed(verifier, corpus->Message("unsigned"), Feeding::Lines);
    EXPECT_EQ(unsigned_.code, kDKIMNoSignature);
    EXPECT_EQ(unsigned_.domain, "sign.test");
    EXPECT_EQ(unsigned_.processWaits + unsigned_.finishWaits, 0);
}

// The program verifies a folder of message files, each fed in blocks of
// random size, and prints a line per message.
TEST_F(DKIMPublishedKeyTest, TheProgramVerifiesAFolderOfMessageFiles)
{
    TempFolder folder;
    std::map<std::string, const PublishedCase*> byId;
    {
        CEmailStore store;
        store.Open("In Store", folder.Path("messages").c_str(), false, -1);
        for (const PublishedCase& c : kPublishedCases) {
            CEmail email;
            std::unique_ptr<CStream> stream = MemoryStreamOf(corpus->Message(c.name));
            ASSERT_EQ(email.ImportRaw(0, 0, stream), 1);
            ASSERT_EQ(store.Add(&email), 0);
            byId[email.GetName()] = &c;
        }
    }
    std::filesystem::permissions(folder.Write("key.pem", corpus->Key()), std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::owner_write);
    WriteOpendkimResolverConfig(folder);
    ProgramRun run;
    std::vector<std::string> records = corpus->DnsmasqRecords();
    std::string skip = RunInDnsNamespace(
        folder,
        [&records](const std::string& pidFile) {
            std::vector<std::string> arguments = DnsmasqZoneArguments("127.0.0.1", 53, true, pidFile);
            arguments.insert(arguments.end(), records.begin(), records.end());
            return arguments;
        },
        "\"$quarn\" -testdkim messages > verified.txt\n"
        "/usr/sbin/opendkim-testkey -x opendkim.conf -d sign.test -s sel -k key.pem -vvv > testkey.txt 2>&1\n",
        run);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.error << folder.Read("testkey.txt");
    EXPECT_NE(folder.Read("testkey.txt").find("key OK"), std::string::npos) << folder.Read("testkey.txt");
    std::map<std::string, std::string> lines;
    std::istringstream text(folder.Read("verified.txt"));
    for (std::string line; std::getline(text, line);)
        lines[line.substr(0, line.find(':'))] = line;
    ASSERT_EQ(lines.size(), byId.size()) << folder.Read("verified.txt");
    for (const auto& [id, c] : byId) {
        const std::string expected = id + ": " + std::to_string(c->code) + " " + DKIMResultText(c->code) + " [" +
                                     c->domain + "] " + c->details;
        EXPECT_EQ(lines[id], expected) << c->name;
    }
}

// Without a folder the test says how it is used, and what is no folder is
// named; both end with exit code 1.
TEST(DKIMVerifyProgram, RefusesWhatIsNoFolder)
{
    TempFolder folder;
    folder.Write("message.eml", "Subject: x\r\n\r\nbody\r\n");
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"-testdkim"}, "usage: -testdkim <folder of message files>"},
        {{"-testdkim", "message.eml"}, "-testdkim: message.eml is not a folder"},
        {{"-testdkim", "missing"}, "-testdkim: missing is not a folder"},
    };
    for (const auto& c : cases) {
        ProgramRun run = RunQuarn(c.arguments, folder.Path());
        EXPECT_EQ(run.exitCode, 1) << run.output << run.error;
        EXPECT_NE(run.error.find(c.says), std::string::npos) << run.error;
    }
}

}  // namespace
