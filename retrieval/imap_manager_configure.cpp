// Reading IMAP Push's section: the client's settings and the push rules.
#include "retrieval/imap_manager.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "core/service/component.h"
#include "mailcore/process_settings.h"
#include "net/ip_text.h"
#include "storage/email_store.h"

#include <map>
#include <set>
#include <strings.h>

// The order matters: the in-flight names are saved before the old rules go, the settings are
// stored and the client set up before the rules are read, and the queues are opened last, when
// merging has settled which rules remain.
void CIMAPManager::Configure(CConfig& config, CXMLElement* root)
{
    // Messages that sessions of the old rules carry stay theirs.
    std::map<std::string, std::set<std::string>> carried;
    for (const auto& rule : rules)
        carried[rule->name.data ? rule->name.data : ""] = rule->InFlight();
    // Destroys the old rules with their stores and pending lists; pointers to rules obtained
    // earlier are invalid from here. Pending names need no saving, since OpenQueue() lists them
    // again from the folders.
    rules.clear();
    cursor = 0;

    // A fresh object rather than the member, so nothing of the previous configuration lingers:
    // with the error notice off, for example, its texts end up empty.
    Settings read;
    read.defaultServer = config.GetStringValue(root, ConfigKey("imappush:imapserver"));
    config.GetLong(root, ConfigKey("imappush:imapport"), &read.port);
    config.GetLong(root, ConfigKey("imappush:imapsslport"), &read.sslPort);
    config.GetLong(root, ConfigKey("imappush:timeout"), &read.timeout);
    config.GetLong(root, ConfigKey("imappush:duration"), &read.duration);
    int32_t jobMinutes = 0;
    config.GetLong(root, ConfigKey("imappush:imapjobduration"), &jobMinutes);
    int32_t flag = 0;
    config.GetBool(root, ConfigKey("imappush:imapdiaglog"), &flag);
    read.diagLog = flag != 0;
    flag = 0;
    config.GetBool(root, ConfigKey("imappush:imaperroradmin"), &flag);
    read.errorNotice = flag != 0;
    if (read.errorNotice) {
        read.noticeSubject = config.GetStringValue(root, ConfigKey("imappush:imaperrorsbj"));
        read.noticeContent = config.GetStringValue(root, ConfigKey("imappush:imaperrorcnt"));
        read.noticeSender = config.GetStringValue(root, ConfigKey("imappush:imaperrorfrm"));
    }
    config.GetLong(root, ConfigKey("imappush:connections"), &read.connections);
    config.GetLong(root, ConfigKey("imappush:maxrecvbps"), &read.maxReceiveBps);
    config.GetLong(root, ConfigKey("imappush:maxsendbps"), &read.maxSendBps);
    read.storeFolder = config.GetStringValue(root, ConfigKey("imappush:imappushstore"));
    // An empty folder setting must be replaced first, because back() below needs at least one
    // character. With the slashes turned and one appended, "D:\push" becomes "D:/push/", ready for
    // a rule's folder name to be joined on.
    if (read.storeFolder.empty())
        read.storeFolder = "./emailimappush/";
    for (char& c : read.storeFolder)
        if (c == '\\')
            c = '/';
    if (read.storeFolder.back() != '/')
        read.storeFolder += '/';
    settings = read;
    // Minutes become seconds, so 10 gives 600; zero or a negative number gives 0. Widening before
    // the multiplication keeps a large setting from overflowing 32 bits.
    maxDurationSeconds = jobMinutes > 0 ? int64_t{jobMinutes} * 60 : 0;

    CLog* log = ComponentLog();
    client.log = log;
    // The two values are applied as a pair: if either is zero, neither setter is called and the
    // client keeps what it had.
    if (settings.timeout != 0 && settings.duration != 0) {
        client.SetTimeout(settings.timeout);
        client.SetDuration(settings.duration);
    }
    client.SetConnectionCount(settings.connections > 0 ? settings.connections : 1);
    client.SetMaxBps(settings.maxReceiveBps, settings.maxSendBps);
    client.ConfigureVerification(&config, root, "imappush", log);
    client.AdjustConnections();

    // Needs settings and the client ready: a record's missing server or port is filled from
    // settings, and each endpoint copies verifyPeer from client.defaultEndpoint.
    ReadRules(config, root);
    for (const auto& rule : rules) {
        auto found = carried.find(rule->name.data ? rule->name.data : "");
        // The rule's name serves as both subfolder and file prefix, hence the sanitizing; a
        // nameless rule uses "_". A rule "sales" under the default store folder gets
        // "./emailimappush/sales/", provided sanitizing leaves the name unchanged.
        CStr safe(rule->name.length > 0 ? rule->name.data : "_");
        safe.SanitizeFileName(0, 0);
        const std::string name(safe.data);
        if (!rule->OpenQueue(settings.storeFolder + name + "/", name,
                             found == carried.end() ? std::set<std::string>() : found->second)) {
            // The rule stays in the list without a store; only its enabled flag changes, and the
            // other rules still get their queues.
            rule->enabled = false;
            LogTo(log, kLogError, kLogCritical, "%s queue folder '%s' cannot be used, disabling", rule->name.data,
                  (settings.storeFolder + name + "/").c_str());
        }
    }
}

void CIMAPManager::ReadRules(CConfig& config, CXMLElement* root)
{
    // Records are counted from 0, and the first whose enable flag cannot be read (non-zero result)
    // ends the list. A record that is merely switched off is skipped and the count goes on.
    for (int32_t record = 0;; ++record) {
        int32_t enable = 0;
        if (config.GetBool(root, ConfigKey("imappush:account:imapenable"), &enable, nullptr, record) != 0)
            break;
        if (enable != 1)
            continue;
        auto rule = std::make_unique<CIMAPPushRule>();
        const std::string name = config.GetStringValue(root, ConfigKey("imappush:account:imapname"), nullptr, record);
        rule->name.Set(static_cast<int32_t>(name.size()), name.data());
        rule->enabled = true;
        int32_t copy = 0;
        config.GetBool(root, ConfigKey("imappush:account:imapcopy"), &copy, nullptr, record);
        rule->copy = copy != 0;
        rule->recipients =
            TrimmedListSetting(config, root, ConfigKey("imappush:account:imaprecipients").Text(), record);
        // A rule without recipients is kept in the list, though disabled, and still takes part in
        // the merging below. A missing user name, further down, drops the record altogether.
        if (rule->recipients.empty()) {
            LogTo(ComponentLog(), kLogConfig, kLogCritical, "%s recipient matches not configured, disabling",
                  rule->name.data);
            rule->enabled = false;
        }
        for (const std::string& entry :
             TrimmedListSetting(config, root, ConfigKey("imappush:account:imapfoldermap").Text(), record))
            rule->AddFolderMapEntry(entry.c_str());
        const std::string user = config.GetStringValue(root, ConfigKey("imappush:account:imapusername"), nullptr, record);
        if (user.empty()) {
            LogTo(ComponentLog(), kLogConfig, kLogCritical, "%s no username configured, disabling", rule->name.data);
            continue;
        }
        CStr password;
        config.GetPassword(root, ConfigKey("imappush:account:imappassword").Text(), password, nullptr, record);
        std::string server = config.GetStringValue(root, ConfigKey("imappush:account:imapserver"), nullptr, record);
        if (server.empty())
            server = settings.defaultServer;
        int32_t ssl = 0;
        config.GetBool(root, ConfigKey("imappush:account:imapssl"), &ssl, nullptr, record);
        int32_t port = 0;
        config.GetLong(root, ConfigKey("imappush:account:imapport"), &port, nullptr, record);
        // Both 0 and -1 count as "not set". With the default settings an SSL rule then gets 993
        // and any other 143.
        if (port == 0 || port == -1)
            port = ssl ? settings.sslPort : settings.port;
        int32_t plain = 0;
        config.GetBool(root, ConfigKey("imappush:account:imapplainlogin"), &plain, nullptr, record);
        rule->plainLoginAllowed = plain != 0;
        rule->credentials.Set(4, user.c_str(), password.data, 0, nullptr);
        rule->endpoint.Set(server.c_str(), port, ssl ? 1 : 0);
        rule->endpoint.SetVerifyPeer(client.defaultEndpoint.verifyPeer);
        WarnAboutEndpoint(*rule);

        bool merged = false;
        // One rule per account: same host in any case, same port, same user byte for byte. The
        // later record replaces the earlier one whole, recipients included, but takes its place in
        // the order. The server compared is the one after defaulting, so a record without a server
        // matches one that names the default server outright. The loop must stop after the move,
        // which leaves rule empty.
        for (auto& earlier : rules) {
            if (strcasecmp(earlier->endpoint.host.data ? earlier->endpoint.host.data : "", server.c_str()) == 0 &&
                earlier->endpoint.port == port && user == (earlier->credentials.user.data ? earlier->credentials.user.data : "")) {
                earlier = std::move(rule);
                merged = true;
                break;
            }
        }
        if (!merged)
            rules.push_back(std::move(rule));
    }
}

// Only logs: neither the endpoint nor the enabled flag changes, so a rule with SSL on port 1993 is
// reported and still used.
void CIMAPManager::WarnAboutEndpoint(const CIMAPPushRule& rule)
{
    const long port = static_cast<long>(rule.endpoint.port);
    if (rule.endpoint.ssl) {
        if (port != 993)
            LogTo(ComponentLog(), kLogWarning, kLogGeneral,
                  "IMAP Rule '%s' has port configured to '%ld', normally IMAP uses port 993", rule.name.data, port);
        if (IsIPAddress(rule.endpoint.host))
            LogTo(ComponentLog(), kLogError, kLogGeneral,
                  "IMAP Rule '%s' has SSL configured and an IP address of '%s', SSL IMAP REQUIRES a host NAME",
                  rule.name.data, rule.endpoint.host.data);
    } else if (port != 143) {
        LogTo(ComponentLog(), kLogWarning, kLogGeneral,
              "IMAP Rule '%s' has port configured to '%ld', normally IMAP uses port 143", rule.name.data, port);
    }
}
