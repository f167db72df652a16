// Reading an account from a numbered record of the section pop3reader, or
// from a user's own download settings.
#include "core/config/config.h"
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/folders.h"
#include "foundation/text/string_replace.h"
#include "foundation/text/string_trim.h"
#include "message/email_address.h"
#include "message/mail_address.h"
#include "net/ip_text.h"
#include "retrieval/pop3_account.h"
#include "retrieval/pop3_job.h"
#include "users/user_record.h"

#include <algorithm>
#include <memory>
#include <strings.h>

namespace {

// Ties the configuration, its section and one record number together, so the reading methods below
// name just a key. It holds a reference and a raw pointer and owns neither, so it must stay a
// local of the method that reads.
struct RecordReader {
    CConfig& config;
    CXMLElement* root;
    int32_t record;

    // The trimmed text; stored tells whether the record holds the key.
    std::string Text(CConfigKey key, bool* stored = nullptr) const
    {
        CStr value;
        const int32_t found = config.GetString(root, key, value, nullptr, record);
        // A result of 0 counts as the key being present. Callers use this to tell a key stored
        // with an empty text from a missing one, as both come back as an empty string.
        if (stored)
            *stored = found == 0;
        return value.data ? std::string(value.data, static_cast<size_t>(value.length)) : std::string();
    }
    bool Flag(CConfigKey key, bool preset = false) const
    {
        // The preset is placed in value before the call, and the call's result is not looked at:
        // the preset holds for as long as GetBool leaves value alone.
        int32_t value = preset ? 1 : 0;
        config.GetBool(root, key, &value, nullptr, record);
        return value != 0;
    }
    int32_t Number(CConfigKey key, int32_t preset) const
    {
        int32_t value = preset;
        // Any result but 0 puts the preset back, whatever the call may have left in value.
        if (config.GetLong(root, key, &value, nullptr, record) != 0)
            value = preset;
        return value;
    }
    std::vector<std::string> List(CConfigKey key) const
    {
        CSZList* read = nullptr;
        config.GetList(root, key.Text(), &read, nullptr, record);
        // The list read is owned here and freed on return. No list gives an empty vector, and null
        // items are skipped.
        std::unique_ptr<CSZList> list(read);
        std::vector<std::string> items;
        for (int32_t i = 0; list && i < list->count; ++i)
            if (const char* item = list->GetItem(i))
                items.emplace_back(item);
        return items;
    }
};

// The characters are a set, not a prefix: with "*@", both "*@example.com" and "@example.com"
// become "example.com", and a text made up of these characters alone becomes empty.
std::string StripLeading(const std::string& text, const char* characters)
{
    const size_t first = text.find_first_not_of(characters);
    return first == std::string::npos ? std::string() : text.substr(first);
}

// An address text with exactly one '@' that parses as a valid address.
bool IsValidAddress(const std::string& text)
{
    if (std::count(text.begin(), text.end(), '@') != 1)
        return false;
    CEmailAddress address(text.c_str(), nullptr);
    return address.IsValid(false);
}

// Every '/' made '\', as the export paths are stored.
std::string BackslashPath(std::string text)
{
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Creates folder when missing; false when it still cannot be used.
bool EnsureFolder(const std::string& folder)
{
    // The export paths carry backslashes, so a copy with forward slashes is what gets tested and
    // created.
    std::string path = folder;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (IsDirectory(path.c_str()))
        return true;
    // Mode 0700 gives access to the owner alone. The folder is tested again afterwards, so success
    // means that it is really there.
    const bool made = CreateDirectoryTree(path.c_str(), 0700);
    return made && IsDirectory(path.c_str());
}

}  // namespace

// The three route kinds share this method. Each keeps the items its table was built from, so that
// reading an unchanged configuration again neither rebuilds the table nor marks the account as
// changed.
bool CPOP3Account::LoadRoutes(const std::vector<std::string>& items, std::vector<std::string>& held,
                              std::unique_ptr<CRouteTable>& table)
{
    // With equal items there is nothing to do if the table exists or no items are configured.
    // Items that gave no usable route leave the table null, so they are built again each time.
    if (items == held && (table != nullptr || items.empty()))
        return false;
    held = items;
    CRouteTable built = CRouteTable::FromItems(items);
    const bool had = table != nullptr;
    table = built.Empty() ? nullptr : std::make_unique<CRouteTable>(std::move(built));
    // A table that appeared, was replaced or went away counts as a change; having none before and
    // none now does not, even when the item texts differ.
    return had || table != nullptr;
}

// Sets changed when a route table changed and never clears it, so the caller can gather changes
// from several readers in one flag. The two display flags do not count as a change.
void CPOP3Account::ReadRouting(CConfig& config, CXMLElement* root, int32_t record, bool& changed)
{
    const RecordReader read{config, root, record};
    routing.displayTo = read.Flag(ConfigKey("pop3reader:account:displayto"));
    routing.removeTo = read.Flag(ConfigKey("pop3reader:account:removeto"));
    if (LoadRoutes(read.List(ConfigKey("pop3reader:account:recipientroutes")), routing.recipientRouteItems,
                   routing.recipientRoutes))
        changed = true;
    if (LoadRoutes(read.List(ConfigKey("pop3reader:account:senderroutes")), routing.senderRouteItems,
                   routing.senderRoutes))
        changed = true;
    if (LoadRoutes(read.List(ConfigKey("pop3reader:account:subjectroutes")), routing.subjectRouteItems,
                   routing.subjectRoutes))
        changed = true;
}

// Can turn usable to false but never back to true. The log text names emailText, so that must be
// set before the call.
void CPOP3Account::ReadExports(CConfig& config, CXMLElement* root, int32_t record, bool& usable)
{
    const RecordReader read{config, root, record};
    exports.forward = read.Flag(ConfigKey("pop3reader:account:outfwd"), true);
    exports.file = read.Flag(ConfigKey("pop3reader:account:outfile"));
    // Where one kind of export goes: the length its names are cut to, its
    // folder (made when missing; one that cannot be made leaves the account
    // unusable) and its name template.
    auto readPlace = [&](CConfigKey lengthKey, CConfigKey folderKey, CConfigKey nameKey, int32_t& nameLength,
                         std::string& folder, std::string& name) {
        nameLength = read.Number(lengthKey, CPOP3AccountExport::kDefaultNameLength);
        folder = BackslashPath(read.Text(folderKey));
        name = BackslashPath(read.Text(nameKey));
        // An empty folder is not an error here: the code after each call switches that export off,
        // and the account stays usable.
        if (folder.empty() || EnsureFolder(folder))
            return;
        LogTo(log, kLogConfig, kLogCritical,
              "Could not detect or create folder '%s' email for '%s' will not be collected until this is resolved",
              folder.c_str(), emailText.c_str());
        usable = false;
    };
    if (exports.file) {
        readPlace(ConfigKey("pop3reader:account:outfilenamelen"), ConfigKey("pop3reader:account:outfilefolder"),
                  ConfigKey("pop3reader:account:outfilename"), exports.fileNameLength, exports.fileFolder,
                  exports.fileName);
        exports.fileFormat = read.Text(ConfigKey("pop3reader:account:outfileformat"));
        // Saving messages needs a folder, a name template and a format; if one is missing, the
        // export is dropped without making the account unusable.
        if (exports.fileFolder.empty() || exports.fileName.empty() || exports.fileFormat.empty())
            exports.file = false;
    }
    exports.attachments = read.Flag(ConfigKey("pop3reader:account:outattachment"));
    if (exports.attachments) {
        readPlace(ConfigKey("pop3reader:account:outattachmentfilenamelen"),
                  ConfigKey("pop3reader:account:outattachmentfilefolder"),
                  ConfigKey("pop3reader:account:outattachmentfilename"), exports.attachNameLength,
                  exports.attachFolder, exports.attachName);
        exports.attachMatches = read.List(ConfigKey("pop3reader:account:outattachmentfilematches"));
        // Attachments need just the folder; an empty name template or pattern list does not switch
        // them off.
        if (exports.attachFolder.empty())
            exports.attachments = false;
    }
}

// A stored mode decides alone: "catchall", in exactly this case, collects for the listed domains,
// and any other text means an individual account even if the address starts with "*@". Without a
// stored mode the address decides: "*@example.com" gives a catch-all for "example.com".
std::vector<std::string> CPOP3Account::ReadDomains(CConfig& config, CXMLElement* root, int32_t record,
                                                  const std::string& email, bool& catchAll)
{
    const RecordReader read{config, root, record};
    bool modeStored = false;
    const std::string mode = read.Text(ConfigKey("pop3reader:account:radiocatchall"), &modeStored);
    catchAll = false;
    std::vector<std::string> domains;
    std::string domainFromEmail;
    if (!modeStored) {
        if (email.rfind("*@", 0) == 0 || email.rfind("@", 0) == 0) {
            catchAll = true;
            domainFromEmail = StripLeading(email, "*@");
        }
    } else if (mode == "catchall") {
        catchAll = true;
        for (std::string entry : read.List(ConfigKey("pop3reader:account:domain"))) {
            entry = std::string(TrimmedView(entry, kTrimSpaceTab));
            // The wildcard is singled out first, because stripping "*" or "*@*" would leave an
            // empty domain. An entry such as "*@example.com" is cut to "example.com".
            if (entry == "*" || entry == "*@*")
                entry = "*";
            else
                entry = StripLeading(entry, "*@");
            domains.push_back(entry);
        }
    }
    if (!domainFromEmail.empty() && domains.empty())
        domains.push_back(domainFromEmail);
    if (catchAll && domains.empty() && AddressAt(email) != std::string::npos)
        domains.emplace_back(AddressDomainText(email));
    return domains;
}

std::string CPOP3Account::ReadRecipient(CConfig& config, CXMLElement* root, int32_t record, const std::string& email,
                                        bool catchAll)
{
    const RecordReader read{config, root, record};
    bool recipientStored = false;
    std::string recipient = read.Text(ConfigKey("pop3reader:account:recipient"), &recipientStored);
    // Without a stored recipient, an individual account delivers to its own address if that is
    // valid; a catch-all gets an empty recipient.
    if (!recipientStored) {
        if (!catchAll && IsValidAddress(email))
            recipient = email;
    } else if (!catchAll) {
        if (recipient.rfind("*@", 0) == 0)
            recipient = std::string(AddressLocalText(email)) + "@" + recipient.substr(2);
        else
            recipient = ReplaceAll(recipient, "<localpart>", AddressLocalText(email));
    }
    return recipient;
}

// Needs loginName to be read already, as it goes into the credentials. ReadFolders and
// SetUIDFileNames run later because they depend on the protocol and the endpoint set here.
void CPOP3Account::ReadServer(CConfig& config, CXMLElement* root, int32_t record, const CPOP3AccountDefaults& defaults,
                              bool& changed)
{
    const RecordReader read{config, root, record};
    CStr password;
    config.GetPassword(root, ConfigKey("pop3reader:account:password").Text(), password, nullptr, record);
    std::string server = read.Text(ConfigKey("pop3reader:account:server"));
    if (server.empty())
        server = defaults.server;
    bool apop = read.Flag(ConfigKey("pop3reader:account:useapop"));
    // The comparison ignores case and comes after the fallback to the default server, so an
    // account that names no server is exempted as well. It then logs in with mechanism 0.
    if (apop && !defaults.apopExemptHost.empty() && strcasecmp(server.c_str(), defaults.apopExemptHost.c_str()) == 0)
        apop = false;
    if (credentials.Set(apop ? kPOP3LoginAPOP : 0, loginName.c_str(), password.data ? password.data : "", 0,
                        nullptr))
        changed = true;
    const bool ssl = read.Flag(ConfigKey("pop3reader:account:ssl"));
    int32_t port = read.Number(ConfigKey("pop3reader:account:port"), 0);

    routing.useDeliveredTo = read.Flag(ConfigKey("pop3reader:account:usedeliveredto"), true);
    routing.useToCcBcc = read.Flag(ConfigKey("pop3reader:account:usetoccbcc"), true);
    routing.headerFieldCollect = read.Flag(ConfigKey("pop3reader:account:headerfieldcollect"));
    routing.headerFields = read.List(ConfigKey("pop3reader:account:headerfield"));

    // Any text but "IMAP", a missing one included, means POP3. This has to be settled before the
    // port: an IMAP account over SSL without a port of its own or of the section gets 993, not
    // 995.
    protocol = strcasecmp(read.Text(ConfigKey("pop3reader:account:prot")).c_str(), "IMAP") == 0 ? kAccountIMAP
                                                                                            : kAccountPOP3;
    // An account that names no port is fetched on the section's port, else
    // on its protocol's usual one: an IMAP account on POP3's port would never
    // reach its server.
    if (port == 0 || port == -1)
        port = defaults.port > 0 ? defaults.port : UsualPort(protocol, ssl);
    if (endpoint.Set(server.c_str(), port, ssl ? 1 : 0))
        changed = true;
    int32_t choice = 0;
    config.GetChoice(root, ConfigKey("pop3reader:account:action").Text(), &choice, nullptr, record);
    // A choice outside 0 to 2 becomes 0, which keeps the messages on the server.
    action = choice >= 0 && choice <= 2 ? choice : 0;
}

void CPOP3Account::ReadFolders(CConfig& config, CXMLElement* root, int32_t record)
{
    // Clearing matters when an account is switched from IMAP to POP3: its old folders and tag must
    // not linger.
    if (protocol != kAccountIMAP) {
        folders.clear();
        folderTag = false;
        folderTagName.clear();
        return;
    }
    const RecordReader read{config, root, record};
    int32_t tag = 0;
    config.GetBool(root, ConfigKey("pop3reader:account:foldertag"), &tag);
    folderTag = tag != 0;
    CStr tagName;
    config.GetString(root, ConfigKey("pop3reader:account:foldertagname"), tagName);
    folderTagName = tagName.data ? tagName.data : "";
    std::vector<std::string> list;
    for (const std::string& folder : read.List(ConfigKey("pop3reader:account:folders")))
        if (const std::string_view trimmed = TrimmedView(folder, kTrimSpaceTab); !trimmed.empty())
            list.emplace_back(trimmed);
    // Sorting comes first because std::unique drops only neighbouring duplicates: INBOX, Sent,
    // INBOX ends as INBOX, Sent.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    folders = std::move(list);
}

// New values are compared with the held ones before they replace them, which is how changed is
// found. The login name comes before ReadServer, the endpoint before the UID file names, and those
// before FinishConfiguring, which reads the UID file's time. A result of 0 does not mean that
// nothing was stored: for an enabled account, the routing, cache options and exports are taken
// over in any case.
int CPOP3Account::Configure(CConfig& config, CXMLElement* root, int32_t record, const CPOP3AccountDefaults& defaults)
{
    const RecordReader read{config, root, record};
    perUser = false;
    if (!read.Flag(ConfigKey("pop3reader:account:enable")))
        return 0;
    bool changed = false;
    const std::string email = read.Text(ConfigKey("pop3reader:account:email"));
    routing.stripStart = read.Text(ConfigKey("pop3reader:account:stripstart"));
    routing.stripEnd = read.Text(ConfigKey("pop3reader:account:stripend"));
    diagnostic = read.Flag(ConfigKey("pop3reader:account:diaglog"));

    bool catchAll = false;
    std::vector<std::string> domains = ReadDomains(config, root, record, email, catchAll);
    // The held domains are replaced only near the end, so this still compares with the previous
    // configuration.
    if (domains != routing.domains)
        changed = true;

    ReadRouting(config, root, record, changed);

    bool downloadAll = true;
    bool startupStored = false;
    const std::string startup = read.Text(ConfigKey("pop3reader:account:startupmode"), &startupStored);
    // A missing startup mode means all messages are downloaded; a stored one does so only if it
    // reads "all", in any case.
    if (startupStored)
        downloadAll = strcasecmp(startup.c_str(), "all") == 0;
    const bool persistent = read.Flag(ConfigKey("pop3reader:account:pop3persistantidcache"));
    // Days become seconds, widened to 64 bits before multiplying: 30 gives 2592000.
    const int64_t expiry = int64_t{read.Number(ConfigKey("pop3reader:account:expiretime"), 0)} * 86400;
    cache.SetOptions(persistent, downloadAll, expiry);

    const std::string recipient = ReadRecipient(config, root, record, email, catchAll);
    if (recipient != routing.recipient || catchAll != routing.catchAll || email != emailText)
        changed = true;
    routing.recipient = recipient;
    routing.catchAll = catchAll;
    emailText = email;
    target = email;

    // A comma in the recipient is enough by itself, since a list of addresses would fail the
    // single-address test. A catch-all needs no valid address at all.
    bool usable = IsValidAddress(email) || IsValidAddress(recipient) ||
                  recipient.find(',') != std::string::npos || catchAll;
    if (!usable) {
        if (email.empty())
            LogTo(log, kLogConfig, kLogCritical, "No suitable target email address configured");
        else
            LogTo(log, kLogConfig, kLogCritical, "%s: No suitable target email address configured", email.c_str());
    } else {
        routing.sender = read.Text(ConfigKey("pop3reader:account:sender"));
        routing.senderForce = read.Flag(ConfigKey("pop3reader:account:senderforce"));
        loginName = read.Text(ConfigKey("pop3reader:account:name"));
        if (loginName.empty()) {
            LogTo(log, kLogConfig, kLogGeneral, "No login name configured");
            usable = false;
        }
    }
    if (usable) {
        ReadServer(config, root, record, defaults, changed);
        SetUIDFileNames(defaults.uidFolder);
        // The table is left alone while a job of the account is under way or the account waits for
        // its removal.
        if (!busy && !removal)
            cache.ResetTable();
        // The setting is in minutes: the preset of 1440 gives 86400 seconds, the same as
        // kDefaultSchedule.
        schedule = int64_t{read.Number(ConfigKey("pop3reader:account:schedule"), 1440)} * 60;
        RebuildDisplayText();
        ReadFolders(config, root, record);
        FinishConfiguring(changed, defaults.now);
        // These two settings apply to a catch-all only; resetting them otherwise keeps values from
        // an earlier catch-all configuration from staying in force.
        if (catchAll) {
            routing.restrictRecipients = read.Flag(ConfigKey("pop3reader:account:userrestrictrecipient"));
            routing.defaultRecipient = read.Text(ConfigKey("pop3reader:account:unresolvedforwardto"));
        } else {
            routing.restrictRecipients = false;
            routing.defaultRecipient.clear();
        }
    }
    // Runs last among the readers that can reject the account: an export folder that cannot be
    // made turns the result to 0 although the login and schedule are already stored.
    ReadExports(config, root, record, usable);
    routing.domains = std::move(domains);
    debugConnection = read.Flag(ConfigKey("pop3reader:account:debugconnection"));
    return usable ? 1 : 0;
}

void CPOP3Account::FinishConfiguring(bool changed, time_t now)
{
    // A last check of 0 makes IsDue true for any ordinary schedule. An account read for the first
    // time, or one without changes, goes by its UID file's time, so a restart does not fetch from
    // every server at once.
    if (changed && configured) {
        noticeSent = false;
        lastCheck = 0;
    } else {
        lastCheck = GetLastCheckTime(now);
    }
    configured = true;
}

// The counterpart of Configure for a user's settings: an individual account whose target and
// recipient are both the user's address, with a persistent UID cache and no fallback to the
// default server or port.
int CPOP3Account::ConfigureFromUser(CUserRecord& user, const CPOP3AccountDefaults& defaults)
{
    perUser = true;
    if (!user.GetSettingBool("p3denable"))
        return 0;
    if (user.email.empty()) {
        LogTo(log, kLogConfig, kLogGeneral, "%s %s", user.GetName(), "No email address set");
        return 0;
    }
    // Compared before target is overwritten, or a new address would go unnoticed.
    bool changed = user.email != target;
    target = user.email;
    emailText = user.email;
    const int64_t expiryDays = user.GetSettingInt("p3dexpiretime");
    cache.SetOptions(true, true, expiryDays * 86400);
    if (routing.recipient != user.email)
        changed = true;
    routing.recipient = user.email;
    routing.catchAll = false;
    routing.domains.clear();

    std::string reason;
    loginName = user.GetSetting("p3dname");
    const std::string password = user.GetSetting("p3dpassword");
    const std::string server = user.GetSetting("p3dserver");
    // Only the first thing missing is kept as the reason, and it is merely logged at the end. With
    // a login name but no password, the settings are still stored and the result is 1.
    if (loginName.empty())
        reason = "has no login name configured";
    else if (server.empty())
        reason = "has no server configured";
    else if (password.empty())
        reason = "has no password configured";
    if (credentials.Set(0, loginName.c_str(), password.c_str(), 0, nullptr))
        changed = true;
    const bool ssl = user.GetSettingBool("p3dssl");
    const int64_t port = user.GetSettingInt("p3dport");
    if (port <= 0 && reason.empty())
        reason = "has no port configured";
    if (endpoint.Set(server.c_str(), static_cast<int32_t>(port), ssl ? 1 : 0))
        changed = true;
    const std::string prot = user.GetSetting("p3dprot");
    // The protocol is matched in exact case. Any other text marks the account for removal and
    // leaves the protocol as it was, while the remaining settings are still read.
    if (prot == "POP3")
        protocol = kAccountPOP3;
    else if (prot == "IMAP")
        protocol = kAccountIMAP;
    else
        removal = true;
    const std::string act = user.GetSetting("p3daction");
    // Only the start of the text counts, so words may follow it. The numbers are those of
    // POP3Action, and an unknown text falls back to keeping the messages.
    if (act.rfind("Keep", 0) == 0)
        action = 0;
    else if (act.rfind("Expire", 0) == 0)
        action = 2;
    else if (act.rfind("Delete", 0) == 0)
        action = 1;
    else
        action = 0;
    // Must follow the login name and the endpoint, which the file names are made from, and precede
    // FinishConfiguring, which looks up the UID file's time.
    SetUIDFileNames(defaults.uidFolder);
    schedule = user.GetSettingInt("p3dschedule") * 60;
    RebuildDisplayText();
    FinishConfiguring(changed, defaults.now);
    if (!reason.empty())
        LogTo(log, kLogConfig, kLogGeneral, "%s %s", user.email.c_str(), reason.c_str());
    return loginName.empty() ? 0 : 1;
}
