// One account on an external POP3 or IMAP server that the POP3 Reader
// checks on its schedule: where and how it logs in, whom its messages are
// for (routing), what it exports, its UID cache and the state of its check.
// An account comes from a numbered record of the section pop3reader
// ("System") or from a user's own settings ("User"). Main loop thread only.
#pragma once

#include "net/auth_info.h"
#include "net/host_port.h"
#include "retrieval/eml_uid_cache.h"
#include "retrieval/pop3_account_export.h"
#include "retrieval/pop3_account_routing.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CConfig;
class CEmail;
class CEmailProtocolClient;
class CEmlJob;
class CLog;
class CUserRecord;
class CXMLElement;

// Protocols of an account.
enum POP3AccountProtocol : int32_t { kAccountPOP3 = 0, kAccountIMAP = 1 };

// The port a protocol's servers usually listen on: POP3 110, POP3 over SSL
// 995, IMAP 143, IMAP over SSL 993.
int32_t UsualPort(int32_t protocol, bool ssl);

// What configured accounts fall back to, and where UID files live.
struct CPOP3AccountDefaults {
    std::string server;
    int32_t port = 0;  // of accounts that name none; 0: the protocol's usual port
    int32_t protocol = kAccountPOP3;
    std::string apopExemptHost;  // a host that refuses APOP; empty: none
    std::string uidFolder = "./data/pop3/";
    time_t now = 0;
};

class CPOP3Account {
public:
    static constexpr int64_t kDefaultSchedule = 86400;

    CHostPort endpoint;
    CAuthInfo credentials;            // mechanism 0, or kPOP3LoginAPOP
    std::string target;               // the account id: an address, or "*@domain"
    std::string emailText;            // the configured address text
    CPOP3AccountRouting routing;
    CPOP3AccountExport exports;
    int32_t protocol = kAccountPOP3;
    int32_t action = 0;               // POP3Action: keep, delete, expire
    int64_t schedule = kDefaultSchedule;  // seconds between checks
    bool diagnostic = false;
    bool debugConnection = false;
    // IMAP: folders checked (empty: the INBOX), and the header that names
    // a message's folder when folderTag is on.
    std::vector<std::string> folders;
    bool folderTag = false;
    std::string folderTagName;

    // State of the checks.
    int64_t lastCheck = 0;            // seconds since 1970
    bool busy = false;                // a job of the account is under way
    bool removal = false;             // to be deleted once idle
    bool noticeSent = false;          // one error notice until the settings change
    bool perUser = false;
    // The id of the account's last job: with the target it names the
    // account in the jobs' calls, also when accounts share a target.
    std::string currentJob;
    CEmlUIDCache cache;
    CLog* log = nullptr;              // not owned

    CPOP3Account() = default;
    CPOP3Account(const CPOP3Account&) = delete;
    CPOP3Account& operator=(const CPOP3Account&) = delete;
    // Saves the UID cache.
    ~CPOP3Account();

    // "User" or "System".
    const char* GetKindName() const { return perUser ? "User" : "System"; }
    // The target address of a user's account, the login name otherwise.
    const std::string& GetDisplayName() const { return perUser ? target : loginName; }
    // Kind name + " Account " + display name.
    const std::string& GetDisplayText() const { return displayText; }

    // Reads numbered record of the section: 1 when the account is usable,
    // 0 when it is switched off or lacks what it needs (logged).
    int Configure(CConfig& config, CXMLElement* root, int32_t record, const CPOP3AccountDefaults& defaults);
    // Reads a user's own download settings ("p3d..."): 1 once the user has
    // a login name, 0 when the download is off or the user has no address
    // (nothing changed then).
    int ConfigureFromUser(CUserRecord& user, const CPOP3AccountDefaults& defaults);

    // Adds address (after the strip texts) as an envelope recipient, and to
    // To: with display-To.
    void AddRecipient(CEmail& email, const std::string& address) const;

    // Whether job (an account and job id pair) is this account's.
    bool OwnsJob(const CEmlJob& job) const;
    // Whether a job of the account is pending, active or held by a
    // connection of either client; clears the busy flag when none is.
    bool IsBusy(CEmailProtocolClient& pop3, CEmailProtocolClient& imap);
    // The check ended at now: not busy, last check now; the cache is saved
    // unless failed; its table is dropped.
    void EndCheck(time_t now, bool failed);
    // Sets the last check and renews the UID file's time, which keeps it
    // across restarts.
    void SetLastCheckTime(time_t time);
    // The earlier of now and the UID file's time; 0 without a UID file.
    int64_t GetLastCheckTime(time_t now) const;
    // Whether the account's schedule has passed since its last check.
    bool IsDue(time_t now) const { return now - lastCheck > schedule; }
    // The cache's files from the login name and the host.
    void SetUIDFileNames(const std::string& folder);

    const std::string& LoginName() const { return loginName; }

private:
    // Rebuilds a route table from items; true when it changed.
    static bool LoadRoutes(const std::vector<std::string>& items, std::vector<std::string>& held,
                           std::unique_ptr<CRouteTable>& table);
    void ReadExports(CConfig& config, CXMLElement* root, int32_t record, bool& usable);
    void ReadRouting(CConfig& config, CXMLElement* root, int32_t record, bool& changed);
    // Whether the account is a catch-all (catchAll) and the domains it
    // collects for, from its mode, its domain list or its address email.
    std::vector<std::string> ReadDomains(CConfig& config, CXMLElement* root, int32_t record, const std::string& email,
                                         bool& catchAll);
    // The recipient of an individual account: the stored one, "*@domain"
    // and "<localpart>" taking email's local part, else email itself.
    std::string ReadRecipient(CConfig& config, CXMLElement* root, int32_t record, const std::string& email,
                              bool catchAll);
    // The server, port, TLS, login (of loginName, read before), the routing
    // by header fields, the protocol and the action; changed is set when the
    // login or the endpoint changed.
    void ReadServer(CConfig& config, CXMLElement* root, int32_t record, const CPOP3AccountDefaults& defaults,
                    bool& changed);
    // The folders and folder tag of an IMAP account; none for POP3.
    void ReadFolders(CConfig& config, CXMLElement* root, int32_t record);
    void RebuildDisplayText();
    // Ends a configuration: an account configured before whose settings
    // changed is due at once and may send its error notice again; any other
    // takes its last check from its UID file.
    void FinishConfiguring(bool changed, time_t now);

    std::string loginName;
    std::string displayText = "System Account ";
    // Whether settings were read into the account before: a new account
    // (at start-up, or made again by a reconfiguration) takes its last
    // check from its UID file's time instead of being due at once.
    bool configured = false;
};
