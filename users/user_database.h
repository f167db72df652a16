// The system's users in one SQLite file: opening and creating the schema,
// finding, saving and disabling users, password checks, addresses and
// domains, aliases; it holds the route statistics behind the automatic white
// list (CUserRoutes) and the directory servers that check the passwords of
// directory users (CUserDirectoryLogin). Every value from outside is bound as
// a statement parameter.
#pragma once

#include "net/auth_user_db.h"
#include "foundation/time/clock_source.h"
#include "storage/sql_database.h"
#include "storage/sql_statement.h"
#include "users/user_directory_login.h"
#include "users/user_query.h"
#include "users/user_routes.h"
#include "users/user_schema.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CUserRecord;

class CUserDatabase : public CUserDB {
public:
    // Builds the schema definitions; no file is touched.
    CUserDatabase();
    // Commits the open batch and closes the file.
    ~CUserDatabase() override;

    // Opens (creating when missing or empty, with mode 0600) folder/name.db.
    // 0, or kUsersNotCreated when a new file could not be made and filled.
    // Older files gain the columns they lack.
    int Open(const char* folder, const char* name);
    const std::string& Path() const { return path_; }
    CSQLDatabase* Database() { return db_.get(); }

    // Begins or joins the batched write; Unlock commits it.
    void Lock();
    void Unlock();
    // "vacuum": kUsersOk, or kUsersFailed on error or without a database.
    int Vacuum();

    // --- Finding users (kFound, kNotFound, kDatabaseError, kEmptyName) ---
    // By login name (DOMAIN\user and DOMAIN/user become user@DOMAIN), then
    // by primary address, then by the name before "@". *user is cleared and
    // reused when it holds a record, else receives a new CUserRecord.
    int FindUser(const char* name, CUser** user, int activeOnly) override;
    int FindUserByEmail(const char* address, CUser** user, bool activeOnly);
    int FindUserById(int64_t id, CUser** user, bool activeOnly);
    // The first user one of whose addresses (primary and aliases, spam
    // aliases too when asked), taken as a wildcard pattern, matches the
    // address; flagMask above 0 also requires a shared flag bit.
    int FindUserByPattern(const char* address, CUser** user, bool activeOnly, bool withSpamAliases,
                          int32_t flagMask) override;
    // FindUser and FindUserByPattern giving the record itself: null when
    // no user was found (or on a database error).
    std::unique_ptr<CUserRecord> FindRecord(const char* name, bool activeOnly);
    std::unique_ptr<CUserRecord> FindRecordByPattern(const char* address, bool activeOnly, bool withSpamAliases,
                                                     int32_t flagMask);
    // The id of the active user of that name (any case).
    int GetUserId(const char* name, int64_t* id);
    // The first stored address with an alias row that, taken as a wildcard
    // pattern, matches text. *flag 2 asks for aliases only, another nonzero
    // value for rows sharing a bit with it, 0 for primary addresses and
    // aliases; on a match *address and *flag receive the stored address and
    // its row's flag. kUsersOk, kUsersNotFound, kUsersDatabaseError.
    int FindAddress(const char* text, std::string* address, int32_t* flag);

    // --- Cursors over user rows (kUsersOk on the first row, kUsersNotFound
    // without rows, kUsersBadArgument on another failure; *query receives
    // the cursor in every case, CloseQuery drops it) ---
    // The user columns with the primary addresses and aliases joined as
    // "aszAlias"; only the user whose primary address is address unless it
    // is null, empty or "*". Ordered by name without regard to case.
    int QueryUsers(const char* address, std::unique_ptr<CUserQuery>* query, bool activeOnly);
    // Active users with external accounts saved (touched) after since.
    int QueryExternalAccountUsers(int64_t since, std::unique_ptr<CUserQuery>* query);
    // Active users one of whose addresses (as a wildcard pattern) matches
    // recipient and whose list of that kind holds a pattern matching sender
    // or otherSender: szUName, szEmail, szWhite (kind 1) or szBlack, szAlias.
    // kUsersBadArgument without a sender, before any cursor is made.
    int QuerySenderLists(int32_t kind, const char* sender, const char* otherSender, const char* recipient,
                         std::unique_ptr<CUserQuery>* query);
    // Active users reviewing their own spam with new spam, a spam date
    // before before and, unless maxAlerts is 0, a last alert time before
    // maxAlerts (seconds, as the alert column holds).
    int QuerySpamAlertUsers(int64_t before, int32_t maxAlerts, std::unique_ptr<CUserQuery>* query);
    // Drops the cursor; 0.
    int CloseQuery(std::unique_ptr<CUserQuery>* query);
    // Steps the cursor to its next row and loads it into *user (a held
    // record is cleared and reused). kUsersOk, kUsersNotFound after the last
    // row, kUsersDatabaseError.
    int LoadRow(CUserQuery* query, CUser** user);

    // --- Saving (1 when the row was written, else 0) ---
    // Without commit the write stays in the batch, which the next commit, a
    // later deferred write or CommitPendingWrites commits within
    // kCommitWaitSeconds, so a write reported as done is never held back
    // for long. Sets the active flag and saves with the touch flag, under the active
    // user of the same name when the record has no id.
    int AddUser(CUserRecord* user, bool commit);
    // Writes the settings text when it changed (or the record has no id)
    // and the user's row when the record is modified or touch is set: 1
    // when it wrote either and every write it made succeeded, 0 when one
    // failed or nothing needed writing.
    int SaveUser(CUserRecord* user, bool commit, bool touch);
    // Saves with AddUser, then deletes the record and nulls the pointer.
    int AddUserAndFree(CUser** user, bool commit);
    // Clears the active flag of the row (and of the record).
    int DisableUser(CUserRecord* user, bool commit);
    int DisableUserById(int64_t id, bool commit);
    int DisableUserByName(const char* name, bool commit);
    // Disables the active users named in names (every user when null) and
    // not in keep (names without regard to case); *count receives the
    // number of rows changed.
    int DisableUsersByName(const std::vector<std::string>* names, const std::vector<std::string>* keep,
                           int32_t* count, bool commit);

    // --- Directories ---
    // The directory servers that check the passwords of directory users.
    CUserDirectoryLogin& Directories() { return directories_; }

    // --- Passwords ---
    // 0 when accepted; kUsersWrongPassword, kUsersNotFound (a disabled or
    // missing user), kUsersDatabaseError; directory users are checked by
    // their directory and never by stored text.
    int Authenticate(const char* user, const char* password, CBinStr* text, int* code) override;
    int AuthenticateRecord(CUserRecord* user, const char* password, std::string* errorText, int* directoryResult);
    // The stored password of the active user called name compared with
    // password, in time that depends on neither; a name no user has is
    // looked up and compared all the same (and refused): an unknown name
    // costs what a wrong password does. kUsersOk, kUsersWrongPassword,
    // kUsersNotFound, kUsersDatabaseError.
    int CheckStoredPassword(const char* name, const char* password);
    // Appends the text of a password check's result to out ("user not
    // found", "incorrect password", "Active Directory error (0x31 - text)"
    // ...); nothing for success.
    static void AuthErrorText(int code, int directoryResult, const char* errorText, std::string* out);

    // --- Addresses, domains, aliases ---
    // The id of the (lower-cased) address, inserted when new; false on error.
    bool GetEmailAddressId(const char* address, int64_t* id);
    // The id of the domain, inserted when new; false for an empty domain.
    bool GetDomainId(const char* domain, int64_t* id);
    // The distinct addresses of a user's alias rows: primary (flag 1), with
    // aliases (2), with spam aliases (4); only spam aliases when asked
    // without aliases. 0 with rows, else -1.
    int GetUserAddresses(int64_t userId, std::vector<std::string>* list, bool activeOnly, bool aliases,
                         bool spamAliases);
    int AddAlias(int64_t userId, const char* address, bool spam);
    int DeleteAliases(int64_t userId, bool aliases, bool spamAliases);
    // --- Sender lists (kind 1 white, 2 black) ---
    // The distinct addresses of a user's entries of that kind (every user's
    // for id 0). 0 with rows, else -1.
    int GetSenderList(int64_t userId, int32_t kind, std::vector<std::string>* list);
    int DeleteSenderList(int64_t userId, int32_t kind);
    // Replaces the stored list (read when stored is null) by wanted, writing
    // only the differences (exact compare). 0 when a statement succeeded,
    // else -1; a user id of 0 or less, or neither list: -1.
    int SetSenderList(int64_t userId, int32_t kind, const std::vector<std::string>* stored,
                      const std::vector<std::string>* wanted);

    // Reads a settings text into lines (split at line feeds outside double
    // quotes); 0 or kUsersDatabaseError (also for an id of 0 or less).
    int ReadSettings(int64_t settingsId, std::vector<std::string>* lines);
    // The settings text as stored.
    int ReadSettingsText(int64_t settingsId, std::string* text);

    // --- Routes ---
    // The route statistics behind the automatic white list.
    CUserRoutes& Routes() { return routes_; }

    // Commits the batch when deferred writes (route counts, and user writes
    // made without commit) have waited kCommitWaitSeconds; for the main
    // loop's idle passes. true when it committed.
    bool CommitPendingWrites();
    static constexpr int64_t kCommitWaitSeconds = 2;
    // Where route batching reads the time; for tests.
    void SetClock(ClockSource reader) { clock_ = reader; }
    CUserSchema schema;

private:
    friend class CUserRoutes;

    // Runs text with the values bound as $_PRM1, $_PRM2 ...; the result code
    // of the first step (100 row, 101 done).
    int Run(CSQLStatement& statement, const char* text, const std::vector<std::string>& values);
    // The statement of text prepared once and kept, run with the values
    // bound; step receives the first step's code. Null when it cannot be
    // prepared. Readers reset it when done.
    CSQLStatement* RunKept(const char* text, const std::vector<std::string>& values, int* step);
    // The same with the values bound as integers.
    CSQLStatement* RunKeptNumbers(const char* text, const std::vector<int64_t>& values, int* step);
    // The kept statement of text, prepared and with its bindings reset
    // (step 0), or null with the failure in step.
    CSQLStatement* Kept(const char* text, int* step);
    // The first column of every row into list: 0 with rows, else -1.
    int ReadTextList(const char* text, const std::vector<std::string>& values, std::vector<std::string>* list);
    int LoadUser(const std::string& condition, const std::vector<std::string>& values, CUser** user,
                 bool activeOnly);
    int FindUserByName(const std::string& name, CUser** user, bool activeOnly);
    // "SELECT <user columns> FROM tabUsers joined with the primary address".
    static std::string UserSelect();
    static std::string UserColumns();
    // The condition that compares column with name without regard to case
    // (Unicode letters too), binding *value at ?marker.
    static std::string NameMatch(const char* column, const char* name, int marker, std::string* value);
    // Runs text into a new cursor.
    int OpenQuery(const std::string& text, const std::vector<std::string>& values,
                  std::unique_ptr<CUserQuery>* query);
    // Notes a write left in the batch and commits the batch when it waited
    // long enough.
    int WriteDeferred();
    CUserRecord* TakeRecord(CUser** user);

    CUserDirectoryLogin directories_;
    ClockSource clock_ = SystemSeconds;
    int64_t pendingSince_ = 0;  // 0: no deferred write
    std::unique_ptr<CSQLDatabase> db_;
    // Declared after the connection: finalized before it closes.
    std::unordered_map<std::string, std::unique_ptr<CSQLStatement>> kept_;
    std::string path_;
    std::string folder_, name_;  // as Open was given them
    // Declared last: ends its counter after the destructor committed this
    // connection's batch, while the connection is still open.
    CUserRoutes routes_;
};
