// A server killed with SIGKILL at random moments while a python3 client
// sends it messages of many sizes, 20 times over the same stores: every
// message the client heard "250 Message received" for is in the In store,
// whole (its data exactly as sent, its envelope readable), and no message
// in the In store is cut short.
#include "message/email.h"
#include "smtp_server_fixture.h"

#include "message/message_file_header.h"
#include "platform/spawn.h"
#include "storage/email_store.h"
#include "tests/support/smtp_reply_python.h"
#include "tests/support/storage/crash_child.h"
#include "tests/support/temp_folder.h"

#include <chrono>
#include <map>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Sends messages over connections one after another until the stop file
// exists (the test makes it once the server is killed), until the server has
// been gone for a while, or at the latest at a generous deadline; prints "<name> <number>"
// for each message answered 250 (after kPythonSMTPReply).
constexpr char kSenderScript[] = R"PY(
import os, socket, sys, time
port, tag, seconds, stop = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), sys.argv[4]
deadline = time.time() + seconds
def message(i):
    lines = (i * 7919) % 3000 + 1
    head = 'From: crash@remote.test\r\nSubject: %s %d\r\n\r\n' % (tag, i)
    return (head + ''.join('%s-%d-%06d-%s\r\n' % (tag, i, k, 'x' * 60) for k in range(lines))).encode()
i, connected, gone = 0, False, 0
while time.time() < deadline and gone < 100 and not os.path.exists(stop):
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=10)
    except OSError:
        gone += 1 if connected else 0
        time.sleep(0.01)
        continue
    connected, gone = True, 0
    f = s.makefile('rb')
    try:
        reply(f)
        s.sendall(b'EHLO crash.test\r\n'); reply(f)
        while time.time() < deadline:
            i += 1
            s.sendall(b'MAIL FROM:<crash@remote.test>\r\n'); reply(f)
            s.sendall(b'RCPT TO:<ann@local.test>\r\n'); reply(f)
            s.sendall(b'DATA\r\n'); reply(f)
            s.sendall(message(i) + b'.\r\n')
            answer = reply(f)
            if answer.startswith('250 Message received: '):
                print(answer[len('250 Message received: '):].strip(), i, flush=True)
    except OSError:
        pass
    s.close()
)PY";

std::string Expected(const std::string& tag, int i)
{
    const int lines = static_cast<int>((static_cast<int64_t>(i) * 7919) % 3000) + 1;
    std::string text = "From: crash@remote.test\r\nSubject: " + tag + " " + std::to_string(i) + "\r\n\r\n";
    const std::string xs(60, 'x');
    char line[128];
    for (int k = 0; k < lines; ++k) {
        snprintf(line, sizeof line, "%s-%d-%06d-%s\r\n", tag.c_str(), i, k, xs.c_str());
        text += line;
    }
    return text;
}

// The raw data of the message file at path; false when it is not whole.
bool WholeData(const fs::path& path, std::string& data)
{
    const std::string bytes = TempFolder::ReadPath(path);
    MessageFileHeader header;
    if (ReadMessageFileHeader(bytes, static_cast<int64_t>(bytes.size()), header) != kMessageFileOk ||
        header.placeholder)
        return false;
    data = bytes.substr(kMessageFileHeaderSize, static_cast<size_t>(header.contentLength));
    return bytes.size() > kMessageFileHeaderSize + data.size() &&
           bytes.compare(bytes.size() - 8, 8, "</twkml>") == 0;
}

// The message files in folder (names not starting with '.').
size_t CrashRoundInFiles(const std::string& folder)
{
    size_t count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        count += it->path().filename().string()[0] != '.';
    return count;
}

class SMTPCrash : public SMTPServerSuite {};

TEST_F(SMTPCrash, EveryAcknowledgedMessageSurvivesAKill)
{
    TempFolder stores;
    std::mt19937 random(20261215);
    std::map<std::string, std::string> acknowledged;  // name, data sent
    // Rounds go on until fifteen kills came while messages were flowing.
    int killedWhileSending = 0;
    const std::string senderScript = std::string(kPythonSMTPReply) + kSenderScript;
    for (int round = 0; round < 40 && killedWhileSending < 15; ++round) {
        const int serverPort = FreeLoopbackPort();
        ASSERT_NE(serverPort, 0);
        const std::string tag = "r" + std::to_string(round);
        // The client is started first: the server's process is forked from
        // this one while no other thread runs here.
        const std::string portText = std::to_string(serverPort);
        const std::string stop = stores.Path("stop-" + tag);
        const char* argv[] = {"python3", "-c", senderScript.c_str(), portText.c_str(), tag.c_str(), "150", stop.c_str(),
                              nullptr};
        SpawnOptions options;
        options.output = ChildStream::Pipe;
        CChildProcess sender;
        ASSERT_EQ(sender.Start("/usr/bin/python3", argv, options), 0);
        // A message's whole cycle (data, write, sync, rename, answer) takes
        // tens of milliseconds: a kill within a quarter second of the flow's
        // start lands anywhere in it, as a later one would.
        const int32_t delayMicros = 20000 + static_cast<int32_t>(random() % 250000);
        // Waits (up to RunAndKill's generous bound) for the child's report
        // that messages are flowing, however slowly they start.
        const int64_t reported = RunAndKill(
            [&](const std::function<void(int64_t)>& report) {
                CEmailStore recv;
                CEmailStore in;
                recv.Open("Recv Store", stores.Path("recv").c_str(), false, -1);
                in.Open("In Store", stores.Path("in").c_str(), false, -1);
                TestSMTPServer child(nullptr, nullptr, nullptr);
                child.OpenLog();
                CConfig config;
                const std::string text = "[SMTPServer]\nPort=" + std::to_string(serverPort) +
                                         "\nHost=127.0.0.1\nDomains=local.test\nDomainPrimary=local.test\n"
                                         "Connections=8\nMaxRecvBPS=100000000\n";
                config.LoadText(text.c_str());
                child.Configure(&config, descriptor->root, 0);
                child.recvStore = &recv;
                child.inStore = &in;
                int result = 0;
                const size_t before = CrashRoundInFiles(stores.Path("in"));
                child.StartListening(&result, nullptr, nullptr, nullptr);
                report(1);
                // The kill's delay counts from the round's first message in
                // the In store: messages are flowing then, however slowly
                // the sender started.
                auto nextLook = std::chrono::steady_clock::now();
                for (bool flowing = false;;) {
                    CSocketSet set;
                    child.PrepareSelect(&set);
                    set.Wait(5);
                    child.Poll(&set);
                    if (!flowing && std::chrono::steady_clock::now() >= nextLook) {
                        nextLook += std::chrono::milliseconds(20);
                        flowing = CrashRoundInFiles(stores.Path("in")) > before;
                        if (flowing)
                            report(2);
                    }
                }
            },
            2, delayMicros);
        EXPECT_EQ(reported, 2) << "round " << round;
        // The server is gone: the sender ends at its next connection.
        stores.Write("stop-" + tag, "");
        struct Collected : CChildOutputSink {
            std::string text;
            void Output(int, const char* bytes, size_t length) override { text.append(bytes, length); }
        } sent;
        ASSERT_EQ(sender.Wait(30000, &sent), CChildProcess::kEnded) << "round " << round;
        std::istringstream lines(sent.text);
        std::string name;
        int number = 0;
        int thisRound = 0;
        while (lines >> name >> number) {
            acknowledged[name] = Expected(tag, number);
            ++thisRound;
        }
        killedWhileSending += thisRound > 0 ? 1 : 0;
    }
    EXPECT_GE(killedWhileSending, 15);
    ASSERT_FALSE(acknowledged.empty());

    std::map<std::string, std::string> inStore;  // file name, data
    for (const auto& entry : fs::directory_iterator(stores.Path("in"))) {
        if (entry.path().filename().string()[0] == '.')
            continue;
        std::string data;
        EXPECT_TRUE(WholeData(entry.path(), data)) << entry.path();
        inStore[entry.path().filename().string()] = data;
    }
    CEmailStore in;
    ASSERT_EQ(in.Open("In Store", stores.Path("in").c_str(), false, -1), 0);
    for (const auto& [messageName, data] : acknowledged) {
        std::unique_ptr<CEmail> stored = in.FindByName(messageName.c_str());
        ASSERT_TRUE(stored) << messageName;
        EXPECT_FALSE(stored->envelopeDamaged) << messageName;
        EXPECT_STREQ(stored->envelope.GetSender() ? stored->envelope.GetSender()->data : "", "crash@remote.test") << messageName;
        const std::string path = in.Files().GetPath(messageName.c_str(), false);
        EXPECT_EQ(inStore[fs::path(path).filename().string()], data) << messageName;
    }
}

}  // namespace
