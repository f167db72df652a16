// Whole-message downloads of the webmail's message view through the built
// quarn: 1,000 stored messages of 100 KB in a user's inbox, each asked for
// once per round by one curl keeping its connection ("act=dl" of the
// component "wmev", the login's session cookie sent), beside nginx (one
// worker) serving the same messages as .eml files, rounds taken in turn
// (interleaved_rounds.h). quarn runs in a folder of its own (the webmail on,
// its mail root filled before the start, the user imported by
// -importusers), the one built beside this program. Before the
// rounds both must answer a message with its stored bytes. Goal: at least
// half nginx's rate. Needs curl and nginx-light.
#include "bench/interleaved_rounds.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/run_tool.h"
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/folder_message.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/mailfolder_result.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 1000;
constexpr size_t kMessageSize = 100 * 1024;

// Message n: a header block and lines of text up to kMessageSize bytes.
std::string MessageText(int n)
{
    std::string text = "From: Ann <ann@bench.test>\r\nTo: bob@bench.test\r\nSubject: message " + std::to_string(n) +
                       "\r\nMessage-ID: <" + std::to_string(n) + "@bench.test>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    const std::string line = "line of message " + std::to_string(n) + " with some words to fill it up to size\r\n";
    while (text.size() + line.size() <= kMessageSize)
        text += line;
    text.append(kMessageSize - text.size() - 2, 'x');
    return text + "\r\n";
}

// quarn's webmail with a user whose inbox holds the messages, on a
// loopback port, and nginx serving the same messages as files; both gone
// with it.
struct DownloadSetup {
    std::string root;
    std::string cookie;
    std::vector<uint32_t> uids;
    int quarnPort = 0;
    int nginxPort = 0;
    pid_t quarn = -1;
    pid_t nginx = -1;
    std::string failure;

    DownloadSetup()
    {
        char pattern[] = "/tmp/bench_webmail_XXXXXX";
        root = mkdtemp(pattern) ? pattern : "";
        const std::string run = root + "/quarn";
        std::error_code error;
        std::filesystem::create_directories(run + "/data", error);
        std::filesystem::copy(SourcePath("/webui"), run + "/webui", std::filesystem::copy_options::recursive, error);
        std::filesystem::create_symlink(QuarnProgram(), run + "/quarn", error);
        std::filesystem::copy_file(QuarnDescriptorFile(), run + "/quarn.cfgml", error);
        std::ofstream(run + "/users.csv") << "bench,Bench-Webmail-Pw1,bench@bench.test,Bench User,\r\n";
        const ToolResult imported = RunTool({run + "/quarn", "-importusers", "users.csv"}, 60000, run.c_str());
        if (root.empty() || error || imported.exitCode != 0) {
            failure = "no run folder, or quarn did not import the user: " + imported.output;
            return;
        }
        FillMailbox(run + "/data/mailroot/");
        if (!failure.empty())
            return;
        StartQuarn(run);
        StartNginx();
        WriteLists();
        if (failure.empty())
            CheckAlike();
    }
    ~DownloadSetup()
    {
        for (const pid_t pid : {quarn, nginx})
            if (pid > 0) {
                kill(pid, pid == quarn ? SIGTERM : SIGQUIT);
                waitpid(pid, nullptr, 0);
            }
        std::filesystem::remove_all(root);
    }

    // The user's mailbox in the mail root at folder, its inbox holding the
    // messages; nginx's copies of them in www/ by UID.
    void FillMailbox(const std::string& folder)
    {
        CMailRoot mailRoot;
        mailRoot.SetSpecialFolderNames("INBOX", "Drafts", "Sent Items");
        std::filesystem::create_directories(folder);
        if (mailRoot.Open(folder) != kMailboxOk || mailRoot.CreateMailbox("bench.test", "bench") != kMailboxOk) {
            failure = "no mailbox";
            return;
        }
        CMailFolderStore* inbox = mailRoot.OpenMailbox("bench@bench.test")->GetFolder("INBOX");
        std::filesystem::create_directories(root + "/www");
        for (int n = 0; n < kMessages; ++n) {
            SFolderMessage message;
            message.raw = MessageText(n);
            message.sender = "ann@bench.test";
            if (inbox->Messages().AddEmailSimple(&message, 0, false, true) != kFolderOk) {
                failure = "the inbox took no message";
                return;
            }
            uids.push_back(inbox->Index().GetLastAddedUID());
            std::ofstream(root + "/www/" + std::to_string(uids.back()) + ".eml", std::ios::binary) << message.raw;
        }
        inbox->SaveMap();
        mailRoot.Close();
    }

    // quarn with its web interface (the webmail on) on loopback, and the
    // user logged in through the login form.
    void StartQuarn(const std::string& run)
    {
        quarnPort = FreeLoopbackPort();
        std::ofstream(run + "/quarn.cfg") << "[Service]\nPort=" << FreeLoopbackPort()
                                          << "\nHost=127.0.0.1\nCPUAffinity=0\n[WebUI]\nPort=" << quarnPort
                                          << "\nHost=127.0.0.1\nConnections=128\nWebMailEnable=1\n";
        quarn = fork();
        if (quarn == 0) {
            if (chdir(run.c_str()) != 0)
                _exit(127);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl("./quarn", "quarn", nullptr);
            _exit(127);
        }
        const std::string page = "http://127.0.0.1:" + std::to_string(quarnPort) + "/";
        for (int i = 0; i < 300 && Curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", page}) != "200"; ++i)
            usleep(100000);
        Curl({"-s", "-c", root + "/cookies", "-o", "/dev/null", "--data",
              "TWK_USER=bench&TWK_PASS=Bench-Webmail-Pw1", page});
        std::ifstream cookies(root + "/cookies");
        for (std::string line; std::getline(cookies, line);) {
            const size_t at = line.find("\tsecureid\t");
            if (at != std::string::npos)
                cookie = line.substr(at + 10);
        }
        if (cookie.empty())
            failure = "quarn set no session cookie at the login";
    }

    std::string QuarnURL(uint32_t uid) const
    {
        return "http://127.0.0.1:" + std::to_string(quarnPort) + "/?type=direct&acomp=wmev&act=dl&prm=" +
               std::to_string(uid);
    }
    std::string NginxURL(uint32_t uid) const
    {
        return "http://127.0.0.1:" + std::to_string(nginxPort) + "/" + std::to_string(uid) + ".eml";
    }

    // nginx with one worker, its files readable by the worker's user.
    void StartNginx()
    {
        chmod(root.c_str(), 0755);
        chmod((root + "/www").c_str(), 0755);
        for (const auto& entry : std::filesystem::directory_iterator(root + "/www"))
            chmod(entry.path().c_str(), 0644);
        nginxPort = FreeLoopbackPort();
        std::ofstream(root + "/nginx.conf")
            << "worker_processes 1;\ndaemon off;\npid " << root << "/nginx.pid;\nerror_log " << root
            << "/error.log;\nevents { worker_connections 1024; }\n"
            << "http { access_log off; keepalive_requests 100000; keepalive_timeout 75s;\n"
            << "  types { message/rfc822 eml; }\n"
            << "  server { listen 127.0.0.1:" << nginxPort << "; location / { root " << root << "/www; } } }\n";
        nginx = fork();
        if (nginx == 0) {
            execlp("nginx", "nginx", "-p", root.c_str(), "-c", (root + "/nginx.conf").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100 && Curl({"-s", "-o", "/dev/null", NginxURL(uids[0])}).empty(); ++i)
            usleep(50000);
    }

    // curl's configuration files of one round: every message once, the
    // bodies thrown away, the status of each written.
    void WriteLists() const
    {
        std::ofstream quarn(root + "/quarn.list");
        std::ofstream other(root + "/nginx.list");
        quarn << "header = \"Cookie: secureid=" << cookie << "\"\n";
        for (const uint32_t uid : uids) {
            quarn << "url = \"" << QuarnURL(uid) << "\"\noutput = \"/dev/null\"\n";
            other << "url = \"" << NginxURL(uid) << "\"\noutput = \"/dev/null\"\n";
        }
    }

    // What curl wrote to its standard output for arguments.
    static std::string Curl(const std::vector<std::string>& arguments)
    {
        std::string command = "curl";
        for (const std::string& argument : arguments)
            command += " '" + argument + "'";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return {};
        std::string out;
        char piece[4096];
        for (size_t got; (got = fread(piece, 1, sizeof piece, pipe)) > 0;)
            out.append(piece, got);
        pclose(pipe);
        return out;
    }

    void CheckAlike()
    {
        const std::string stored = MessageText(0);
        const std::string fromQuarn = Curl({"-s", "-H", "Cookie: secureid=" + cookie, QuarnURL(uids[0])});
        const std::string fromNginx = Curl({"-s", NginxURL(uids[0])});
        if (fromQuarn != stored || fromNginx != stored)
            failure = "quarn and nginx do not answer the stored message";
    }

    // One round on side 0 (quarn) or 1 (nginx): true when every answer was 200.
    bool Round(int side) const
    {
        const std::string codes = Curl({"-s", "-K", root + (side == 0 ? "/quarn.list" : "/nginx.list"), "-w",
                                        "%{http_code}\\n"});
        std::istringstream lines(codes);
        int ok = 0;
        for (std::string line; std::getline(lines, line);)
            ok += line == "200";
        return ok == kMessages;
    }
};

void BM_WebMailWholeMessageDownloadsBesideNginx(benchmark::State& state)
{
    DownloadSetup setup;
    if (!setup.failure.empty()) {
        state.SkipWithError(setup.failure.c_str());
        return;
    }
    static const char* const kFailure[2] = {"quarn did not answer every download with 200",
                                            "nginx did not answer every file with 200"};
    InterleaveRounds(state, "nginx", kMessages, kFailure, [&](int side) -> std::optional<double> {
        return TimedRound([&] { return setup.Round(side); });
    });
}

}  // namespace

BENCHMARK(BM_WebMailWholeMessageDownloadsBesideNginx)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
