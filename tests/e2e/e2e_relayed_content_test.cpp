// Relayed mail reaches the next hop as it was sent: smtp-sink's dump holds
// the message byte for byte (in the sink's LF line ends), its repeated,
// folded and 8-bit header fields included, after the trace and origin
// fields quarn puts on top. A DKIM signature python3's dkim module made
// over From, Subject and the sender's own X-Sender field still verifies
// on the relayed copy.
#include "e2e_flow_fixture.h"
#include "foundation/text/string_replace.h"

#include <gtest/gtest.h>

namespace {

// The message before it is signed: every field it has repeated, some
// apart (Received, To, Cc, Reply-To, Date, Return-Path, Message-ID,
// Comments and X-Sender), a folded Subject and an 8-bit field and body.
constexpr char kUnsignedMessage[] =
    "Received: from desk.local.test by gate.local.test; Thu, 17 Dec 2026 09:00:01 +0000\r\n"
    "Received: from pad.local.test by desk.local.test; Thu, 17 Dec 2026 09:00:00 +0000\r\n"
    "From: Ann <ann@local.test>\r\n"
    "To: bob@remote.test\r\n"
    "Date: Thu, 17 Dec 2026 09:00:00 +0000\r\n"
    "Cc: cat@remote.test\r\n"
    "Reply-To: desk@local.test\r\n"
    "To: dan@remote.test\r\n"
    "Cc: eve@remote.test\r\n"
    "Reply-To: pad@local.test\r\n"
    "Date: Thu, 17 Dec 2026 09:00:01 +0000\r\n"
    "Message-ID: <kept-again@local.test>\r\n"
    "Return-Path: <ann@local.test>\r\n"
    "Return-Path: <desk@local.test>\r\n"
    "Subject: Keptword minutes of the meeting, with a subject long enough\r\n"
    " to be folded onto a second line\r\n"
    "Comments: first\r\n"
    "X-Sender: desk@local.test\r\n"
    "Comments: second\r\n"
    "X-Place: K\xc3\xb6ln\r\n"
    "Message-ID: <kept@local.test>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln.\r\n"
    "\r\n"
    "Ann\r\n";

// Signs: makes a key, writes its public half's record text to the second
// argument and the signed message (from the first) to the third. Verifies:
// prints whether the message file (LF line ends made CR LF) verifies with
// the record.
constexpr char kDKIMScript[] = R"PY(import base64, dkim, subprocess, sys
if sys.argv[1] == 'sign':
    key = subprocess.run(['openssl', 'genrsa', '2048'], capture_output=True, check=True).stdout
    der = subprocess.run(['openssl', 'rsa', '-pubout', '-outform', 'DER'], input=key, capture_output=True,
                         check=True).stdout
    open(sys.argv[3], 'w').write('v=DKIM1; k=rsa; p=' + base64.b64encode(der).decode())
    message = open(sys.argv[2], 'rb').read()
    field = dkim.sign(message, b'e2e', b'local.test', key, include_headers=[b'from', b'subject', b'x-sender'])
    open(sys.argv[4], 'wb').write(field + message)
else:
    record = open(sys.argv[2]).read().encode()
    message = open(sys.argv[3], 'rb').read().replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')
    print('verified' if dkim.verify(message, dnsfunc=lambda name, timeout=5: record) else 'failed')
)PY";

std::string WithLFLineEnds(std::string text)
{
    return ReplaceAll(std::move(text), "\r\n", "\n");
}

// The message in the dump: after smtp-sink's own fields and its Received:
// field, without the line end the sink writes after the message.
std::string AfterSinkFields(const std::string& dump)
{
    size_t at = dump.find("by smtp-sink");
    if (at == std::string::npos || !dump.ends_with('\n'))
        return "";
    for (at = dump.find('\n', at); at != std::string::npos && at + 1 < dump.size() &&
                                   (dump[at + 1] == ' ' || dump[at + 1] == '\t');
         at = dump.find('\n', at + 1)) {
    }
    return at == std::string::npos ? "" : dump.substr(at + 1, dump.size() - at - 2);
}

}  // namespace

TEST_F(E2EFlow, RelayedMailKeepsEveryFieldAsSentBelowTheTraceFieldsAdded)
{
    const TempFolder& folder = world->folder;
    const std::string script = folder.Write("relayed/signature.py", kDKIMScript);
    const std::string record = folder.Path("relayed/record.txt");
    const std::string signedFile = folder.Path("relayed/signed.eml");
    const ToolResult signing = RunTool(
        {"/usr/bin/python3", script, "sign", folder.Write("relayed/message.eml", kUnsignedMessage), record, signedFile},
        30000);
    ASSERT_EQ(signing.exitCode, 0) << signing.output;
    const std::string sent = folder.Read("relayed/signed.eml");
    ASSERT_EQ(sent.rfind("DKIM-Signature: ", 0), 0u) << sent;
    // swaks ends the data with its own line end.
    const std::string data = folder.Write("relayed/data.eml", sent.substr(0, sent.size() - 2));
    const ToolResult run =
        world->Swaks(kRelayClient, {"--from", "ann@local.test", "--to", "bob@remote.test", "--data", data});
    ASSERT_FALSE(E2EWorld::Received(run).empty()) << run.output;

    std::vector<std::string> dumps;
    ASSERT_TRUE(WaitUntil([&] { return !(dumps = DumpsHolding("Keptword")).empty(); }, 120000))
        << world->Logs();
    const std::string relayed = AfterSinkFields(dumps[0]);
    // quarn's fields come first, then the message exactly as sent.
    const std::string expected = WithLFLineEnds(sent);
    ASSERT_GE(relayed.size(), expected.size()) << dumps[0];
    const std::string added = relayed.substr(0, relayed.size() - expected.size());
    EXPECT_EQ(relayed.substr(added.size()), expected) << dumps[0];
    EXPECT_EQ(added.rfind("Received: from client.test ([127.0.0.1]) by ", 0), 0u) << dumps[0];
    EXPECT_NE(added.find("\nX-Originating-IP: 127.0.0.1\n"), std::string::npos) << dumps[0];
    EXPECT_NE(added.find("\nX-Sender: ann@local.test\n"), std::string::npos) << dumps[0];

    const std::string copy = folder.Write("relayed/relayed.eml", relayed);
    const ToolResult verify = RunTool({"/usr/bin/python3", script, "verify", record, copy}, 30000);
    EXPECT_EQ(verify.output, "verified\n") << dumps[0];
}
