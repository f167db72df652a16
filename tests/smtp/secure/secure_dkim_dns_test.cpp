// A key made by SECUREDKIM, with its record published by dnsmasq: the
// record passes opendkim-testkey, and a message that "-testemailsecure"
// signs with the key verifies with python3's dkim module, also after a hop
// rewrote its trace fields, while an altered copy does not. Also the signing tool's refusals.
#include "core/service/admin_result.h"
#include "tests/smtp/secure_fixture.h"
#include "tests/support/net/dns_namespace_run.h"
#include "tests/support/net/dnsmasq_zone.h"
#include "tests/support/net/opendkim_resolver.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each test makes a key through the component in the test process, then runs the signing tool as a
// separate program on files in the same folder, so the two meet only through what is on disk. In
// the first test the record is cut out of the key command's answer, handed to dnsmasq as an
// argument, and checked by a shell scenario that writes its verdicts to results.txt for one
// comparison at the end. Configure has to come before Ask, and Ask before Sign, since the tool
// looks for the key file that Ask leaves behind.
constexpr char kMessageToSign[] =
    "Return-Path: <ann@example.test>\n"
    "Received: from desk.example.test ([192.0.2.7]) by mail.example.test; Tue, 15 Dec 2026 10:00:01 +0000\n"
    "From: Ann <ann@example.test>\n"
    "To: Bob <bob@other.test>\n"
    "Subject: Quarterly figures\n"
    "Date: Tue, 15 Dec 2026 10:00:00 +0000\n"
    "Message-ID: <q1@example.test>\n"
    "\n"
    "The figures are attached.\n"
    "-- \n"
    "Ann\n";

// Looks TXT records up at the namespace's dnsmasq for python3's dkim
// module, then prints each message file's verdict.
constexpr char kDKIMVerifyScript[] = R"PY(import sys, dkim
from dnslib import DNSRecord, QTYPE
def txt(name, timeout=5):
    if isinstance(name, bytes):
        name = name.decode()
    reply = DNSRecord.parse(DNSRecord.question(name.rstrip('.'), 'TXT').send('127.0.0.1', 53, timeout=timeout))
    for rr in reply.rr:
        if rr.rtype == QTYPE.TXT:
            return b''.join(rr.rdata.data)
    return None
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        print(path, 'verified' if dkim.verify(f.read(), dnsfunc=txt) else 'failed')
)PY";

// Failures become lines of results.txt instead of ending the script, so the test sees the whole
// list of verdicts. The other key exists on disk but gets no DNS record, which is why it must be
// refused. Python's error output goes to results.txt too, so a traceback breaks the comparison
// rather than passing unnoticed.
constexpr char kPublishedKeyScenario[] = R"SH(
opendkim-testkey -x opendkim.conf -d example.test -s quarn -k data/certs/dkim/example.test/quarn.priv.pem -vvv >testkey.txt 2>&1 \
  && echo "quarn key: ok" >>results.txt || echo "quarn key: refused" >>results.txt
opendkim-testkey -x opendkim.conf -d example.test -s quarn -k data/certs/dkim/example.test/other.priv.pem >>testkey.txt 2>&1 \
  && echo "other key: ok" >>results.txt || echo "other key: refused" >>results.txt
/usr/bin/python3 verify.py signed.eml traced.eml altered.eml >>results.txt 2>&1 || true
)SH";

// The record text inside the answer's domainkey element.
std::string DomainKeyRecordOf(const std::string& answer)
{
    // The first "> in the answer has to be the end of the domainkey start tag. For <domainkey
    // a="b">abc</domainkey> start is 15 and end is 20, so 3 characters are taken from index 17. If
    // either mark is missing the result is empty, which the caller's check of the record's
    // beginning catches.
    const size_t start = answer.find("\">");
    const size_t end = answer.find("</domainkey>");
    return start == std::string::npos || end == std::string::npos ? "" : answer.substr(start + 2, end - start - 2);
}

// dnsmasq's --txt-record for name, the text cut into strings of at most
// 255 bytes.
std::string TxtRecordArgument(const std::string& name, const std::string& text)
{
    // A DNS character string has a one-byte length, hence the limit. A text of 400 bytes becomes
    // two strings of 255 and 145 bytes, which the verifying script joins again without a
    // separator; an empty text adds no string.
    std::string argument = "--txt-record=" + name;
    for (size_t at = 0; at < text.size(); at += 255)
        argument += "," + text.substr(at, 255);
    return argument;
}

// Adds the signing tool to the component fixture. Running it in the component's own folder lets
// relative names such as message.eml and ./data/certs/dkim reach the files the test and the
// component wrote there.
class SecureDKIMPublished : public SecureComponentTest {
protected:
    // quarn -testemailsecure in the folder.
    ProgramRun Sign(const std::vector<std::string>& arguments)
    {
        // The verb goes first and the caller's words follow in order; with no words the tool gets
        // the verb alone, which the refusal cases use.
        std::vector<std::string> words = {"-testemailsecure"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return RunQuarn(words, folder.Path());
    }
};

TEST_F(SecureDKIMPublished, TheRecordPassesOpendkimAndSignedMailVerifies)
{
    // Tested before a key is made, so a machine without the tool skips at once.
    if (access("/usr/sbin/opendkim-testkey", X_OK) != 0)
        GTEST_SKIP() << "opendkim-testkey (opendkim-tools) is not installed";
    Configure("[Secure]\nDKIMEnable=1\n");
    const AdminVerbAnswer answer = Ask("domain=example.test&selector=quarn&testing=0");
    ASSERT_EQ(kAdminSuccess, answer.code);
    // A second key of the same domain, whose record is deliberately not published.
    ASSERT_EQ(kAdminSuccess, Ask("domain=example.test&selector=other").code);
    const std::string record = DomainKeyRecordOf(answer.reply);
    // rfind with position 0 matches at the very beginning or not at all. With testing=0 no further
    // tag may stand between the version and the key.
    ASSERT_EQ(0u, record.rfind("v=DKIM1; p=MII", 0)) << answer.reply;

    folder.Write("message.eml", kMessageToSign);
    const ProgramRun signing = Sign({"message.eml", "example.test", "quarn"});
    ASSERT_EQ(0, signing.exitCode) << signing.error;
    EXPECT_EQ(0u, signing.output.rfind("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.test;\r\n\t", 0))
        << signing.output;
    // The field is folded: every line but the first starts with a TAB, and
    // none is longer than 78 characters.
    const size_t fieldEnd = signing.output.find("\r\nReturn-Path: ");
    // Return-Path is the first line of the message, so the CRLF before it ends the signature
    // field.
    ASSERT_NE(std::string::npos, fieldEnd);
    // The field keeps its last CRLF, so the find in the loop below succeeds for the last line as
    // well.
    const std::string field = signing.output.substr(0, fieldEnd + 2);
    for (size_t at = 0, end; at < field.size(); at = end + 2) {
        end = field.find("\r\n", at);
        EXPECT_LE(end - at, 78u) << field;
        EXPECT_TRUE(at == 0 || field[at] == '\t') << field;
    }
    // The file was written with bare LF, while the tool puts out CRLF, so the expected text is
    // converted before comparing.
    std::string crlfMessage;
    for (char c : std::string(kMessageToSign))
        crlfMessage += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(crlfMessage, signing.output.substr(fieldEnd + 2)) << "the message follows its signature unchanged";
    folder.Write("signed.eml", signing.output);
    // The trace fields are not signed: a hop that rewrites them and adds
    // its own leaves the signature valid.
    std::string traced = signing.output;
    // The first match is in Return-Path; the same address in From comes later and stays as it was.
    // The counts 18 and 11 are the lengths of the texts replaced.
    traced.replace(traced.find("<ann@example.test>"), 18, "<bounce@relay.test>");
    traced.replace(traced.find("[192.0.2.7]"), 11, "[192.0.2.8]");
    // fieldEnd still holds although the new address is one character longer, because both
    // replacements lie behind it. The new field lands between the signature and Return-Path.
    traced.insert(fieldEnd + 2, "Received: from mail.example.test by mx.other.test; Tue, 15 Dec 2026 10:00:02 +0000\r\n");
    folder.Write("traced.eml", traced);
    std::string altered = signing.output;
    // Both words have 8 letters, so the body keeps its length and differs in content alone.
    altered.replace(altered.find("attached"), 8, "enclosed");
    folder.Write("altered.eml", altered);
    folder.Write("verify.py", kDKIMVerifyScript);
    WriteOpendkimResolverConfig(folder);

    ProgramRun run;
    const std::string skip = RunInDnsNamespace(
        folder,
        [&record](const std::string& pidFile) {
            std::vector<std::string> arguments = DnsmasqZoneArguments("127.0.0.1", 53, true, pidFile);
            // Publishes the quarn record and nothing for the other selector.
            arguments.push_back(TxtRecordArgument("quarn._domainkey.example.test", record));
            return arguments;
        },
        kPublishedKeyScenario, run);
    // The checks of the tool's output above have already run, so they count even where no
    // namespace can be made.
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(0, run.exitCode) << run.output << run.error;
    // Comparing the whole text fixes the order of the verdicts and lets no stray output through.
    EXPECT_EQ("quarn key: ok\nother key: refused\nsigned.eml verified\ntraced.eml verified\naltered.eml failed\n", folder.Read("results.txt"))
        << folder.Read("testkey.txt");
    EXPECT_NE(std::string::npos, folder.Read("testkey.txt").find("key OK")) << folder.Read("testkey.txt");
}

TEST_F(SecureDKIMPublished, TheSigningToolReadsAKeyUnderTheConfiguredPassphrase)
{
    Configure("[Secure]\nDKIMEnable=1\nDKIMPassphrase=Key-Pass-7\n");
    ASSERT_EQ(kAdminSuccess, Ask("domain=example.test&selector=quarn").code);
    folder.Write("message.eml", kMessageToSign);
    // Configure sets up the component in memory, which a separate process cannot see, so the tool
    // needs the descriptor and a quarn.cfg in the folder.
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));

    folder.Write("quarn.cfg", "[Secure]\nDKIMEnable=1\nDKIMPassphrase=Key-Pass-7\n");
    const ProgramRun right = Sign({"message.eml", "example.test", "quarn"});
    EXPECT_EQ(0, right.exitCode) << right.error;
    EXPECT_EQ(0u, right.output.rfind("DKIM-Signature: v=1;", 0)) << right.output;

    // The configuration changes but the key file does not: it is still encrypted under the
    // passphrase ending in 7.
    folder.Write("quarn.cfg", "[Secure]\nDKIMEnable=1\nDKIMPassphrase=Key-Pass-8\n");
    const ProgramRun wrong = Sign({"message.eml", "example.test", "quarn"});
    EXPECT_EQ(1, wrong.exitCode);
    EXPECT_EQ("", wrong.output);
    EXPECT_EQ("The private key in ./data/certs/dkim/example.test/quarn.priv.pem cannot be read with the configured "
              "passphrase\n",
              wrong.error);
}

TEST_F(SecureDKIMPublished, TheSigningToolRefusesWhatItCannotSign)
{
    Configure("[Secure]\nDKIMEnable=1\n");
    ASSERT_EQ(kAdminSuccess, Ask("domain=example.test&selector=quarn").code);
    folder.Write("message.eml", kMessageToSign);
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    // The two refusals with dots concern names that would lead the key path out of its domain's
    // folder, such as data/certs/dkim/../quarn.priv.pem. The last case names an existing key, so
    // the missing message is the sole cause.
    const std::vector<Case> cases = {
        {{}, "Usage: -testemailsecure <message file> <domain> <selector>\n"},
        {{"message.eml", "example.test"}, "Usage: -testemailsecure <message file> <domain> <selector>\n"},
        {{"message.eml", "example.test", "nokey"}, "No private key in ./data/certs/dkim/example.test/nokey.priv.pem\n"},
        {{"message.eml", "..", "quarn"}, "Not a domain and selector of a key: .. quarn\n"},
        {{"message.eml", "example.test", "../quarn"}, "Not a domain and selector of a key: example.test ../quarn\n"},
        {{"missing.eml", "example.test", "quarn"}, "Cannot read the message missing.eml\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const ProgramRun run = Sign(c.arguments);
        EXPECT_EQ(1, run.exitCode);
        // A refusal leaves standard output empty, so a caller that redirects it gets no half-made
        // message.
        EXPECT_EQ("", run.output);
        EXPECT_EQ(c.error, run.error);
    }
}

}  // namespace
