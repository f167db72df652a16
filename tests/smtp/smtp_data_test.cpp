// DATA through the server's real session, over sockets from python3 and
// swaks: stuffed dot lines, the data arriving with its command in one read,
// the empty message, the line and size limits (the end line counted, the
// data read to their end and never taken for commands), the missing In
// store, the steering header fields of untrusted clients, the
// authenticated user, and the end lines that other servers may see where
// this one sees data.
#include "smtp_server_fixture.h"

#include "message/email.h"
#include "message/message_file_header.h"
#include "message/session_meta.h"
#include "storage/email_store.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Per case: sends each text and reads as many replies as given after it
// (a reply is complete at a line "ddd " or "ddd"); prints the greeting and
// every reply, each as hex, and "<closed>" for a closed connection.
constexpr char kDataScript[] = R"PY(
import socket, sys, re
port = int(sys.argv[1])
last = re.compile(rb'(^|\r\n)\d{3}[ \r][^\r\n]*\r\n')
def reply(s, buf):
    while True:
        m = re.search(rb'^\d{3}( [^\r\n]*)?\r\n', buf[0], re.M)
        if m:
            out, buf[0] = buf[0][:m.end()], buf[0][m.end():]
            return out
        data = s.recv(65536)
        if not data:
            out, buf[0] = buf[0], b''
            return out + b'<closed>'
        buf[0] += data
for case in sys.argv[2:]:
    s = socket.create_connection(('127.0.0.1', port), timeout=20)
    buf = [b'']
    answers = [reply(s, buf)]
    for step in case.split(','):
        text, count = step.split(':')
        try:
            s.sendall(bytes.fromhex(text))
            for _ in range(int(count)):
                answers.append(reply(s, buf))
        except OSError:
            answers.append(b'<closed>')
    s.close()
    print(' '.join(a.hex() or '-' for a in answers))
)PY";

struct Step {
    std::string text;
    int replies;
};

// The raw data of the messages in a store's folder.
std::multiset<std::string> StoredData(const std::string& folder)
{
    std::multiset<std::string> messages;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        MessageFileHeader header;
        if (ReadMessageFileHeader(bytes, static_cast<int64_t>(bytes.size()), header) == kMessageFileOk)
            messages.insert(bytes.substr(kMessageFileHeaderSize, static_cast<size_t>(header.contentLength)));
    }
    return messages;
}

class SMTPData : public SMTPServerSuite {
protected:
    void SetUp() override
    {
        ASSERT_EQ(recv.Open("Recv Store", stores.Path("recv").c_str(), false, -1), 0);
        ASSERT_EQ(in.Open("In Store", stores.Path("in").c_str(), false, -1), 0);
        server->recvStore = &recv;
        server->inStore = &in;
    }
    void TearDown() override
    {
        serving.reset();
        server->recvStore = nullptr;
        server->inStore = nullptr;
    }

    // Per case, the greeting and every reply.
    static std::vector<std::vector<std::string>> Run(const std::vector<std::vector<Step>>& cases)
    {
        std::vector<std::string> arguments = {std::to_string(port)};
        for (const std::vector<Step>& steps : cases) {
            std::string argument;
            for (const Step& step : steps)
                argument += (argument.empty() ? "" : ",") + HexOfBytes(step.text) + ":" + std::to_string(step.replies);
            arguments.push_back(argument);
        }
        return RepliesOfScript(kDataScript, arguments);
    }

    std::multiset<std::string> Received() const { return StoredData(stores.Path("in")); }
    bool RecvEmpty() const { return fs::is_empty(stores.Path("recv")); }

    TempFolder stores;
    CEmailStore recv;
    CEmailStore in;
};

const std::vector<Step> kEnvelope = {
    {"EHLO client.test\r\n", 1}, {"MAIL FROM:<x@remote.test>\r\n", 1}, {"RCPT TO:<ann@local.test>\r\n", 1}};

std::vector<Step> Transaction(std::vector<Step> data)
{
    std::vector<Step> steps = kEnvelope;
    steps.insert(steps.end(), data.begin(), data.end());
    steps.push_back({"QUIT\r\n", 1});
    return steps;
}

std::string NumberedLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    return text;
}

bool StartsWith(const std::string& text, const char* start)
{
    return text.compare(0, std::strlen(start), start) == 0;
}

TEST_F(SMTPData, MessagesThroughSockets)
{
    struct Case {
        const char* name;
        std::string lines;
        std::vector<Step> data;
        std::vector<const char*> replies;  // the starts of the replies after the envelope
        std::vector<std::string> stored;   // the data of the messages in the In store
    };
    const std::string oneRead = "DATA\r\nSubject: one\r\n\r\nbody\r\n.\r\n";
    const Case cases[] = {
        {"stuffed dot lines", "",
         {{"DATA\r\n", 1}, {"Subject: dots\r\n\r\n..x\r\n...\r\n. \r\n.\r\n", 1}},
         {"354 Ok Send data ending with <CRLF>.<CRLF>\r\n", "250 Message received: "},
         {"Subject: dots\r\n\r\n.x\r\n..\r\n \r\n"}},
        {"command and data in one read", "", {{oneRead, 2}}, {"354 ", "250 Message received: "},
         {"Subject: one\r\n\r\nbody\r\n"}},
        {"empty message", "", {{"DATA\r\n", 1}, {".\r\n", 1}}, {"354 ", "250 Message received: "}, {""}},
        {"10 lines and the end with a limit of 10", "MaxMessageLinesCheck=1\nMaxMessageLines=10\n",
         {{"DATA\r\n", 1}, {NumberedLines(10) + ".\r\n", 1}, {"NOOP\r\n", 1}},
         {"354 ", "552 Message size exceeds fixed maximum number of lines: 10 lines\r\n", "250 Ok"},
         {}},
        {"9 lines and the end with a limit of 10", "MaxMessageLinesCheck=1\nMaxMessageLines=10\n",
         {{"DATA\r\n", 1}, {NumberedLines(9) + ".\r\n", 1}}, {"354 ", "250 Message received: "}, {NumberedLines(9)}},
        // Past the limit the rest is data up to the end line, commands or not.
        {"too large", "MaxMessageSize=1\n",
         {{"DATA\r\n", 1}, {std::string(1100, 'a') + "\r\n", 0}, {"RSET\r\nNOOP\r\n", 0}, {".\r\n", 1},
          {"NOOP\r\n", 1}},
         {"354 ", "552 Message size exceeds fixed maximum message size: 1024 bytes\r\n", "250 Ok"},
         {}},
    };
    for (const Case& c : cases) {
        Configure(c.lines);
        const auto before = Received();
        const std::vector<std::vector<std::string>> answers = Run({Transaction(c.data)});
        ASSERT_EQ(answers.size(), 1u) << c.name;
        const std::vector<std::string>& got = answers[0];
        ASSERT_EQ(got.size(), 4 + c.replies.size() + 1) << c.name;
        for (size_t i = 0; i < c.replies.size(); ++i)
            EXPECT_TRUE(StartsWith(got[4 + i], c.replies[i])) << c.name << ": " << got[4 + i];
        EXPECT_TRUE(StartsWith(got.back(), "221 ")) << c.name;
        std::multiset<std::string> now = Received();
        for (const std::string& old : before)
            now.erase(now.find(old));
        EXPECT_EQ(now, std::multiset<std::string>(c.stored.begin(), c.stored.end())) << c.name;
        EXPECT_TRUE(RecvEmpty()) << c.name;
    }
}

TEST_F(SMTPData, WithoutAnInStoreEveryMessageIsRefused)
{
    Configure("");
    server->inStore = nullptr;
    const auto answers = Run({Transaction({{"DATA\r\n", 1}, {"Subject: x\r\n\r\nbody\r\n.\r\n", 1}})});
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].size(), 7u);
    EXPECT_EQ(answers[0][5], "452 Requested action not taken: insufficient system storage\r\n");
    EXPECT_TRUE(RecvEmpty());
    EXPECT_TRUE(Received().empty());
}

// The end lines that other programs may see: none ends the data here, so
// none of the commands after them runs.
TEST_F(SMTPData, SmuggledEndLinesAreData)
{
    Configure("");
    const std::string smuggled = "MAIL FROM:<evil@remote.test>\r\nRCPT TO:<ann@local.test>\r\nDATA\r\nsmuggled\r\n";
    const struct {
        const char* name;
        std::string end;
    } vectors[] = {
        {"LF . LF", "\n.\n"},
        {"CR . CR", "\r.\r"},
        {"LF . CRLF", "\n.\r\n"},
        {"CRLF . LF", "\r\n.\n"},
    };
    std::vector<std::vector<Step>> cases;
    for (const auto& v : vectors)
        cases.push_back(Transaction({{"DATA\r\n", 1}, {"Subject: s\r\n\r\nbody" + v.end + smuggled + ".\r\n", 1}}));
    const auto answers = Run(cases);
    ASSERT_EQ(answers.size(), std::size(vectors));
    for (size_t i = 0; i < answers.size(); ++i) {
        // One reply to the whole data, then the QUIT's: no smuggled command was answered.
        ASSERT_EQ(answers[i].size(), 7u) << vectors[i].name;
        EXPECT_TRUE(StartsWith(answers[i][5], "250 Message received: ")) << vectors[i].name;
        EXPECT_TRUE(StartsWith(answers[i][6], "221 ")) << vectors[i].name;
    }
    const std::multiset<std::string> stored = Received();
    EXPECT_EQ(stored.size(), std::size(vectors));
    for (const std::string& message : stored) {
        EXPECT_NE(message.find("MAIL FROM:<evil@remote.test>\r\nRCPT TO:<ann@local.test>\r\nDATA\r\nsmuggled\r\n"),
                  std::string::npos);
    }
}

TEST_F(SMTPData, SwaksSendsAndTheHeaderIsKeptOrCleaned)
{
    const std::string body = "X-TWK-Push: inbox\r\nX-TarnwickArchiver: skip\r\nSubject: via swaks\r\n\r\n"
                             ".leading dot\r\n..two dots\r\n.\r\nlast\r\n";
    std::ofstream(stores.Path("message.eml"), std::ios::binary) << body;
    struct Case {
        const char* name;
        std::string lines;
        std::string stored;  // swaks ends the data with a line end of its own
    };
    const Case cases[] = {
        // From 127.0.0.1, which the shipped AllowedRelayIP names: the header stays.
        {"relay client", "", body + "\r\n"},
        {"untrusted client", "AllowedRelayIP=10.9.9.9\n",
         "Subject: via swaks\r\n\r\n.leading dot\r\n..two dots\r\n.\r\nlast\r\n\r\n"},
    };
    for (const Case& c : cases) {
        Configure(c.lines);
        const std::multiset<std::string> before = Received();
        const ToolResult sent =
            Swaks({"--to", "ann@local.test", "--from", "x@remote.test", "--data", "@" + stores.Path("message.eml")});
        EXPECT_EQ(sent.exitCode, 0) << c.name << sent.output;
        EXPECT_NE(sent.output.find("<-  250 Message received: "), std::string::npos) << c.name << sent.output;
        std::multiset<std::string> now = Received();
        for (const std::string& old : before)
            now.erase(now.find(old));
        EXPECT_EQ(now, (std::multiset<std::string>{c.stored})) << c.name;
    }
}

TEST_F(SMTPData, TheAuthenticatedUserIsRecorded)
{
    Configure("AuthenticationUsers=relay:Relay-Pw-9\nSecureAuth=0\n");
    const ToolResult sent = Swaks({"--to", "ann@local.test", "--from", "x@remote.test", "--auth", "PLAIN",
                                   "--auth-user", "relay", "--auth-password", "Relay-Pw-9", "--body", "hello"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    std::unique_ptr<CEmail> stored = in.GetFirst();
    ASSERT_TRUE(stored);
    EXPECT_STREQ(stored->metaValues.Get("authuser"), "relay");
}

// Whether the client's address may relay goes with the message: a client
// that may relay sends its own mail out, whatever its sender.
TEST_F(SMTPData, TheClientsRelayPermissionIsRecorded)
{
    struct Case {
        const char* name;
        const char* lines;
        const char* mark;  // the stored meta value; null: none
    };
    const Case cases[] = {
        // From 127.0.0.1, which the shipped AllowedRelayIP names.
        {"relay client", "", "1"},
        {"untrusted client", "AllowedRelayIP=10.9.9.9\n", nullptr},
    };
    for (const Case& c : cases) {
        Configure(c.lines);
        const ToolResult sent = Swaks({"--to", "ann@local.test", "--from", "x@remote.test", "--body", "hello"});
        ASSERT_EQ(sent.exitCode, 0) << c.name << sent.output;
        std::unique_ptr<CEmail> stored = in.GetFirst();
        ASSERT_TRUE(stored) << c.name;
        EXPECT_STREQ(stored->metaValues.Get(kMetaRelayClient), c.mark) << c.name;
        in.Delete(stored.get());
    }
}

}  // namespace

namespace {

// Unsigned mail from a domain whose mail must be signed: refused under
// Reject, marked under Mark; from any other domain accepted as it is.
TEST_F(SMTPData, UnsignedMailUnderTheRequiredSignaturePolicy)
{
    struct Case {
        const char* name;
        const char* policy;
        const char* from;
        const char* reply;
        const char* action;  // "dkaction" of the stored message; null when refused
    };
    const Case cases[] = {
        {"listed domain, reject", "Reject", "someone@signed.test", "550 Message failed DKIM Policy processing: ",
         nullptr},
        {"listed domain, mark", "Mark", "someone@SIGNED.test", "250 Message received: ", "block"},
        {"other domain", "Reject", "someone@other.test", "250 Message received: ", "none"},
    };
    for (const Case& c : cases) {
        Configure(std::string("DomainKeyEnable=1\nDomainKeyRequireDomains=signed.test\nDomainKeyPolicyRequired=") +
                  c.policy + "\n");
        const std::string message = std::string("From: ") + c.from + "\r\nSubject: unsigned\r\n\r\nbody\r\n.\r\n";
        const auto answers = Run({Transaction({{"DATA\r\n", 1}, {message, 1}})});
        ASSERT_EQ(answers.size(), 1u) << c.name;
        ASSERT_EQ(answers[0].size(), 7u) << c.name;
        EXPECT_TRUE(StartsWith(answers[0][5], c.reply)) << c.name << ": " << answers[0][5];
        EXPECT_TRUE(RecvEmpty()) << c.name;
        std::unique_ptr<CEmail> stored = in.GetFirst();
        if (!c.action) {
            EXPECT_FALSE(stored) << c.name;
            continue;
        }
        ASSERT_TRUE(stored) << c.name;
        EXPECT_STREQ(stored->metaValues.Get("dk"), "error") << c.name;
        EXPECT_STREQ(stored->metaValues.Get("dkaction"), c.action) << c.name;
        in.RemoveByName(stored->GetName());
    }
}

// Commands that come together in one packet are each answered, in order,
// and none is lost: after the data's end, within a transaction, after an
// unknown command and around the lines of an AUTH exchange.
TEST_F(SMTPData, PipelinedCommandsAreEachAnswered)
{
    Configure("SecureAuth=0\nAuthenticationUsers=relay:Relay-Pw-9\n");
    const std::string plain = Base64Of(std::string("\0relay\0Relay-Pw-9", 17));
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<const char*> replies;  // the starts of the replies after the greeting
        std::vector<std::string> stored;   // the data of the messages in the In store
    };
    const Case cases[] = {
        {"two NOOPs", {{"EHLO client.test\r\nNOOP a\r\nNOOP b\r\n", 3}, {"QUIT\r\n", 1}},
         {"250-local.test\r\n", "250 Ok\r\n", "250 Ok\r\n", "221 "}, {}},
        {"a transaction and QUIT after the data's end",
         {{"EHLO client.test\r\n", 1},
          {"RSET\r\nMAIL FROM:<x@remote.test>\r\nRCPT TO:<ann@local.test>\r\nDATA\r\n", 4},
          {"Subject: p\r\n\r\nbody\r\n.\r\nQUIT\r\n", 3}},
         {"250-", "250 Ok resetting state\r\n", "250 Sender <x@remote.test> Ok\r\n",
          "250 Recipient <ann@local.test> Ok\r\n", "354 ", "250 Message received: ", "221 ", "<closed>"},
         {"Subject: p\r\n\r\nbody\r\n"}},
        {"refusals between commands", {{"HELO client.test\r\nXYZZY\r\nDATA\r\nNOOP\r\n", 4}},
         {"250 local.test\r\n", "500 ", "503 ", "250 Ok\r\n"}, {}},
        {"AUTH with its initial response", {{"AUTH PLAIN " + plain + "\r\nNOOP\r\n", 2}},
         {"235 ", "250 Ok\r\n"}, {}},
        {"AUTH with its response on a line of its own", {{"AUTH PLAIN\r\n", 1}, {plain + "\r\nNOOP\r\n", 2}},
         {"334 ", "235 ", "250 Ok\r\n"}, {}},
    };
    for (const Case& c : cases) {
        const auto before = Received();
        const std::vector<std::vector<std::string>> answers = Run({c.steps});
        ASSERT_EQ(answers.size(), 1u) << c.name;
        const std::vector<std::string>& got = answers[0];
        ASSERT_EQ(got.size(), 1 + c.replies.size()) << c.name;
        for (size_t i = 0; i < c.replies.size(); ++i)
            EXPECT_TRUE(StartsWith(got[1 + i], c.replies[i])) << c.name << " #" << i << ": " << got[1 + i];
        std::multiset<std::string> now = Received();
        for (const std::string& old : before)
            now.erase(now.find(old));
        EXPECT_EQ(now, std::multiset<std::string>(c.stored.begin(), c.stored.end())) << c.name;
    }
}

// Sends a message with python's smtplib, declaring BODY=8BITMIME when the
// server announces 8BITMIME; prints whether it did.
constexpr char kEightBitScript[] = R"PY(
import smtplib, sys
s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20)
s.ehlo('client.test')
offered = s.has_extn('8bitmime')
s.sendmail('x@remote.test', ['ann@local.test'], bytes.fromhex(sys.argv[2]),
           mail_options=['BODY=8BITMIME'] if offered else [])
s.quit()
print('8BITMIME' if offered else 'none')
)PY";

// A body of 8-bit bytes, declared with BODY=8BITMIME by smtplib or sent
// undeclared by swaks, is stored byte for byte, with what was declared.
TEST_F(SMTPData, EightBitBodiesAreKeptByteForByte)
{
    Configure("");
    const std::string message = "Subject: Gr\xc3\xbc\xc3\x9f" "e\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n\r\nS\xc3\xa4tze \xe2\x82\xac \xff\xfe\r\n";
    const std::vector<std::string> printed = PythonLines(kEightBitScript, {std::to_string(port), HexOfBytes(message)});
    ASSERT_EQ(printed, (std::vector<std::string>{"8BITMIME"}));
    std::unique_ptr<CEmail> stored = in.GetFirst();
    ASSERT_TRUE(stored);
    EXPECT_STREQ(stored->metaValues.Get(kMetaBodyType), "8BITMIME");
    EXPECT_EQ(Received(), (std::multiset<std::string>{message}));
    in.Delete(stored.get());

    std::ofstream(stores.Path("eight.eml"), std::ios::binary) << message;
    const ToolResult sent =
        Swaks({"--to", "ann@local.test", "--from", "x@remote.test", "--data", "@" + stores.Path("eight.eml")});
    EXPECT_EQ(sent.exitCode, 0) << sent.output;
    stored = in.GetFirst();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->metaValues.Get(kMetaBodyType), nullptr);
    // swaks ends the data with a line end of its own.
    EXPECT_EQ(Received(), (std::multiset<std::string>{message + "\r\n"}));
}

}  // namespace

// Sends one message of the given size after its envelope and prints the
// seconds from the first byte of its data to the reply to its end, and the
// reply.
constexpr char kTimedDataScript[] = R"PY(
import socket, sys, time
port, size = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(('127.0.0.1', port), timeout=60)
f = s.makefile('rb')
def reply():
    while True:
        line = f.readline()
        if len(line) < 4 or line[3:4] != b'-':
            return line
reply()
for command in [b'EHLO client.test', b'MAIL FROM:<x@remote.test>', b'RCPT TO:<ann@local.test>', b'DATA']:
    s.sendall(command + b'\r\n')
    reply()
line = b'x' * 998 + b'\r\n'
data = b'Subject: rate\r\n\r\n' + line * (size // len(line)) + b'.\r\n'
start = time.monotonic()
s.sendall(data)
answer = reply()
print('%.3f %s' % (time.monotonic() - start, answer.decode().strip()))
s.sendall(b'QUIT\r\n')
reply()
)PY";

namespace {

// The server's clock while the receive rate is checked: it stands until the
// test moves it on.
std::atomic<time_t> receiveRateNow{1000000};

time_t ReceiveRateClock()
{
    return receiveRateNow.load();
}

// The bytes of the message files being received in folder.
int64_t ReceivingBytes(const std::string& folder)
{
    int64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file(error))
            bytes += static_cast<int64_t>(entry.file_size(error));
    return bytes;
}

}  // namespace

// The receive rate of MaxRecvBps (kbit/s, shared by the sessions) holds
// back a large message, on the server's own clock, which the test moves on
// a second at a time once the server stopped taking data: at 8,192 kbit/s
// (1 MiB/s) the server has taken no more than a second's worth beyond the
// seconds passed (its first second's allowance) and one read (at most a
// second's worth) whenever it stops, so one of 6 MiB takes at least 4 s;
// it is stored whole.
TEST_F(SMTPData, TheReceiveRateHoldsBackALargeMessage)
{
    receiveRateNow = 1000000;
    server->SetClock(ReceiveRateClock);
    struct SystemClockAgain {
        ~SystemClockAgain()
        {
            serving.reset();
            server->SetClock(SystemSeconds);
        }
    } systemClockAgain;
    Configure("MaxMessageSize=20480\nConnections=1\nMaxRecvBps=8192\n");
    const int size = 6 * 1024 * 1024;
    constexpr int64_t kSecondsWorth = 1024 * 1024;
    std::vector<std::string> lines;
    std::atomic<bool> answered{false};
    std::thread client([&] {
        lines = PythonLines(kTimedDataScript, {std::to_string(port), std::to_string(size)});
        answered = true;
    });
    const std::string receiving = stores.Path("recv");
    int seconds = 0;
    bool flowing = false;
    // Until the answer comes (a minute's worth of the server's seconds at most).
    for (int64_t taken = -1, stillLooks = 0; !answered && seconds <= 60;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t now = ReceivingBytes(receiving);
        stillLooks = now == taken ? stillLooks + 1 : 0;
        taken = now;
        flowing = flowing || now > 0;
        // The clock stands until the data flows and the server stopped taking it.
        if (!flowing || stillLooks < 5 || answered)
            continue;
        if (taken > (std::max(seconds, 1) + 1) * kSecondsWorth + 65536) {
            ADD_FAILURE() << taken << " bytes taken after " << seconds << " s";
            break;
        }
        ++seconds;
        ++receiveRateNow;
        stillLooks = 0;
    }
    // Whatever happened, the client is let finish.
    receiveRateNow += 3600;
    client.join();
    RecordProperty("seconds", seconds);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GE(seconds, 4) << lines[0];
    EXPECT_NE(lines[0].find(" 250 "), std::string::npos) << lines[0];
    const std::multiset<std::string> stored = Received();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_GE(stored.begin()->size(), static_cast<size_t>(size) - 1000);
}
