// A private Dovecot (POP3 and IMAP) started by a test or a benchmark on
// loopback: its own configuration, run and state folders under a folder,
// passwd-file users with plaintext passwords (so that APOP works), and
// maildirs the test fills. TLS with a fresh test certificate (STLS and
// STARTTLS offered) unless asked otherwise. Folders are kept one directory
// each (separator "/"), with the special-use folders Sent, Trash, Drafts
// and Junk. On request IMAP listens on two more ports: one of implicit TLS,
// and one on 127.0.0.2 that offers no TLS at all. python3's imaplib is a
// second IMAP client that seeds and inspects mailboxes. Stopped with the
// object.
#pragma once

#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <atomic>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

inline constexpr char kDovecotProgram[] = "/usr/sbin/dovecot";
inline constexpr char kDovecotImapProgram[] = "/usr/lib/dovecot/imap";
inline constexpr char kDovecotPop3Program[] = "/usr/lib/dovecot/pop3";

// The second IMAP client: python3 imaplib over plain IMAP on loopback.
// Arguments: port, user, password, action, then the action's own.
inline constexpr const char kDovecotImapTool[] = R"PY(
import imaplib, sys
port, user, password, action = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
args = sys.argv[5:]
m = imaplib.IMAP4('127.0.0.1', port)
m.login(user, password)
if action == 'create':
    for name in args:
        m.create('"' + name + '"')
        m.subscribe('"' + name + '"')
elif action == 'append':
    folder, flags, date, path = args
    data = open(path, 'rb').read()
    typ, answer = m.append('"' + folder + '"', flags or None, ('"' + date + '"') if date else None, data)
    print(typ, answer[0].decode())
elif action == 'fetch':
    typ, _ = m.select('"' + args[0] + '"')
    typ, data = m.uid('FETCH', '1:*', '(FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])')
    for item in data:
        if isinstance(item, tuple):
            print(item[0].decode(errors='replace').split(' BODY[]')[0])
            open(args[1], 'wb').write(item[1])
elif action == 'count':
    typ, data = m.status('"' + args[0] + '"', '(MESSAGES)')
    print(data[0].decode())
m.logout()
)PY";

class DovecotServer {
public:
    static constexpr const char* kImapPackage = "dovecot-imapd";
    static constexpr const char* kPop3Package = "dovecot-pop3d";

    struct User {
        std::string name;
        std::string password;
    };
    struct Options {
        bool tls = true;     // STLS/STARTTLS offered with the test certificate
        bool pop3 = true;
        bool imap = false;
        bool imapImplicitTLS = false;  // with tls: imapsPort
        bool imapWithoutTLS = false;   // imapClearPort on 127.0.0.2, no STARTTLS offered
    };

    int pop3Port = 0;
    int imapPort = 0;
    int imapsPort = 0;
    int imapClearPort = 0;

    DovecotServer() = default;
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;
    // Kills dovecot with its processes: its orderly stop sleeps a second
    // after its log process has gone.
    ~DovecotServer() { process.Kill(); }

    // Whether dovecot and the servers options asks for are installed.
    static bool Available(const Options& options)
    {
        return ProgramAvailable(kDovecotProgram) && (!options.imap || ProgramAvailable(kDovecotImapProgram)) &&
               (!options.pop3 || ProgramAvailable(kDovecotPop3Program));
    }

    // Writes the configuration below folder (ending with '/'; other users
    // are let through it) and starts dovecot in the foreground; false with
    // the reason in error (dovecot missing, or it did not listen within ten
    // seconds).
    bool Start(const std::string& folder, const std::vector<User>& users, const Options& options,
               std::string& error);

    // The maildir of user (made by Start).
    std::string Maildir(const std::string& user) const { return root + "home/" + user + "/Maildir/"; }
    // Writes a message into user's maildir (new/), as delivered; its name.
    std::string AddMessage(const std::string& user, const std::string& content);
    // The messages left in user's maildir (new/ and cur/), or in its folder
    // (modified UTF-7, "/" between levels) when one is named.
    size_t CountMessages(const std::string& user, const std::string& folder = "") const;
    // The server's log.
    std::string Log() const
    {
        std::ifstream in(root + "dovecot.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The test certificate (PEM), for a client that verifies it.
    std::string CertificateFile() const { return root + "certs/dovecot.pem"; }

    // Runs the imaplib tool as user against the IMAP port; its output.
    ToolResult Tool(const std::vector<std::string>& arguments, const std::string& user,
                    const std::string& password) const
    {
        std::vector<std::string> argv = {"python3", root + "imap_tool.py", std::to_string(imapPort), user, password};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunTool(argv, 20000);
    }

    // Writes count messages (made by content(i)) into user's INBOX maildir
    // as seen mail, for dovecot to index when the folder is selected.
    template <class Content>
    void FillInbox(const std::string& user, int count, Content&& content) const
    {
        for (int i = 0; i < count; ++i) {
            const std::string path = Maildir(user) + "cur/" + std::to_string(1700000000 + i) + ".M" +
                                     std::to_string(i) + ".quarn:2,S";
            std::ofstream(path, std::ios::binary) << content(i);
            GiveToMailUser(path);
        }
    }

    // The same into user's folder ("/" between levels), created with its
    // parents as the mail user's.
    template <class Content>
    void FillFolder(const std::string& user, const std::string& folder, int count, Content&& content) const
    {
        std::string path = Maildir(user);
        for (size_t at = 0; at != std::string::npos;) {
            const size_t slash = folder.find('/', at);
            path += folder.substr(at, slash == std::string::npos ? std::string::npos : slash - at) + "/";
            std::filesystem::create_directories(path);
            GiveToMailUser(path);
            at = slash == std::string::npos ? slash : slash + 1;
        }
        for (const char* sub : {"cur", "new", "tmp"}) {
            std::filesystem::create_directories(path + sub);
            GiveToMailUser(path + sub);
        }
        for (int i = 0; i < count; ++i) {
            const std::string file = path + "cur/" + std::to_string(1700000000 + i) + ".M" + std::to_string(i) +
                                     ".quarn:2,S";
            std::ofstream(file, std::ios::binary) << content(i);
            GiveToMailUser(file);
        }
    }

private:
    void GiveToMailUser(const std::string& path) const;

    std::string root;
    ServerProcess process;
    uid_t mailUid = 0;
    gid_t mailGid = 0;
};

inline bool DovecotServer::Start(const std::string& folder, const std::vector<User>& users, const Options& options,
                                 std::string& error)
{
    if (!ProgramAvailable(kDovecotProgram)) {
        error = "dovecot is not installed";
        return false;
    }
    root = folder + "dovecot/";
    // Dovecot's own users (auth, mail) must pass through the folder.
    chmod(folder.c_str(), 0711);
    std::filesystem::create_directories(root + "run");
    std::filesystem::create_directories(root + "state");
    // Mail runs under an ordinary user: Dovecot refuses root for it.
    mailUid = geteuid() == 0 ? 65534 : geteuid();
    mailGid = geteuid() == 0 ? 65534 : getegid();
    std::string passwd;
    for (const User& user : users) {
        // nodelay: a wrong password is refused at once, not two seconds on.
        passwd += user.name + ":{PLAIN}" + user.password + "::::::nodelay\n";
        for (const char* sub : {"cur", "new", "tmp"})
            std::filesystem::create_directories(Maildir(user.name) + sub);
        GiveToMailUser(root + "home/" + user.name);
        GiveToMailUser(root + "home/" + user.name + "/Maildir");
        for (const char* sub : {"cur", "new", "tmp"})
            GiveToMailUser(Maildir(user.name) + sub);
    }
    std::ofstream(root + "passwd") << passwd;
    const std::vector<int> ports = FreeLoopbackPorts(4);
    if (ports.size() != 4) {
        error = "no free loopback ports";
        return false;
    }
    pop3Port = options.pop3 ? ports[0] : 0;
    imapPort = options.imap ? ports[1] : 0;
    imapsPort = options.imap && options.tls && options.imapImplicitTLS ? ports[2] : 0;
    imapClearPort = options.imap && options.imapWithoutTLS ? ports[3] : 0;
    std::string protocols;
    if (options.pop3)
        protocols += " pop3";
    if (options.imap)
        protocols += " imap";
    std::string config = "protocols =" + protocols + "\n";
    config += "listen = 127.0.0.1\n"
              "base_dir = " + root + "run\n"
              "state_dir = " + root + "state\n"
              "log_path = " + root + "dovecot.log\n"
              "default_internal_user = dovecot\n"
              "default_login_user = dovenull\n"
              "first_valid_uid = 0\n"
              "first_valid_gid = 0\n"
              "disable_plaintext_auth = no\n"
              "auth_failure_delay = 0\n"
              "auth_mechanisms = plain login apop\n"
              "mail_location = maildir:~/Maildir:LAYOUT=fs\n"
              "pop3_uidl_format = %08Xu%08Xv\n"
              "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + root + "passwd\n}\n"
              "userdb {\n  driver = static\n  args = uid=" + std::to_string(mailUid) + " gid=" +
              std::to_string(mailGid) + " home=" + root + "home/%u\n}\n"
              "namespace inbox {\n  inbox = yes\n  separator = /\n"
              "  mailbox Sent {\n    special_use = \\Sent\n    auto = subscribe\n  }\n"
              "  mailbox Trash {\n    special_use = \\Trash\n    auto = subscribe\n  }\n"
              "  mailbox Drafts {\n    special_use = \\Drafts\n    auto = subscribe\n  }\n"
              "  mailbox Junk {\n    special_use = \\Junk\n    auto = create\n  }\n}\n"
              "protocol imap {\n  mail_max_userip_connections = 100\n}\n"
              // No penalty for a refused login slows the next from loopback.
              "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
              "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = " +
              std::to_string(ports[0]) + "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n"
              "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = " +
              std::to_string(ports[1]) + "\n  }\n  inet_listener imaps {\n    port = " + std::to_string(imapsPort) +
              (imapsPort != 0 ? "\n    ssl = yes" : "") + "\n  }\n";
    if (imapClearPort != 0)
        config += "  inet_listener imapclear {\n    address = 127.0.0.2\n    port = " + std::to_string(imapClearPort) +
                  "\n  }\n";
    config += "}\n";
    if (options.tls) {
        if (MakeTestCertificateIn(root, "dovecot").exitCode != 0) {
            error = "openssl could not make the test certificate";
            return false;
        }
        config += "ssl = yes\nssl_cert = <" + root + "certs/dovecot.pem\nssl_key = <" + root +
                  "certs/dovecot.key\n";
    } else {
        config += "ssl = no\n";
    }
    if (imapClearPort != 0)
        config += "local 127.0.0.2 {\n  ssl = no\n}\n";
    std::ofstream(root + "dovecot.conf") << config;
    std::ofstream(root + "imap_tool.py") << kDovecotImapTool;
    return process.Start({kDovecotProgram, "-F", "-c", root + "dovecot.conf"}, options.pop3 ? pop3Port : imapPort,
                         10000, error);
}

inline void DovecotServer::GiveToMailUser(const std::string& path) const
{
    if (geteuid() == 0 && chown(path.c_str(), mailUid, mailGid) != 0)
        std::fprintf(stderr, "chown %s failed\n", path.c_str());
}

inline std::string DovecotServer::AddMessage(const std::string& user, const std::string& content)
{
    static std::atomic<int> serial{0};
    const std::string name = std::to_string(time(nullptr)) + ".M" + std::to_string(serial++) + "P" +
                             std::to_string(getpid()) + ".quarntest";
    const std::string path = Maildir(user) + "new/" + name;
    std::ofstream(path, std::ios::binary) << content;
    GiveToMailUser(path);
    return name;
}

inline size_t DovecotServer::CountMessages(const std::string& user, const std::string& folder) const
{
    size_t count = 0;
    const std::string base = Maildir(user) + (folder.empty() || folder == "INBOX" ? "" : folder + "/");
    for (const char* sub : {"new", "cur"}) {
        std::error_code code;
        for (const auto& entry : std::filesystem::directory_iterator(base + sub, code))
            count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

// An IMAP-only DovecotServer in a folder of its own, with the users alice
// (password s3cret) and bob (b0b-pass), started at construction.
class DovecotImap {
public:
    static constexpr const char* kPackage = DovecotServer::kImapPackage;

    explicit DovecotImap(bool tls = true)
    {
        DovecotServer::Options options;
        options.tls = tls;
        options.pop3 = false;
        options.imap = true;
        if (!DovecotServer::Available(options))
            return;
        ready = server.Start(folder.Path(), {{"alice", "s3cret"}, {"bob", "b0b-pass"}}, options, error);
        port = server.imapPort;
        if (!ready)
            error += ": " + server.Log();
    }

    bool Available() const
    {
        DovecotServer::Options options;
        options.pop3 = false;
        options.imap = true;
        return DovecotServer::Available(options);
    }
    // Runs the imaplib tool as user; its output.
    ToolResult Tool(const std::vector<std::string>& arguments, const std::string& user = "alice",
                    const std::string& password = "s3cret") const
    {
        return server.Tool(arguments, user, password);
    }
    template <class Content>
    void FillInbox(const std::string& user, int count, Content&& content) const
    {
        server.FillInbox(user, count, content);
    }

    TempFolder folder;
    DovecotServer server;
    int port = 0;
    bool ready = false;
    std::string error;
};
