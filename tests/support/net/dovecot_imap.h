// Dovecot's IMAP server for the IMAP client's tests and benchmarks: started
// on a free loopback port with its own configuration, users (alice, bob)
// and maildirs in a folder of its own, STARTTLS offered with a throwaway
// certificate for 127.0.0.1 (or no TLS at all), the special-use folders
// Sent, Trash, Drafts and Junk. A python3 imaplib script is the second
// client that seeds and inspects the mailboxes; large mailboxes are written
// straight into a user's maildir.
#pragma once

#include "tests/support/net/dovecot_server.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <string>
#include <vector>

inline constexpr const char kDovecotImapProgram[] = "/usr/lib/dovecot/imap";

inline constexpr const char kDovecotConfig[] = R"(base_dir = {folder}run
state_dir = {folder}state
log_path = {folder}dovecot.log
protocols = imap
listen = 127.0.0.1
{tls}disable_plaintext_auth = no
auth_mechanisms = plain login
first_valid_uid = 0
mail_location = maildir:~/Maildir:LAYOUT=fs
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {folder}passwd
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home={folder}home/%u
}
namespace inbox {
  inbox = yes
  separator = /
  mailbox Sent {
    special_use = \Sent
    auto = subscribe
  }
  mailbox Trash {
    special_use = \Trash
    auto = subscribe
  }
  mailbox Drafts {
    special_use = \Drafts
    auto = subscribe
  }
  mailbox Junk {
    special_use = \Junk
    auto = create
  }
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = {port}
  }
  inet_listener imaps {
    port = 0
  }
  chroot =
}
service anvil {
  chroot =
}
protocol imap {
  mail_max_userip_connections = 100
}
)";

// The second client: python3 imaplib over plain IMAP on loopback.
// Arguments: port, user, password, action, then the action's own.
inline constexpr const char kImapTool[] = R"PY(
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

class DovecotImap {
public:
    static constexpr const char* kPackage = "dovecot-imapd";

    explicit DovecotImap(bool tls = true) : port(FreeLoopbackPort())
    {
        if (!Available())
            return;
        if (tls && MakeTestCertificate(folder, "imap").exitCode != 0) {
            error = "no test certificate";
            return;
        }
        std::string config = kDovecotConfig;
        Replace(config, "{tls}", tls ? "ssl = yes\nssl_cert = <{folder}certs/imap.pem\nssl_key = <{folder}certs/imap.key\n"
                                     : "ssl = no\n");
        Replace(config, "{folder}", folder.Path());
        Replace(config, "{port}", std::to_string(port));
        folder.Write("dovecot.conf", config);
        folder.Write("passwd", "alice:{PLAIN}s3cret\nbob:{PLAIN}b0b-pass\n");
        folder.Write("imap_tool.py", kImapTool);
        std::filesystem::create_directories(folder.Path("home"));
        // The mail processes run as nobody: they must reach their homes.
        std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_exec |
                                                        std::filesystem::perms::others_exec);
        RunTool({"chown", "nobody:nogroup", folder.Path("home")});
        ready = process.Start({kDovecotProgram, "-F", "-c", folder.Path("dovecot.conf")}, port, 10000, error);
        if (!ready)
            error += ": " + folder.Read("dovecot.log");
    }

    bool Available() const { return ProgramAvailable(kDovecotProgram) && ProgramAvailable(kDovecotImapProgram); }

    // Runs the imaplib tool as user; its output.
    ToolResult Tool(const std::vector<std::string>& arguments, const std::string& user = "alice",
                    const std::string& password = "s3cret") const
    {
        std::vector<std::string> argv = {"python3", folder.Path("imap_tool.py"), std::to_string(port), user,
                                         password};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunTool(argv, 20000);
    }

    // Writes count messages (made by content(i)) into user's INBOX maildir
    // as seen mail, for dovecot to index when the folder is selected.
    template <class Content>
    void FillInbox(const std::string& user, int count, Content&& content) const
    {
        const std::string cur = folder.Path("home/" + user + "/Maildir/cur/");
        std::filesystem::create_directories(cur);
        std::filesystem::create_directories(folder.Path("home/" + user + "/Maildir/new"));
        std::filesystem::create_directories(folder.Path("home/" + user + "/Maildir/tmp"));
        for (int i = 0; i < count; ++i)
            folder.Write("home/" + user + "/Maildir/cur/" + std::to_string(1700000000 + i) + ".M" +
                             std::to_string(i) + ".quarn:2,S",
                         content(i));
        RunTool({"chown", "-R", "nobody:nogroup", folder.Path("home/" + user)}, 60000);
    }

    TempFolder folder;
    ServerProcess process;
    int port;
    bool ready = false;
    std::string error;

private:
    static void Replace(std::string& text, const std::string& mark, const std::string& value)
    {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
};
