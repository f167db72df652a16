// The real quarn started as an administrator first starts it, with the ostrel
// it starts as its child in the same working folder, where their logs say on which address
// and port each server listens and no log file is shared; with the
// administration port taken; and at a terminal (a pseudo-terminal of
// python3's pty module) whose question is declined. Every run is bounded.
#include "quarn_admin_fixture.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/ostrel_folder.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char kStartPassword[] = "Start-Pw1";

// Runs the program given as the first argument on a pseudo-terminal, sends
// the second argument once the Yes/No question is asked, and prints the
// terminal's text and then "exit <code>" (-1 when it did not end in time).
constexpr const char kAnswerAtTerminal[] = R"(
import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1]])
seen, sent, deadline = b"", False, time.time() + 60
while time.time() < deadline:
    if select.select([fd], [], [], 0.2)[0]:
        try:
            data = os.read(fd, 4096)
        except OSError:
            data = b""
        if not data:
            break
        seen += data
    if not sent and b"[Yes]: " in seen:
        os.write(fd, sys.argv[2].encode())
        sent = True
code = -1
while time.time() < deadline:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        code = os.waitstatus_to_exitcode(status)
        break
    time.sleep(0.1)
if code == -1:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
print(seen.decode(errors="replace"))
print("exit", code)
)";

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class QuarnStartLog : public QuarnAdmin {
protected:
    // The folder as quarn needs it, with its administration and SMTP ports.
    void Install()
    {
        port = FreeLoopbackPort();
        smtpPort = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        ASSERT_NE(smtpPort, 0);
        std::filesystem::create_symlink(QuarnProgram(), folder / "quarn");
        std::filesystem::copy_file(QuarnDescriptorFile(), folder / "quarn.cfgml");
        WriteFile("quarn.cfg", "[Service]\nPort=" + std::to_string(port) + "\n[Administrator]\nPassword=" +
                                   kStartPassword + "\n[BinStore]\nIdSecret=" + std::string(64, 'a') +
                                   "\n[SMTPServer]\nPort=" + std::to_string(smtpPort) +
                                   "\nHost=127.0.0.1\nDomains=local.test\n");
    }

    std::string Folder() const { return folder.string() + "/"; }
};

TEST_F(QuarnStartLog, BothProgramsSayWhereEachServerListensInLogsOfTheirOwn)
{
    Install();
    // The store of quarn's folder runs as quarn's own child: quarn starts the
    // program it finds there as it reads the archiver's settings, so a store
    // started beside it would find its lock taken by quarn's.
    OstrelPorts ports;
    ASSERT_TRUE(LayOutOstrelFolder(Folder(), ports));
    WriteOstrelAdministeredConfiguration(Folder(), ports, kStartPassword);
    WriteFile("quarn.cfg", ReadFile("quarn.cfg") + "[Archiver]\nArchiveStorePort=" + std::to_string(ports.admin) +
                               "\nArchiveStoreIndexPort=" + std::to_string(ports.index) +
                               "\nArchiveStoreQueryPort=" + std::to_string(ports.query) + "\n");
    Launch();
    AwaitListening();
    ASSERT_TRUE(WaitUntil([&] { return Connects(smtpPort); }, 60000)) << ReadFile(kQuarnLog);

    // Each listening server is named in its program's log at the normal
    // level, with its address and port.
    const struct {
        const char* log;
        int port;
    } listeners[] = {
        {kQuarnLog, port}, {kQuarnLog, smtpPort}, {"logs/Ostrel.log", ports.admin},
        {"logs/Ostrel.log", ports.index}, {"logs/Ostrel.log", ports.query},
    };
    for (const auto& listener : listeners) {
        const std::string line = "listening on port " + std::to_string(listener.port) + " at 127.0.0.1";
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(listener.log).find(line) != std::string::npos; }, 60000))
            << listener.log << ": " << line << "\n" << ReadFile(listener.log);
    }
    // Quarn's stop ends its store.
    EXPECT_EQ(Stop(), 0);

    // One program's start and end in each file: no file is written by both.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "logs")) {
        const std::string log = ReadFile("logs/" + entry.path().filename().string());
        EXPECT_EQ(Occurrences(log, "Log started."), 1u) << entry.path() << "\n" << log;
        EXPECT_LE(Occurrences(log, "Log ended."), 1u) << entry.path() << "\n" << log;
        ++files;
    }
    EXPECT_GT(files, 3u);
    EXPECT_TRUE(Exists("logs/ServiceServer.log"));
    EXPECT_TRUE(Exists("logs/OstrelServiceServer.log"));
    // A start says once where each server listens.
    EXPECT_EQ(Occurrences(ReadFile(kQuarnLog), "listening on port " + std::to_string(smtpPort)), 1u)
        << ReadFile(kQuarnLog);
}

TEST_F(QuarnStartLog, ATakenAdministrationPortEndsTheStartBeforeMailIsTaken)
{
    Install();
    CServerSocket holder;
    ASSERT_EQ(ListenLoopback(holder, 15, port), port);
    ProgramRun run = RunQuarn({}, folder.string(), {}, 120000);
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_NE(run.error.find("The service configuration and control server could not be started (Port and bind "
                             "host combination already in use)"),
              std::string::npos)
        << run.error;
    EXPECT_EQ(run.error.find("Error initializing"), std::string::npos) << "no other reason\n" << run.error;
    const std::string log = ReadFile(kQuarnLog);
    EXPECT_EQ(log.find("listening on port " + std::to_string(smtpPort)), std::string::npos) << log;
    EXPECT_EQ(log.find("Setting up component"), std::string::npos) << "no component was set up\n" << log;
}

TEST_F(QuarnStartLog, AQuestionDeclinedAtATerminalEndsWithAFailure)
{
    Install();
    const struct {
        const char* name;
        const char* answer;
    } cases[] = {{"end of input", "\x04"}, {"no", "No\n"}};
    for (const auto& c : cases) {
        ToolResult run = RunTool({"python3", "-c", kAnswerAtTerminal, (folder / "quarn").string(), c.answer}, 90000,
                                 folder.c_str());
        EXPECT_NE(run.output.find("Yes/No [Yes]: "), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find("Not started: running as a normal executable was declined"), std::string::npos)
            << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find("\nexit 1"), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_FALSE(Connects(port)) << c.name;
    }
}

}  // namespace
