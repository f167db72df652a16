// The POP3 Reader manager's set-up: configuration of the section and its
// account records, the users' own accounts, and the account reset.
#include "retrieval/pop3_reader_manager.h"

#include "core/config/config.h"
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/files/file_info.h"
#include "foundation/files/folders.h"
#include "net/ip_text.h"
#include "retrieval/eml_client_connection.h"
#include "storage/sql_result.h"
#include "users/user_database.h"
#include "users/user_query.h"
#include "users/user_record.h"
#include "users/user_text.h"
#include "users/users_result.h"

#include <strings.h>
#include <unistd.h>

CPOP3ReaderManager::CPOP3ReaderManager(std::string uidFolder)
    : pop3(std::make_unique<CPOP3Client>()), imap(std::make_unique<CIMAPClient>())
{
    // The folder is created when missing, with access for the service's own user only, before an
    // account can save a UID file in it.
    defaults.uidFolder = std::move(uidFolder);
    if (!IsDirectory(defaults.uidFolder.c_str()))
        CreateDirectoryTree(defaults.uidFolder.c_str(), 0700);
    // Both clients need the way back to the manager before the first job is queued.
    pop3->manager = this;
    imap->manager = this;
}

CPOP3ReaderManager::~CPOP3ReaderManager()
{
    // The clients' jobs call back into the manager while they are deleted.
    pop3.reset();
    imap.reset();
}

void CPOP3ReaderManager::SetStores(CEmailProcessOwner* owner, CEmailStore* recv, CEmailStore* in,
                                   CEmailStore* process)
{
    processor = owner;
    recvStore = recv;
    inStore = in;
    processStore = process;
}

// Reaches the clients and the accounts that exist now. Accounts made later get the log from
// ConfigureRecords or SyncUserAccounts, so it should be set before either runs.
void CPOP3ReaderManager::SetLog(CLog* componentLog)
{
    log = componentLog;
    pop3->log = componentLog;
    imap->log = componentLog;
    for (auto& account : accounts)
        account->log = componentLog;
}

void CPOP3ReaderManager::SetCounters(CStatistic* messages, CStatistic* kilobytes)
{
    messagesCounter = messages;
    kilobytesCounter = kilobytes;
}

void CPOP3ReaderManager::SetProductNames(const std::string& product, const std::string& company)
{
    notices.product = product;
    notices.company = company;
}

// Returns the first account with this target. Several accounts may share one, and sorting can
// change which of them comes first; callbacks of a job use FindJobAccount instead.
CPOP3Account* CPOP3ReaderManager::FindAccount(const char* id)
{
    if (!id)
        return nullptr;
    for (auto& account : accounts)
        if (account->target == id)
            return account.get();
    return nullptr;
}

// The job id tells accounts with the same target apart. Without an id, or when no account holds it
// as its current job, the first account with that target is taken.
CPOP3Account* CPOP3ReaderManager::FindJobAccount(const char* account, const char* job)
{
    if (!account)
        return nullptr;
    if (job)
        for (auto& held : accounts)
            if (held->target == account && held->currentJob == job)
                return held.get();
    return FindAccount(account);
}

// Fills the defaults that ConfigureRecords passes to each account, so it has to run first. The
// CStr results are tested for null data before they become strings.
void CPOP3ReaderManager::ReadSection(CConfig& config, CXMLElement* root)
{
    CStr text;
    config.GetString(root, ConfigKey("pop3reader:server"), text);
    defaults.server = text.data ? text.data : "";
    config.GetInt(root, ConfigKey("pop3reader:port"), &defaults.port);
    config.GetInt(root, ConfigKey("pop3reader:prot"), &defaults.protocol);
    CStr exempt;
    config.GetString(root, ConfigKey("pop3reader:apopexempthost"), exempt);
    defaults.apopExemptHost = exempt.data ? exempt.data : "";

    int32_t timeout = 60;
    config.GetLong(root, ConfigKey("pop3reader:timeout"), &timeout);
    int32_t duration = 6000;
    config.GetLong(root, ConfigKey("pop3reader:duration"), &duration);
    int32_t jobMinutes = 0;
    config.GetLong(root, ConfigKey("pop3reader:jobduration"), &jobMinutes);
    // Minutes become seconds, 10 giving 600. The value is widened to 64 bits before it is
    // multiplied, so a large setting does not overflow.
    durationLimit = int64_t{jobMinutes} * 60;
    int32_t diag = 0;
    config.GetBool(root, ConfigKey("pop3reader:diaglog"), &diag);
    diagnostic = diag != 0;

    uint32_t userCategories = 0;
    config.GetFlags(root, ConfigKey("pop3reader:erroruser").Text(), &userCategories);
    notices.userCategories = userCategories;
    int32_t admin = 0;
    config.GetBool(root, ConfigKey("pop3reader:erroradmin"), &admin);
    notices.admin = admin != 0;
    // The notice texts are read only when the administrator or some user category is to get
    // notices; otherwise the earlier texts stay as they were.
    if (notices.admin || notices.userCategories != 0) {
        CStr subject, body, sender;
        config.GetString(root, ConfigKey("pop3reader:errorsbj"), subject);
        config.GetString(root, ConfigKey("pop3reader:errorcnt"), body);
        config.GetString(root, ConfigKey("pop3reader:errorfrm"), sender);
        notices.subject = subject.data ? subject.data : "";
        notices.body = body.data ? body.data : "";
        notices.sender = sender.data ? sender.data : "";
    }
    int32_t perUser = 0;
    config.GetBool(root, ConfigKey("pop3reader:userpop3readers"), &perUser);
    // Switching users' accounts on or off counts as a change of users, so that the next
    // synchronisation creates the accounts or marks them for removal without waiting for a user to
    // be saved.
    if ((perUser != 0) != userAccounts)
        usersChanged = true;
    userAccounts = perUser != 0;

    // A 0 for either value leaves both limits of both clients as they were.
    if (timeout != 0 && duration != 0) {
        pop3->SetTimeout(timeout);
        pop3->SetDuration(duration);
        imap->SetTimeout(timeout);
        imap->SetDuration(duration);
    }
    pop3->diagnostic = diagnostic ? 1 : 0;
    pop3->ConfigureBounds(config, root);
    // Sessions of both protocols check the servers' certificates as the
    // section says (the trusted CAs are the service's, TLSCAFile among them).
    imap->defaultEndpoint.SetVerifyPeer(pop3->ConfigureVerification(&config, root, "pop3reader", log));
}

// Only logs: an account with an unusual port, or with SSL and an IP address for a host, is still
// used as configured. The early return saves working out the texts when the log would drop them.
void CPOP3ReaderManager::WarnAboutPort(const CPOP3Account& account)
{
    if (!log || !log->Passes(kLogWarning, kLogGeneral))
        return;
    const bool ssl = account.endpoint.ssl != 0;
    const bool isIMAP = account.protocol == kAccountIMAP;
    const long usual = UsualPort(account.protocol, ssl);
    const char* name = isIMAP ? (ssl ? "IMAP SSL" : "IMAP") : (ssl ? "POP3 SSL" : "POP3");
    if (account.endpoint.port != usual)
        log->Printf(kLogWarning, kLogGeneral, "%s Account '%s' has port configured to '%ld', normally %s uses port %ld",
                    account.GetKindName(), account.GetDisplayName().c_str(), static_cast<long>(account.endpoint.port),
                    name, usual);
    if (ssl && IsIPAddress(account.endpoint.host))
        log->Printf(kLogError, kLogGeneral,
                    "%s Account '%s' has SSL configured and an IP address of '%s', SSL POP3 REQUIRES a host NAME",
                    account.GetKindName(), account.GetDisplayName().c_str(), account.endpoint.host.data);
}

// Reads the account records in order until the enable switch of a record cannot be read. Expects
// Configure to have erased the idle accounts of earlier records and marked the busy ones, since
// only marked ones are matched here.
void CPOP3ReaderManager::ConfigureRecords(CConfig& config, CXMLElement* root)
{
    for (int32_t record = 0;; ++record) {
        int32_t enabled = 0;
        if (config.GetBool(root, ConfigKey("pop3reader:account:enable"), &enabled, nullptr, record) != 0)
            break;
        // A disabled record is skipped but keeps its number, so the records behind it are still
        // read.
        if (!enabled)
            continue;
        auto account = std::make_unique<CPOP3Account>();
        account->log = log;
        if (!account->Configure(config, root, record, defaults))
            continue;
        WarnAboutPort(*account);
        // Looks for a marked account with the same server, port and login; the host is compared
        // without regard to case, so "Mail.Example.com" matches "mail.example.com". Accounts set
        // up by users are left out.
        CPOP3Account* kept = nullptr;
        for (auto& old : accounts)
            if (!old->perUser && old->removal &&
                strcasecmp(old->endpoint.host.data ? old->endpoint.host.data : "",
                           account->endpoint.host.data ? account->endpoint.host.data : "") == 0 &&
                old->endpoint.port == account->endpoint.port && old->LoginName() == account->LoginName()) {
                kept = old.get();
                break;
            }
        // The new object served only for the comparison and is dropped when a match is found.
        // Clearing the mark also takes the old account out of the search, so a second identical
        // record becomes an account of its own.
        if (kept) {
            // A check of this account still runs: it goes on, and the same
            // account takes the new settings.
            kept->removal = false;
            kept->Configure(config, root, record, defaults);
        } else {
            accounts.push_back(std::move(account));
        }
    }
}

// Can run again while checks are in progress. Idle accounts from the records are erased and
// rebuilt, busy ones are marked so that their jobs keep a living account, and users' own accounts
// are left to SyncUserAccounts.
int CPOP3ReaderManager::Configure(CConfig& config, CXMLElement* root)
{
    defaults.now = clock();
    for (size_t i = 0; i < accounts.size();) {
        CPOP3Account& account = *accounts[i];
        if (account.perUser) {
            ++i;
        } else if (account.IsBusy(*pop3, *imap)) {
            account.removal = true;
            ++i;
        } else {
            // The index stays where it is after an erase, because the next account has moved into
            // this place.
            accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    ReadSection(config, root);
    ConfigureRecords(config, root);
    // The list has changed, so the cursor of MakeJobs starts over and its next wrap sorts.
    sorted = false;
    rotate = 0;

    int32_t connections = 8;
    config.GetLong(root, ConfigKey("pop3reader:connections"), &connections);
    int32_t receiveBps = 1048576;
    int32_t sendBps = 1048576;
    config.GetLong(root, ConfigKey("pop3reader:maxrecvbps"), &receiveBps);
    config.GetLong(root, ConfigKey("pop3reader:maxsendbps"), &sendBps);
    for (CEmailProtocolClient* client : {static_cast<CEmailProtocolClient*>(pop3.get()),
                                         static_cast<CEmailProtocolClient*>(imap.get())}) {
        // A setting of 0 or less still gives each client one connection.
        client->SetConnectionCount(std::max(connections, 1));
        client->SetOverrideRates(receiveBps, sendBps);
        client->AdjustConnections();
    }
    return 1;
}

// Brings the users' own accounts in line with the database and returns true only if it ran. A
// change that comes too soon after the last run is not lost: usersChanged stays set until the
// interval has passed. The first run does not wait, as lastUserSync is still 0.
bool CPOP3ReaderManager::SyncUserAccounts()
{
    const time_t now = clock();
    if (!userDB || !usersChanged || (lastUserSync != 0 && now - lastUserSync <= kUserSyncSeconds))
        return false;
    // Every user account is marked first, and the query below clears the mark of those still in
    // the database. What stays marked is erased by MakeJobs once idle; with users' accounts
    // switched off, that is all of them.
    for (auto& account : accounts)
        if (account->perUser)
            account->removal = true;
    // Users saved since the last look (by the database's own clock, with a
    // second's margin), all of them the first time.
    const int64_t since = lastDatabaseLook > 0 ? lastDatabaseLook - 1 : 0;
    // The time is taken before the queries, so a user saved while they run is found by the next
    // look. After a look at 1000 the next one asks for changes since 999.
    lastDatabaseLook = NowSeconds();
    defaults.now = now;
    if (userAccounts) {
        // This pass asks for all users with an account, changed or not, only to find out which
        // accounts must stay; the second query picks those whose settings need reading.
        std::unique_ptr<CUserQuery> query;
        for (int result = userDB->QueryExternalAccountUsers(0, &query); result == kUsersOk;
             result = query->Next() == kSqlRow ? kUsersOk : kUsersNotFound)
            if (CPOP3Account* account = FindAccount(query->GetEmail()); account && account->perUser)
                account->removal = false;
        userDB->CloseQuery(&query);

        // The records are gathered and the query closed before any settings are loaded, so that no
        // query stays open during the loop below.
        std::vector<std::unique_ptr<CUserRecord>> changed;
        for (int result = userDB->QueryExternalAccountUsers(since, &query); result == kUsersOk;
             result = query->Next() == kSqlRow ? kUsersOk : kUsersNotFound) {
            auto user = std::make_unique<CUserRecord>(userDB);
            user->LoadFromQuery(*query);
            changed.push_back(std::move(user));
        }
        userDB->CloseQuery(&query);
        for (auto& user : changed) {
            user->LoadSettings(false);
            CPOP3Account* existing = FindAccount(user->email.c_str());
            // An account from the configuration records with the same target takes precedence, and
            // the user's own settings are then ignored.
            if (existing && !existing->perUser)
                continue;
            LogTo(log, kLogConfig, kLogDebug, "%s Account '%s' %s", "User", user->email.c_str(),
                  existing ? "updating" : "creating");
            if (existing) {
                // The mark is cleared before the settings are applied and put back if they are
                // refused, so a failed update neither revives an account that was to go nor drops
                // one that was to stay.
                const bool wasMarked = existing->removal;
                existing->removal = false;
                if (!existing->ConfigureFromUser(*user, defaults))
                    existing->removal = wasMarked;
                continue;
            }
            auto account = std::make_unique<CPOP3Account>();
            account->log = log;
            // A new account joins the list only when its settings are accepted; otherwise it is
            // deleted here.
            if (account->ConfigureFromUser(*user, defaults))
                accounts.push_back(std::move(account));
        }
        sorted = false;
    }
    lastUserSync = now;
    usersChanged = false;
    return true;
}

// Drops every job of account from client: pending ones are deleted, and a
// connection running one is reset without the job telling the manager
// (no notice, no UID save), its partial message file discarded.
static void CancelJobsOf(CEmailProtocolClient& client, const CPOP3Account& account)
{
    auto belongs = [&account](const CEmlJob* job) { return job && account.OwnsJob(*job); };
    for (CEmlJob* job = client.jobs.pending.head; job;) {
        // The next job is fetched first, because Remove deletes the current one.
        CEmlJob* next = job->next;
        if (belongs(job))
            client.jobs.Remove(job);
        job = next;
    }
    for (int32_t i = 0; i < client.connections.count; ++i) {
        CEmlClientConnection* mail = client.MailConnection(i);
        if (!belongs(mail->job))
            continue;
        // The job is cut off from the manager before the reset, so that its end cannot reach
        // OnJobError or OnStepDone. The job pointer is tested again afterwards because Reset may
        // already have disposed of the job.
        mail->job->manager = nullptr;
        mail->Reset(0);
        if (mail->job)
            mail->FinishJob(true);
        mail->Idle();
    }
}

// Makes the next check treat the mailbox as never fetched. All accounts with this target are
// reset, and true is returned if there was one. Server and name serve only when none matched.
bool CPOP3ReaderManager::ResetAccount(const std::string& account, const std::string& server, const std::string& name)
{
    bool reset = false;
    if (!account.empty()) {
        for (auto& held : accounts) {
            if (held->target != account)
                continue;
            reset = true;
            // Running jobs are cancelled before the cache is emptied; a session still at work
            // could otherwise record into the table just cleared.
            if (held->busy) {
                for (CEmailProtocolClient* client : {static_cast<CEmailProtocolClient*>(pop3.get()),
                                                     static_cast<CEmailProtocolClient*>(imap.get())})
                    CancelJobsOf(*client, *held);
                LogTo(log, kLogMessage, kLogGeneral, "Cancelled fetch of user '%s' on server '%s:%ld'",
                      held->target.c_str(), held->endpoint.host.data ? held->endpoint.host.data : "",
                      static_cast<long>(held->endpoint.port));
            }
            held->cache.Reset();
            held->busy = false;
            // A last check at 0 makes the account due as soon as MakeJobs reaches it, for any
            // ordinary schedule.
            held->SetLastCheckTime(0);
        }
    }
    if (!reset && !server.empty() && !name.empty()) {
        // With no matching account there is only the UID file to delete, along with its ".new"
        // companion. Failures of unlink are ignored, so the answer is true even when neither file
        // existed.
        const std::string path = CEmlUIDCache::FileNameFor(defaults.uidFolder, name, server);
        unlink(path.c_str());
        unlink((path + ".new").c_str());
        reset = true;
    }
    return reset;
}

int64_t CPOP3ReaderManager::GetMemorySize() const
{
    // An estimate: it counts the account objects themselves, not the strings and UID tables they
    // hold elsewhere in memory.
    return 156 + static_cast<int64_t>(accounts.size() * sizeof(CPOP3Account));
}
