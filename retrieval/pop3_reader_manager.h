// The POP3 Reader's client manager: it owns the accounts (configured
// records and users' own downloads), the POP3 and IMAP clients that check
// them, decides which account is due, makes its job, and answers what the
// jobs ask and tell while a check runs: the UID cache and listing, each
// fetched message (routed, marked, exported and handed to the In store),
// errors (notices) and the end of the check. Main loop thread only.
#pragma once

#include "foundation/time/clock_source.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_client.h"
#include "retrieval/pop3_account.h"
#include "retrieval/pop3_client.h"
#include "retrieval/pop3_error_notice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CConfig;
class CEmailProcessOwner;
class CEmailStore;
class CLocalAddressTable;
class CLog;
class CStatistic;
class CUserDatabase;
class CXMLElement;

// Answers of the manager's callbacks beyond those of the client base.
enum : int {
    kReaderNotSupported = -5,
    kReaderWrongListing = -6,
    kReaderStorageError = -9,
    kReaderNoCache = -17,
};

class CPOP3ReaderManager : public CEmailProtClientManager {
public:
    // Seconds between two synchronisations with the user database.
    static constexpr int64_t kUserSyncSeconds = 60;

    // Creates uidFolder (the UID files' folder, ending with '/') when it
    // is missing, and both clients.
    explicit CPOP3ReaderManager(std::string uidFolder = "./data/pop3/");
    ~CPOP3ReaderManager() override;

    // --- Wiring (all not owned; any may be null) ---
    // The processor that takes notices, the Recv store fetched messages are
    // written to, the In store they are handed to and the Process store
    // notices are made in.
    void SetStores(CEmailProcessOwner* processor, CEmailStore* recv, CEmailStore* in, CEmailStore* process);
    void SetLocalAddresses(const CLocalAddressTable* table) { localAddresses = table; }
    void SetUserDatabase(CUserDatabase* database) { userDB = database; }
    // The component's log, also given to both clients.
    void SetLog(CLog* componentLog);
    void SetCounters(CStatistic* messages, CStatistic* kilobytes);
    void SetProductNames(const std::string& product, const std::string& company);
    // Where "now" comes from (due times, last checks); for tests.
    void SetClock(ClockSource source) { clock = source; }

    // Rebuilds the configured accounts from the section's records (a busy
    // account is marked and kept, and takes its record's new settings) and
    // sets up both clients. 1.
    int Configure(CConfig& config, CXMLElement* root);
    // Brings the users' own accounts in line with the user database, at
    // most once a minute and only after a user changed; whether it ran.
    bool SyncUserAccounts();
    // A user was added or changed: the next synchronisation looks.
    void UsersChanged() { usersChanged = true; }
    bool UserAccountsOn() const { return userAccounts; }

    // The account whose target address is id (case-sensitive), or null.
    CPOP3Account* FindAccount(const char* id);
    // The account that made job for target account (accounts may share a
    // target); else the first of that target; null when none.
    CPOP3Account* FindJobAccount(const char* account, const char* job);
    const std::vector<std::unique_ptr<CPOP3Account>>& Accounts() const { return accounts; }

    // POP3ACCOUNTRESET: the UID knowledge of every account whose target is
    // account is dropped, a running check cancelled and the account made
    // due at once; without such an account, the UID files of name at
    // server. True when anything was reset.
    bool ResetAccount(const std::string& account, const std::string& server, const std::string& name);

    CPOP3Client& POP3() { return *pop3; }
    CIMAPClient& IMAP() { return *imap; }
    const CPOP3NoticeSettings& Notices() const { return notices; }
    int64_t Downloaded() const { return downloaded; }
    int64_t DownloadedKBytes() const { return downloadedKBytes; }
    int64_t GetMemorySize() const;

    // --- What the jobs ask and tell ---
    CEmlUIDCache* GetUIDCache(const char* account, const char* job, const char* folder) override;
    int OnUIDList(const char* account, const char* job, const char* folder, time_t now, CEmlUIDList* listing,
                  bool expire, CEmlUIDList* expiry) override;
    int OnMessage(const char* account, const char* job, const char* folder, const CEmlUIDMsg* entry,
                  std::unique_ptr<CEmail>& email, const char* flags, const char* date) override;
    // Makes at most one job: the next due account's, at the tail of its
    // protocol's client. 1 when one was made.
    int MakeJobs() override;
    // The walk reached the end of the accounts.
    bool RoundEnded() const override { return rotate >= accounts.size(); }
    bool IsAccountActive(const char* account, const char* job) override;
    bool ConfirmStep(const char*, const char*, CEmlJob*) override { return true; }
    // The error notice at once; the check itself ends (and its UID table is
    // dropped) only when the job finishes.
    void OnJobError(const char* account, const char* job, CEmlJob* jobObject) override;
    void OnStepDone(const char* account, const char* job, CEmlJob* jobObject) override;
    // The duration limit while jobs of that protocol wait, else 0.
    int64_t GetMaxDuration(int32_t protocol) override;

private:
    void ReadSection(CConfig& config, CXMLElement* root);
    void ConfigureRecords(CConfig& config, CXMLElement* root);
    void WarnAboutPort(const CPOP3Account& account);
    // The account's job, at the tail of its protocol's client.
    void QueueJob(CPOP3Account& account, time_t now);
    // Routes, marks, exports and hands on one fetched message.
    int ProcessMessage(const CEmlUIDMsg* entry, std::unique_ptr<CEmail>& email, CPOP3Account& account,
                       const char* folder, const char* flags, const char* date);
    void LogRetrieved(const CPOP3Account& account, CEmail& email, const CEmlUIDMsg* entry, const char* folder);

    size_t rotate = 0;
    std::vector<std::unique_ptr<CPOP3Account>> accounts;
    bool sorted = false;
    CPOP3NoticeSettings notices;
    bool userAccounts = false;
    time_t lastUserSync = 0;
    int64_t lastDatabaseLook = 0;  // the database's clock (seconds) at the last look
    bool usersChanged = true;
    CUserDatabase* userDB = nullptr;
    CStatistic* messagesCounter = nullptr;
    CStatistic* kilobytesCounter = nullptr;
    int64_t downloaded = 0;
    int64_t downloadedKBytes = 0;
    CLog* log = nullptr;
    std::unique_ptr<CPOP3Client> pop3;
    std::unique_ptr<CIMAPClient> imap;
    const CLocalAddressTable* localAddresses = nullptr;
    CEmailProcessOwner* processor = nullptr;
    CEmailStore* inStore = nullptr;
    CEmailStore* processStore = nullptr;
    CPOP3AccountDefaults defaults;
    int64_t durationLimit = 0;
    bool diagnostic = false;
    ClockSource clock = SystemSeconds;
    uint64_t jobSerial = 0;
};
