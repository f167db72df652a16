// A private Postfix for tests and benchmarks: its configuration, queue,
// data and log below a folder of its own, its master process run in the
// foreground (master -d, so that no start script checks the whole system
// first) as a child of this process, its smtpd on a loopback port. It
// delivers the domains given into one maildir and relays the rest to a
// relay host. Run as root (the master drops to the postfix user); without
// any test framework.
#pragma once

#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

struct PrivatePostfixSettings {
    // Where everything else goes ("127.0.0.1:port"); empty: nowhere.
    std::string relayHost;
    // Domains delivered into the maildir "mail/inbox/" below the folder.
    std::string maildirDomains;
    // Further main.cf lines (a setting given again replaces the one before).
    std::string mainLines;
    // Further master.cf lines, for services beside the ones every instance
    // runs.
    std::string moreServices;
};

class PrivatePostfix {
public:
    static constexpr char kMaster[] = "/usr/lib/postfix/sbin/master";

    // Lays out folder (a path ending with '/', which the postfix user must be
    // able to reach) and starts the master; false with the reason in error
    // when it does not listen within timeoutMs.
    bool Start(const std::string& base, const PrivatePostfixSettings& settings, std::string& error,
               int timeoutMs = 30000)
    {
        folder = base;
        port = FreeLoopbackPort();
        if (port == 0) {
            error = "no free loopback port";
            return false;
        }
        // Each look-up reuses the same static entry: the numbers are kept.
        const passwd* entry = getpwnam("postfix");
        const uid_t postfixUser = entry ? entry->pw_uid : 0;
        const gid_t postfixGroup = entry ? entry->pw_gid : 0;
        entry = getpwnam("nobody");
        const uid_t nobodyUser = entry ? entry->pw_uid : 0;
        const gid_t nobodyGroup = entry ? entry->pw_gid : 0;
        const group* postdropEntry = getgrnam("postdrop");
        const gid_t postdrop = postdropEntry ? postdropEntry->gr_gid : 0;
        if (postfixUser == 0 || nobodyUser == 0 || postdrop == 0) {
            error = "the postfix, postdrop or nobody account is missing";
            return false;
        }
        namespace fs = std::filesystem;
        chmod(folder.c_str(), 0755);
        fs::create_directories(folder + "conf");
        fs::create_directories(folder + "data");
        fs::create_directories(folder + "mail");
        if (chown((folder + "data").c_str(), postfixUser, postfixGroup) != 0 ||
            chown((folder + "mail").c_str(), nobodyUser, nobodyGroup) != 0) {
            error = "the data and mail folders cannot be given away (not root?)";
            return false;
        }
        // The queue's folders as Postfix's own set-up makes them.
        auto queueFolder = [&](const std::string& name, gid_t groupId, mode_t mode) {
            const std::string path = folder + "queue/" + name;
            fs::create_directories(path);
            return chown(path.c_str(), postfixUser, groupId) == 0 && chmod(path.c_str(), mode) == 0;
        };
        bool laid = true;
        for (const char* name :
             {"active", "bounce", "corrupt", "defer", "deferred", "flush", "hold", "incoming", "private", "saved",
              "trace"})
            laid = queueFolder(name, 0, 0700) && laid;
        laid = queueFolder("maildrop", postdrop, 0730) && laid;
        laid = queueFolder("public", postdrop, 0710) && laid;
        fs::create_directories(folder + "queue/pid");
        if (!laid) {
            error = "the queue folders cannot be laid out";
            return false;
        }
        std::ofstream(folder + "conf/main.cf")
            << "compatibility_level = 3.6\nqueue_directory = " << folder << "queue\ndata_directory = " << folder
            << "data\ncommand_directory = /usr/sbin\ndaemon_directory = /usr/lib/postfix/sbin\n"
               "meta_directory = /etc/postfix\nshlib_directory = /usr/lib/postfix\nmail_owner = postfix\n"
               "setgid_group = postdrop\nmyhostname = postfix.test\nmydestination =\ninet_interfaces = 127.0.0.1\n"
               "inet_protocols = ipv4\nsmtpd_peername_lookup = no\ndisable_dns_lookups = yes\n"
               "smtp_dns_support_level = disabled\nalias_maps =\nalias_database =\nmynetworks = 127.0.0.0/8\n"
               "smtp_tls_security_level = none\nsmtpd_tls_security_level = none\n"
               "smtpd_client_connection_count_limit = 0\nsmtpd_client_connection_rate_limit = 0\n"
               "syslog_name = postfix-private\nmaillog_file = "
            << folder << "maillog\nmaillog_file_prefixes = " << folder << "\n"
            << (settings.relayHost.empty() ? "" : "relayhost = [" + HostOf(settings.relayHost) + "]:" +
                                                      PortOf(settings.relayHost) + "\n")
            << (settings.maildirDomains.empty()
                    ? ""
                    : "virtual_mailbox_domains = " + settings.maildirDomains + "\nvirtual_mailbox_base = " + folder +
                          "mail\nvirtual_mailbox_maps = static:inbox/\nvirtual_uid_maps = static:" +
                          std::to_string(nobodyUser) + "\nvirtual_gid_maps = static:" +
                          std::to_string(nobodyGroup) + "\n")
            << settings.mainLines;
        std::ofstream(folder + "conf/master.cf")
            << "127.0.0.1:" << port
            << " inet n - n - - smtpd\n"
               "pickup unix n - n 60 1 pickup\ncleanup unix n - n - 0 cleanup\nqmgr unix n - n 300 1 qmgr\n"
               "rewrite unix - - n - - trivial-rewrite\nbounce unix - - n - 0 bounce\n"
               "defer unix - - n - 0 bounce\ntrace unix - - n - 0 bounce\nverify unix - - n - 1 verify\n"
               "flush unix n - n 1000? 0 flush\nproxymap unix - - n - - proxymap\nsmtp unix - - n - - smtp\n"
               "relay unix - - n - - smtp\nshowq unix n - n - - showq\nerror unix - - n - - error\n"
               "retry unix - - n - - error\ndiscard unix - - n - - discard\nvirtual unix - n n - - virtual\n"
               "anvil unix - - n - 1 anvil\nscache unix - - n - 1 scache\npostlog unix-dgram n - n - 1 postlogd\n"
            << settings.moreServices;
        process = std::make_unique<ServerProcess>();
        return process->Start({kMaster, "-c", folder + "conf", "-d"}, port, timeoutMs, error);
    }

    // Ends the master and its processes.
    void Stop() { process.reset(); }
    // The master's process id; 0 while it does not run.
    pid_t MasterPid() const { return process ? process->Pid() : 0; }
    // The configuration folder, for postconf -c, postfix -c and postqueue -c.
    std::string Conf() const { return folder + "conf"; }

    // The message files in one of the queue's folders ("deferred", "active"
    // ...), its hashed subfolders included.
    int QueueCount(const char* name) const
    {
        int count = 0;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator walk(folder + "queue/" + name, error), end;
             !error && walk != end; walk.increment(error))
            count += walk->is_regular_file(error);
        return count;
    }

    // The messages in the maildir, each as delivered (LF line ends).
    std::vector<std::string> Maildir() const
    {
        std::vector<std::string> messages;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder + "mail/inbox/new", error)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            messages.push_back(text.str());
        }
        return messages;
    }

    // What Postfix logged.
    std::string Log() const
    {
        std::ifstream file(folder + "maillog", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    int port = 0;

private:
    static std::string HostOf(const std::string& address) { return address.substr(0, address.rfind(':')); }
    static std::string PortOf(const std::string& address) { return address.substr(address.rfind(':') + 1); }

    std::string folder;
    std::unique_ptr<ServerProcess> process;
};
