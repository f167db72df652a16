// Whole-message downloads of the webmail's message view: 1,000 stored
// messages of 100 KB, each asked for once per round by one curl keeping its
// connection ("act=dl" of the component "wmev", the session's cookie sent),
// beside nginx (one worker) serving the same messages as .eml files, rounds
// taken in turn (interleaved_rounds.h). Before the rounds both must answer
// a message with its stored bytes. Goal: at least half nginx's rate.
// Needs curl and nginx-light.
#include "bench/interleaved_rounds.h"
#include "net/http_web_session.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/folder_message.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/mailfolder_result.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "web/web_ui_server.h"
#include "web/webmail_page.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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

// The webmail page of a user whose inbox holds the messages, on a loopback
// port, and nginx serving the same messages as files; both gone with it.
struct DownloadSetup {
    std::string root;
    CUserDatabase users;
    CWebUIServer server;
    CWebMailPage* page = nullptr;
    std::string cookie;
    std::vector<uint32_t> uids;
    int quarnPort = 0;
    int nginxPort = 0;
    pid_t nginx = -1;
    std::unique_ptr<ServingThread> serving;
    std::string failure;

    DownloadSetup()
    {
        char pattern[] = "/tmp/bench_webmail_XXXXXX";
        root = mkdtemp(pattern) ? pattern : "";
        if (root.empty() || users.Open(root.c_str(), "users") != 0) {
            failure = "no folder or user database";
            return;
        }
        CUserRecord user(&users);
        user.SetUserName("bob");
        user.SetEmail("bob@bench.test");
        user.SetPassword("Bench-Webmail-Pw1");
        users.AddUser(&user, true);
        server.userDB = &users;
        auto made = std::make_unique<CWebMailPage>(&server, CWebMailPage::kPageName, root + "/tmpl/",
                                                   root + "/mailroot", root + "/webmailtemp/");
        page = made.get();
        page->enabled = true;
        page->MailRoot().SetSpecialFolderNames("INBOX", "Drafts", "Sent Items");
        server.Areas().AddPage(std::move(made));
        quarnPort = FreeLoopbackPort();
        server.SetHost("127.0.0.1");
        server.SetPort(quarnPort);
        server.SetupInterface(kIntegrateNone, "", "UTF-8", false, nullptr);
        if (page->MailRoot().CreateMailbox("bench.test", "bob") != kMailboxOk) {
            failure = "no mailbox";
            return;
        }
        CMailFolderStore* inbox = page->MailRoot().OpenMailbox("bob@bench.test")->GetFolder("INBOX");
        std::filesystem::create_directories(root + "/www");
        for (int n = 0; n < kMessages; ++n) {
            SFolderMessage message;
            message.raw = MessageText(n);
            message.sender = "ann@bench.test";
            if (inbox->AddEmailSimple(&message, 0, false, true) != kFolderOk) {
                failure = "the inbox took no message";
                return;
            }
            uids.push_back(inbox->GetLastAddedUID());
            std::ofstream(root + "/www/" + std::to_string(uids.back()) + ".eml", std::ios::binary) << message.raw;
        }
        inbox->SaveMap();
        CWebSession* session = nullptr;
        if (server.CreateSession("bob", "127.0.0.1", &session) != 0 || !session) {
            failure = "no session";
            return;
        }
        cookie = session->cookieText.data;
        if (server.StartListening(nullptr, nullptr, nullptr, nullptr) != kListenOk) {
            failure = "quarn cannot listen";
            return;
        }
        serving = std::make_unique<ServingThread>(server);
        StartNginx();
        WriteLists();
        if (failure.empty())
            CheckAlike();
    }
    ~DownloadSetup()
    {
        serving.reset();
        if (nginx > 0) {
            kill(nginx, SIGQUIT);
            waitpid(nginx, nullptr, 0);
        }
        std::filesystem::remove_all(root);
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
