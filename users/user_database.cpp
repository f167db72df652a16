/*
 * Finds, saves, disables and authenticates mail users in a SQLite file, together with their
 * addresses, aliases, settings and sender lists. The lookups build a condition with numbered
 * markers and pass it to LoadUser, which runs it as a kept statement and fills a CUserRecord from
 * the row. Writes join a batch begun by Lock; Unlock commits it at once, while WriteDeferred
 * leaves it open until the commit wait has passed. Open has to come first, because the methods
 * that run statements refuse to work without an open connection.
 */
#include "users/user_database.h"

#include "foundation/text/utf8_case.h"
#include "message/email_address.h"
#include "message/mail_address.h"
#include "storage/sql_result.h"
#include "users/legacy/legacy_migration.h"
#include "users/user_record.h"
#include "users/user_text.h"
#include "users/users_result.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <ctime>

namespace {

// What a password is compared with when no user has the name, so that a
// refusal of an unknown name does the work of a wrong password.
constexpr const char* kStandInPassword = "\x01no user has this password\x01";

// The user columns of every user query, in the order CUserRecord reads them.
constexpr const char* kUserColumns =
    "tabUsers.uidU,tabUsers.szUName,tabUsers.szUPass,tabUsers.szUDisp,tabUsers.nUIP,tabUsers.nULastlogin,"
    "tabUsers.nUFlags,tabUsers.idUFields,tabUsers.nUSpamcount,tabUsers.nUSpamnew,tabUsers.nUSpamDate,"
    "tabUsers.nUSpamAlert,tabUsers.nUMBoxQuota,tabUsers.nUExtAcc,tabEA.szEAEmail AS szEmail";
// The left join keeps users without a main address in the result; their szEmail is then NULL.
constexpr const char* kUserFrom = " FROM tabUsers LEFT JOIN tabEA ON tabEA.uidEA=tabUsers.idUEA";

// ULOWER(text): the text lower-cased as LowerUtf8 does; NULL for NULL.
void SqlLowerUtf8(sqlite3_context* context, int count, sqlite3_value** values)
{
    const char* text = count == 1 ? reinterpret_cast<const char*>(sqlite3_value_text(values[0])) : nullptr;
    // SQLite takes a function that sets no result as returning NULL.
    if (!text)
        return;
    std::string lower = LowerUtf8(text);
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because lower ends with this
    // call.
    sqlite3_result_text(context, lower.c_str(), static_cast<int>(lower.size()), SQLITE_TRANSIENT);
}

}  // namespace

// Ends before any WHERE, so that the caller can append its own condition, as LoadUser does.
std::string CUserDatabase::UserSelect()
{
    return std::string("SELECT ") + kUserColumns + kUserFrom;
}

std::string CUserDatabase::UserColumns()
{
    return kUserColumns;
}

// Builds the condition for a name without regard to case and puts the text to bind at that marker
// in value. For szUName, "Bob" and marker 1 the condition is szUName=?1 COLLATE NOCASE and the
// value stays "Bob". The name itself never becomes part of the SQL.
std::string CUserDatabase::NameMatch(const char* column, const char* name, int marker, std::string* value)
{
    std::string text(name ? name : "");
    std::string position = "?" + std::to_string(marker);
    // SQLite's NOCASE folds only the 26 ASCII letters, so a name with other characters has to be
    // compared through ULOWER, with the bound value lower-cased in the same way.
    if (!HasNonAscii(text)) {
        *value = text;
        return std::string(column) + "=" + position + " COLLATE NOCASE";
    }
    *value = LowerUtf8(text);
    return std::string("ULOWER(") + column + ")=" + position;
}

CUserDatabase::CUserDatabase() : routes_(*this) {}

CUserDatabase::~CUserDatabase()
{
    // The connection's own batch first (the routes end their counter
    // afterwards): the counter's last commit would otherwise wait for its
    // lock.
    if (db_)
        db_->BatchCommit();
}

// Opens the file in two passes: a missing or empty file is first created with its schema in one
// transaction and closed, then the file is opened for reading and writing like an existing one.
// The result is kUsersNotCreated when the first pass fails, and the second is then skipped.
int CUserDatabase::Open(const char* folder, const char* name)
{
    folder_ = folder ? folder : ".";
    name_ = name ? name : "users";
    path_ = folder_ + "/" + name_ + ".db";
    db_ = std::make_unique<CSQLDatabase>();
    db_->SetBusyTimeout(2000);
    // PERSIST keeps the rollback journal's file after a commit instead of deleting it each time.
    db_->SetJournalMode("PERSIST");
    // Logging is on only if this file exists already, looked up from the working directory.
    struct stat info {};
    if (stat("logs/dbusers.log", &info) == 0)
        db_->SetLogName("dbusers");

    int result = 0;
    // An empty file counts as new too: a creation that ended before its commit can leave one
    // behind.
    bool fresh = stat(path_.c_str(), &info) != 0 || info.st_size == 0;
    if (fresh) {
        // Stands until the schema is committed, so any failure on the way reports the file as not
        // created.
        result = kUsersNotCreated;
        // The file holds passwords: only the owner reads it.
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd >= 0) {
            ::close(fd);
            db_->SetOpenFlags(kSqlOpenCreate);
            if (SqlSucceeded(db_->Open(path_.c_str()))) {
                db_->SetCacheSize(32000);
                db_->Begin(kSqlBeginPlain);
                if (schema.Create(*db_) == 0 && SqlSucceeded(db_->Commit()))
                    result = 0;
                else
                    db_->Rollback();
                db_->Close();
            }
        }
    }
    if (result == 0) {
        db_->SetOpenFlags(kSqlOpenReadWrite);
        if (SqlSucceeded(db_->Open(path_.c_str()))) {
            db_->SetCacheSize(32000);
            db_->Begin(kSqlBeginPlain);
            // The schema step runs at every open, and so a second time right after a creation.
            if (schema.Create(*db_) == 0)
                db_->Commit();
            else
                db_->Rollback();
        }
    }
    // A new file is filled once from the older user store of the same name.
    if (fresh && result == 0 && db_->IsOpen())
        MigrateLegacyStore(*this, folder ? folder : ".", name ? name : "users");
    // SQL functions belong to one connection in SQLite, so they are registered after each open.
    // Conditions from NameMatch need ULOWER for names with non-ASCII characters.
    if (db_->IsOpen()) {
        routes_.Prepare(db_.get());
        db_->RegisterIWild();
        db_->RegisterMD5();
        sqlite3_create_function(db_->Handle(), "ULOWER", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, SqlLowerUtf8,
                                nullptr, nullptr);
    }
    return result;
}

// Begins the batch that the following writes join. It is also called while a deferred batch is
// still open, so BatchBegin has to accept that.
void CUserDatabase::Lock()
{
    if (db_ && db_->IsOpen())
        db_->BatchBegin();
}

// Commits the batch and clears the time of the oldest deferred write, so CommitPendingWrites has
// nothing to do until the next WriteDeferred.
void CUserDatabase::Unlock()
{
    if (db_ && db_->IsOpen())
        db_->BatchCommit();
    pendingSince_ = 0;
}

// SQLite refuses to vacuum inside a transaction, so an open batch has to be committed first.
int CUserDatabase::Vacuum()
{
    if (!db_ || !db_->IsOpen())
        return kUsersFailed;
    return SqlSucceeded(db_->ExecuteSQL("vacuum;")) ? kUsersOk : kUsersFailed;
}

// Runs text once in the caller's statement, with values[0] bound to ?1, values[1] to ?2 and so on.
// Returns the first failing code of prepare or bind, otherwise the step's: kSqlRow with the
// statement on its first row, or kSqlDone. Everything is bound as text, numbers included, so
// comparisons with number columns rely on SQLite's column affinity.
int CUserDatabase::Run(CSQLStatement& statement, const char* text, const std::vector<std::string>& values)
{
    if (!db_ || !db_->IsOpen())
        return 1;
    statement.Reset();
    statement.SetSz(text);
    int result = statement.Prepare(db_.get(), 0);
    if (result != 0)
        return result;
    for (size_t i = 0; i < values.size(); i++) {
        result = statement.BindText(static_cast<int>(i + 1), values[i].c_str());
        if (result != 0)
            return result;
    }
    return statement.Execute(db_.get(), 0);
}

// Returns the statement kept for this text, prepared on first use and only reset afterwards. On
// null, step holds the reason: 1 for a closed database, otherwise the prepare error. kept_ owns
// the statement, so callers must not delete it.
CSQLStatement* CUserDatabase::Kept(const char* text, int* step)
{
    *step = 1;
    if (!db_ || !db_->IsOpen())
        return nullptr;
    // Callers with the same text share one statement: read its row before the same text is run
    // again. A statement whose prepare failed stays in the map and is prepared anew at the next
    // call.
    std::unique_ptr<CSQLStatement>& kept = kept_[text];
    if (!kept)
        kept = std::make_unique<CSQLStatement>(text);
    if (kept->IsPrepared())
        kept->BindReset();
    else if ((*step = kept->Prepare(db_.get(), 0)) != 0)
        return nullptr;
    *step = 0;
    return kept.get();
}

// Runs a kept statement with text values. Null means that prepare or bind failed, but a failed
// execution still returns the statement, so callers have to test step and not just the pointer.
CSQLStatement* CUserDatabase::RunKept(const char* text, const std::vector<std::string>& values, int* step)
{
    CSQLStatement* kept = Kept(text, step);
    for (size_t i = 0; kept && i < values.size(); i++) {
        if ((*step = kept->BindText(static_cast<int>(i + 1), values[i].c_str())) != 0)
            return nullptr;
    }
    if (kept)
        *step = kept->Execute(db_.get(), 0);
    return kept;
}

// The same as RunKept, with the values bound as integers, which spares the conversion to text and
// back.
CSQLStatement* CUserDatabase::RunKeptNumbers(const char* text, const std::vector<int64_t>& values, int* step)
{
    CSQLStatement* kept = Kept(text, step);
    for (size_t i = 0; kept && i < values.size(); i++) {
        if ((*step = kept->BindInt64(static_cast<int>(i + 1), values[i])) != 0)
            return nullptr;
    }
    if (kept)
        *step = kept->Execute(db_.get(), 0);
    return kept;
}

// Reads *user, so the caller must set it to null or to an object before the call. A null makes a
// new record, which the caller then owns.
CUserRecord* CUserDatabase::TakeRecord(CUser** user)
{
    // The interface hands in any CUser; only a record of this database is
    // reused.
    CUserRecord* record = dynamic_cast<CUserRecord*>(*user);
    if (record) {
        record->Clear();
        return record;
    }
    return new CUserRecord(this);
}

// The common end of the user lookups: completes the SELECT, runs it and loads the one row. The
// condition goes into the SQL as it is, so outside text belongs in values, behind its markers.
// *user is changed only when a row was found.
int CUserDatabase::LoadUser(const std::string& condition, const std::vector<std::string>& values, CUser** user,
                            bool activeOnly)
{
    if (!user)
        return kUsersBadArgument;
    // Bit 1 of nUFlags marks an active user; the Disable methods clear it and leave the row in
    // place.
    std::string text =
        UserSelect() + " WHERE " + condition + (activeOnly ? " AND (tabUsers.nUFlags&1)<>0" : "") + " LIMIT 1;";
    int step = 0;
    CSQLStatement* kept = RunKept(text.c_str(), values, &step);
    // Done without a row is a clean miss. It is kept apart from errors because FindUser goes on to
    // its next attempt only after kUsersNotFound.
    if (step == kSqlDone)
        return kUsersNotFound;
    if (step != kSqlRow || !kept)
        return kUsersDatabaseError;
    CUserRecord* record = TakeRecord(user);
    record->LoadFromRow(*kept);
    // A statement left on its row would keep SQLite's read transaction open.
    kept->RowReset();
    *user = record;
    return kUsersOk;
}

int CUserDatabase::FindUserByName(const std::string& name, CUser** user, bool activeOnly)
{
    std::string value;
    std::string condition = NameMatch("tabUsers.szUName", name.c_str(), 1, &value);
    return LoadUser(condition, {value}, user, activeOnly);
}

// Tries the text in three ways, each only when the one before found nobody: as a user name, as a
// main address, and as the part before the @ alone. A database error ends the search at once.
int CUserDatabase::FindUser(const char* text, CUser** user, int activeOnly)
{
    if (!text || !*text)
        return kUsersBadArgument;
    std::string given(text);
    std::string login = given;
    // Turns a domain login into name@domain: \\CORP\bob loses its two leading backslashes, splits
    // at the next one and becomes bob@CORP, and corp/bob becomes bob@corp. A slash counts only
    // when there is no backslash.
    if (login.compare(0, 2, "\\\\") == 0)
        login.erase(0, 2);
    size_t separator = login.find('\\');
    if (separator == std::string::npos)
        separator = login.find('/');
    if (separator != std::string::npos)
        login = login.substr(separator + 1) + "@" + login.substr(0, separator);

    int result = FindUserByName(login, user, activeOnly != 0);
    // Uses the text as given, not the rearranged login, and finds active users only, whatever
    // activeOnly says.
    if (result == kUsersNotFound && IsValidAddressText(given, false))
        result = FindUserByEmail(given.c_str(), user, true);
    if (result == kUsersNotFound) {
        // The last attempt drops the domain: when no user is named bob@corp, the user bob is
        // taken.
        const CMailAddress address(login);
        if (address.HasDomain())
            result = FindUserByName(std::string(address.LocalPart()), user, activeOnly != 0);
    }
    return result;
}

// Matches only the main address, the one kUserFrom joins; aliases are found by FindUserByPattern.
// The address is lower-cased because GetEmailAddressId stores it that way.
int CUserDatabase::FindUserByEmail(const char* address, CUser** user, bool activeOnly)
{
    return LoadUser("tabEA.szEAEmail=?1", {LowerAddress(address)}, user, activeOnly);
}

int CUserDatabase::FindUserById(int64_t id, CUser** user, bool activeOnly)
{
    return LoadUser("tabUsers.uidU=?1", {std::to_string(id)}, user, activeOnly);
}

// Finds a user through the rows of tabUAlias, whose nAFlag is 1 for the main address, 2 for an
// alias and 4 for a spam alias. IWILD is called on the candidate addresses one by one, so this
// costs more than an exact lookup.
int CUserDatabase::FindUserByPattern(const char* address, CUser** user, bool activeOnly, bool withSpamAliases,
                                     int32_t flagMask)
{
    std::string condition = "tabUsers.uidU IN (SELECT tabUAlias.idUAUser FROM tabUAlias JOIN tabEA AS tabAEA ON "
                            "tabAEA.uidEA=tabUAlias.idUAEMail WHERE tabUAlias.nAFlag IN (1,2";
    condition += withSpamAliases ? ",4)" : ")";
    condition += " AND IWILD(tabAEA.szEAEmail,?1)=1)";
    // One common bit is enough: a mask of 6 accepts a user with bit 2 or bit 4. A mask of 0 or
    // less adds no test.
    if (flagMask > 0)
        condition += " AND (tabUsers.nUFlags&" + std::to_string(flagMask) + ")<>0";
    return LoadUser(condition, {LowerAddress(address)}, user, activeOnly);
}

// Passes its own record in, so that TakeRecord reuses it and user still points at the object the
// unique_ptr owns. Null stands for a miss and for an error alike.
std::unique_ptr<CUserRecord> CUserDatabase::FindRecord(const char* name, bool activeOnly)
{
    auto record = std::make_unique<CUserRecord>(this);
    CUser* user = record.get();
    if (FindUser(name, &user, activeOnly ? 1 : 0) != kFound)
        return nullptr;
    return record;
}

std::unique_ptr<CUserRecord> CUserDatabase::FindRecordByPattern(const char* address, bool activeOnly,
                                                                bool withSpamAliases, int32_t flagMask)
{
    auto record = std::make_unique<CUserRecord>(this);
    CUser* user = record.get();
    if (FindUserByPattern(address, &user, activeOnly, withSpamAliases, flagMask) != kFound)
        return nullptr;
    return record;
}

// Sees active users only. id may be null when the caller just wants to know whether the name
// exists.
int CUserDatabase::GetUserId(const char* name, int64_t* id)
{
    if (!name || !*name)
        return kUsersBadArgument;
    std::string value;
    std::string text = "SELECT uidU FROM tabUsers WHERE " + NameMatch("szUName", name, 1, &value) +
                       " AND (nUFlags&1)<>0 LIMIT 1;";
    int step = 0;
    CSQLStatement* query = RunKept(text.c_str(), {value}, &step);
    if (step == kSqlDone)
        return kUsersNotFound;
    if (step != kSqlRow || !query)
        return kUsersDatabaseError;
    if (id)
        *id = query->GetInt64(0);
    query->RowReset();
    return kUsersOk;
}

// Enables the user and saves it. A record without an id takes over the id of an active user of the
// same name, so SaveUser updates that row instead of adding a second one. A disabled user of that
// name is not found here.
int CUserDatabase::AddUser(CUserRecord* user, bool commit)
{
    if (!user)
        return 0;
    user->Enable();
    int64_t existing = 0;
    if (user->userId == 0 && GetUserId(user->GetName(), &existing) == kUsersOk) {
        user->userId = existing;
        user->SetModified(true);
    }
    return SaveUser(user, commit, true);
}

// Writes what changed: the settings row first, then the user's row, its main address, and last the
// aliases and sender lists. touch forces the user's row to be written and stamps nUMod. Returns 1
// when a settings or user row was written and neither failed, so 0 can also mean that nothing
// needed writing.
int CUserDatabase::SaveUser(CUserRecord* user, bool commit, bool touch)
{
    if (!user || !db_ || !db_->IsOpen())
        return 0;
    Lock();
    // The setting is mirrored in the nUExtAcc column. Without loaded settings there is nothing to
    // compare, and the column's value stays.
    if (user->settingsLoaded) {
        int32_t external = user->GetSettingBool("p3denable") ? 1 : 0;
        if (external != user->externalAccounts) {
            user->externalAccounts = external;
            user->SetModified(true);
        }
    }
    bool wrote = false;
    bool failed = false;
    // Comes before the user's row, which refers to the settings by id. A new user gets a settings
    // row even when no setting was changed.
    if (user->userId == 0 || user->settingsChanged) {
        std::string text = user->JoinExtraSettings();
        int step = 0;
        if (user->settingsId > 0) {
            RunKept("UPDATE tabFields SET acBlob=CAST(?1 AS BLOB) WHERE uidF=?2;",
                    {text, std::to_string(user->settingsId)}, &step);
        } else {
            RunKept("INSERT INTO tabFields (acBlob) VALUES (CAST(?1 AS BLOB));", {text}, &step);
            if (step == kSqlDone) {
                // The rowid has to be read before the next insert replaces it. The new id must
                // also reach idUFields, hence the modified mark.
                user->settingsId = db_->LastInsertRowid();
                user->SetModified(true);
            }
        }
        // Stays set after a failure, so the next save tries the settings again.
        if (step == kSqlDone)
            user->settingsChanged = false;
        (step == kSqlDone ? wrote : failed) = true;
    }
    if (user->IsModified() || touch) {
        int64_t emailId = 0;
        std::string primary = LowerAddress(user->email.c_str());
        if (!GetEmailAddressId(primary.c_str(), &emailId))
            emailId = 0;
        // The order is that of the markers: GetName() is ?1 and the user's id, last, is ?16. A new
        // column needs its place here and in both statements below.
        std::vector<std::string> values = {
            user->GetName(),
            user->GetPassword(),
            user->display,
            std::to_string(user->ip),
            std::to_string(user->loginTime),
            std::to_string(user->flags),
            std::to_string(user->spamCount),
            std::to_string(user->spamNew),
            std::to_string(user->spamDate),
            std::to_string(user->spamAlerts),
            std::to_string(user->mailboxQuota),
            std::to_string(user->externalAccounts),
            std::to_string(NowSeconds()),
            std::to_string(emailId),
            std::to_string(user->settingsId),
            std::to_string(user->userId),
        };
        // Ids of 0 stand for "none", which the foreign keys see as NULL.
        std::string text;
        if (user->userId > 0) {
            text = "UPDATE tabUsers SET szUName=?1,szUPass=?2,szUDisp=?3,nUIP=?4,nULastlogin=?5,"
                   "nUFlags=?6,nUSpamcount=?7,nUSpamnew=?8,nUSpamDate=?9,nUSpamAlert=?10,"
                   "nUMBoxQuota=?11,nUExtAcc=?12,";
            // Without touch the text has no ?13, but the value is still bound: SQLite accepts any
            // index up to the highest marker, here ?16.
            text += touch ? "nUMod=?13," : "";
            // NULLIF compares with the text '0', which works because RunKept binds text; an
            // integer 0 would not equal it.
            text += "idUEA=NULLIF(?14,'0'),idUFields=NULLIF(?15,'0') WHERE uidU=?16;";
        } else {
            text = "INSERT INTO tabUsers (szUName,szUPass,szUDisp,nUIP,nULastlogin,nUFlags,nUSpamcount,nUSpamnew,"
                   "nUSpamDate,nUSpamAlert,nUMBoxQuota,nUExtAcc,nUMod,idUEA,idUFields) VALUES (?1,?2,?3,"
                   "?4,?5,?6,?7,?8,?9,?10,?11,?12,";
            text += touch ? "?13" : "0";
            text += ",NULLIF(?14,'0'),NULLIF(?15,'0'));";
        }
        // The INSERT ends at ?15, and binding a sixteenth value would fail as out of range.
        if (user->userId == 0)
            values.pop_back();
        int step = 0;
        RunKept(text.c_str(), values, &step);
        if (step == kSqlDone) {
            if (user->userId > 0) {
                // Replaced rather than updated: only inserts and deletes
                // keep the addresses' reference counts. The user's rows are
                // found by its index, the flag only filters them.
                std::vector<std::string> pair = {std::to_string(emailId), std::to_string(user->userId)};
                // IS NOT also matches rows whose address is NULL, which <> would pass over.
                CSQLStatement* removed =
                    RunKept("DELETE FROM tabUAlias WHERE idUAUser=?2 AND +nAFlag=1 AND idUAEMail IS NOT ?1;", pair,
                            &step);
                // An unchanged address deletes nothing and so inserts nothing. After a change from
                // address 7 to 9, the row for 7 goes and one for 9 comes.
                if (removed && removed->GetChanges() > 0 && emailId > 0)
                    RunKept("INSERT INTO tabUAlias (idUAUser,idUAEMail,nAFlag) VALUES (?2,?1,1);", pair, &step);
            } else {
                // Read before the alias insert below, which sets a rowid of its own.
                user->userId = db_->LastInsertRowid();
                if (emailId > 0)
                    RunKept("INSERT INTO tabUAlias (idUAUser,idUAEMail,nAFlag) VALUES (?1,?2,1);",
                            {std::to_string(user->userId), std::to_string(emailId)}, &step);
            }
            user->SetModified(false);
            wrote = true;
        } else {
            failed = true;
        }
    }
    // These follow the user's row because a new user has its id only from that insert on, and
    // AddAlias refuses an id of 0.
    user->SaveAliases();
    user->SaveSpamAliases();
    user->SaveSenderList(1);
    user->SaveSenderList(2);
    if (commit)
        Unlock();
    else
        WriteDeferred();
    return wrote && !failed ? 1 : 0;
}

// Clears the active bit and keeps the row with all its data. An UPDATE that matches no row also
// ends in kSqlDone, so 1 means that the statement ran, not that the user exists.
int CUserDatabase::DisableUserById(int64_t id, bool commit)
{
    Lock();
    CSQLStatement write;
    int ok = Run(write, "UPDATE tabUsers SET nUFlags=nUFlags&~1 WHERE uidU=?1;", {std::to_string(id)}) == kSqlDone;
    if (commit)
        Unlock();
    else
        WriteDeferred();
    return ok ? 1 : 0;
}

int CUserDatabase::DisableUserByName(const char* name, bool commit)
{
    if (!name || !*name)
        return 0;
    Lock();
    CSQLStatement write;
    std::string value;
    std::string text = "UPDATE tabUsers SET nUFlags=nUFlags&~1 WHERE " + NameMatch("szUName", name, 1, &value) + ";";
    int ok = Run(write, text.c_str(), {value}) == kSqlDone;
    if (commit)
        Unlock();
    else
        WriteDeferred();
    return ok ? 1 : 0;
}

// Clears the bit in the record as well; otherwise a later SaveUser, which writes all the flags,
// would enable the user again.
int CUserDatabase::DisableUser(CUserRecord* user, bool commit)
{
    if (!user || user->userId <= 0)
        return 0;
    int result = DisableUserById(user->userId, commit);
    if (result == 1)
        user->flags &= ~kUserActive;
    return result;
}

// Disables the active users in names, or all of them when names is null, except those in keep,
// which wins over names. An empty names list chooses nobody. Names are compared lower-cased on
// both sides, so "Admin" in keep protects "admin".
int CUserDatabase::DisableUsersByName(const std::vector<std::string>* names, const std::vector<std::string>* keep,
                                      int32_t* count, bool commit)
{
    if (count)
        *count = 0;
    auto folded = [](const std::vector<std::string>* list) {
        std::unordered_set<std::string> set;
        if (list) {
            for (const std::string& name : *list)
                set.insert(LowerUtf8(name));
        }
        return set;
    };
    std::unordered_set<std::string> chosen = folded(names), kept = folded(keep);
    CSQLStatement query;
    int step = Run(query, "SELECT uidU,szUName FROM tabUsers WHERE (nUFlags&1)<>0;", {});
    if (step != kSqlRow && step != kSqlDone)
        return 0;
    // The ids are collected before the first write, so the table is not changed while the query
    // still walks it.
    std::vector<int64_t> ids;
    for (; step == kSqlRow; step = query.Next()) {
        std::string name = LowerUtf8(query.GetText(1) ? query.GetText(1) : "");
        if ((!names || chosen.count(name)) && !kept.count(name))
            ids.push_back(query.GetInt64(0));
    }
    // An error halfway through the reading ends here, before any user was disabled.
    if (step != kSqlDone)
        return 0;
    Lock();
    int ok = 1;
    for (int64_t id : ids) {
        CSQLStatement write;
        // The first failure ends the loop, but the users disabled before it stay in the batch;
        // count tells how many.
        if (Run(write, "UPDATE tabUsers SET nUFlags=nUFlags&~1 WHERE uidU=?1;", {std::to_string(id)}) != kSqlDone) {
            ok = 0;
            break;
        }
        if (count)
            ++*count;
    }
    if (commit)
        Unlock();
    else
        WriteDeferred();
    return ok;
}

int CUserDatabase::AddUserAndFree(CUser** user, bool commit)
{
    if (!user)
        return 0;
    // As in TakeRecord: the interface hands in any CUser.
    int result = AddUser(dynamic_cast<CUserRecord*>(*user), commit);
    // The record is freed whether or not the save succeeded, so the caller must not use it
    // afterwards.
    DeleteRecord(user);
    return result;
}

// Appends to out rather than replacing it, and adds nothing for kUsersOk. Codes without a case of
// their own read as an incorrect password.
void CUserDatabase::AuthErrorText(int code, int directoryResult, const char* errorText, std::string* out)
{
    if (!out)
        return;
    std::string detail = errorText ? errorText : "";
    switch (code) {
    case kUsersOk:
        break;
    case kUsersBadArgument:
        *out += detail.empty() ? "unknown error" : "Error (" + detail + ")";
        break;
    case kUsersNotFound:
        *out += "user not found";
        break;
    case kUsersDirectoryAdminRefused:
        *out += "incorrect Active Directory admin details specified, cannot query";
        break;
    case kUsersDirectoryError: {
        // The longest text, 0x and eight digits with the closing null, takes 11 of the 16 bytes.
        // The cast prints a negative code as its bit pattern, -1 as 0xffffffff.
        char code[16];
        std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(directoryResult));
        *out += std::string("Active Directory error (") + code + " - " + detail + ")";
        break;
    }
    case kUsersDatabaseError:
        *out += "database error";
        break;
    case kUsersLdapError:
        *out += "LDAP error (" + detail + ")";
        break;
    default:
        *out += "incorrect password";
        break;
    }
}

// Looks the name up among active users and has the record checked. found starts as null, so
// TakeRecord creates the record, and the DeleteRecord at the end frees it on every path.
int CUserDatabase::Authenticate(const char* name, const char* password, CBinStr* text, int* code)
{
    CUser* found = nullptr;
    int result = FindUser(name, &found, 1);
    std::string errorText;
    if (result == kUsersOk)
        result = AuthenticateRecord(static_cast<CUserRecord*>(found), password, &errorText, code);
    else if (result == kUsersNotFound)
        CheckStoredPassword("", password);
    // The directory's message is handed out only when there is one; otherwise text stays as it
    // was.
    if (text && !errorText.empty())
        text->AppendSz(errorText.c_str());
    DeleteRecord(&found);
    return result;
}

// Chooses who checks the password: Active Directory, LDAP or the stored text. Active Directory is
// tested first, so it decides for a user with both flags.
int CUserDatabase::AuthenticateRecord(CUserRecord* user, const char* password, std::string* errorText,
                                      int* directoryResult)
{
    if (!user)
        return kUsersNotFound;
    // Directory users are checked by their directory at every login;
    // whatever text the row holds is never a password for them.
    if (user->flags & kUserActiveDirectory)
        return directories_.LoginAD(user, password, errorText, directoryResult);
    if (user->flags & kUserLdap) {
        // LoginLDAP is not given this pointer, so it is cleared here, lest the caller read an old
        // value.
        if (directoryResult)
            *directoryResult = 0;
        return directories_.LoginLDAP(user, password, errorText);
    }
    return CheckStoredPassword(user->GetName(), password);
}

int CUserDatabase::CheckStoredPassword(const char* name, const char* password)
{
    CSQLStatement query;
    int step = Run(query, "SELECT uidU,szUPass,nUFlags FROM tabUsers WHERE szUName=?1 AND (nUFlags&1)<>0 LIMIT 1;",
                   {name});
    if (step != kSqlRow && step != kSqlDone)
        return kUsersDatabaseError;
    // Without a row the password is compared with a stand-in all the same.
    const char* stored = step == kSqlRow ? query.GetText(1) : nullptr;
    const std::string held = stored ? stored : std::string(kStandInPassword);
    const size_t length = password ? std::strlen(password) : 0;
    // The length test comes first, so CRYPTO_memcmp never reads past the shorter text. Its time
    // does not depend on where the bytes differ.
    const bool equal = password && length == held.size() && CRYPTO_memcmp(held.data(), password, length) == 0;
    const bool same = stored ? equal : !password;
    if (!same)
        return kUsersWrongPassword;
    return step == kSqlRow && (query.GetInt(2) & kUserActive) ? kUsersOk : kUsersNotFound;
}

// Returns the id of the domain's row and adds the row when there is none. The match is exact;
// GetEmailAddressId passes the domain of an address already lower-cased.
bool CUserDatabase::GetDomainId(const char* domain, int64_t* id)
{
    if (!domain || !*domain)
        return false;
    int step = 0;
    CSQLStatement* query = RunKept("SELECT uidDom FROM tabDom WHERE szDom=?1 LIMIT 1;", {domain}, &step);
    if (step == kSqlRow && query) {
        *id = query->GetInt64(0);
        query->RowReset();
        return true;
    }
    // Only a clean miss leads to the insert; after an error it is unknown whether the row exists.
    if (step != kSqlDone)
        return false;
    RunKept("INSERT INTO tabDom (szDom) VALUES (?1);", {domain}, &step);
    if (step != kSqlDone)
        return false;
    *id = db_->LastInsertRowid();
    return true;
}

// Returns the id of the address and adds a row when there is none. Finding one writes too, since
// it stamps nEALastUsed, so even a plain lookup needs a writable database.
bool CUserDatabase::GetEmailAddressId(const char* address, int64_t* id)
{
    std::string lower = LowerAddress(address);
    // Users without an address share one row under this name, so the id is still a real one.
    if (lower.empty())
        lower = "<none>";
    std::string now = std::to_string(NowSeconds());
    int step = 0;
    CSQLStatement* query = RunKept("SELECT uidEA FROM tabEA WHERE szEAEmail=?1 LIMIT 1;", {lower}, &step);
    if (step == kSqlRow) {
        // The id is read before RowReset, after which the row's columns are gone.
        int64_t found = query->GetInt64(0);
        query->RowReset();
        RunKeptNumbers("UPDATE tabEA SET nEALastUsed=?1 WHERE uidEA=?2;", {NowSeconds(), found}, &step);
        *id = found;
        return true;
    }
    int64_t domainId = 0;
    const std::string domain(AddressDomainText(lower));
    // An address whose domain cannot be stored is still added, with a NULL domain, because NULLIF
    // turns the 0 into NULL.
    if (!domain.empty() && !GetDomainId(domain.c_str(), &domainId))
        domainId = 0;
    RunKept("INSERT INTO tabEA (szEAEmail,nEARefs,idDom,nEALastUsed) VALUES (?1,0,NULLIF(?2,'0'),?3);",
            {lower, std::to_string(domainId), now}, &step);
    if (step != kSqlDone)
        return false;
    *id = db_->LastInsertRowid();
    return true;
}

// Lists the addresses of one user, or of all users when userId is 0, each address once. As in
// ReadTextList, finding none returns kUsersBadArgument.
int CUserDatabase::GetUserAddresses(int64_t userId, std::vector<std::string>* list, bool activeOnly, bool aliases,
                                    bool spamAliases)
{
    // Spam aliases alone give 4; every other choice includes the main address: 1 for neither, 1,2
    // for aliases and 1,2,4 for both.
    std::string flags = spamAliases && !aliases ? "4" : std::string("1") + (aliases ? ",2" : "") + (spamAliases ? ",4" : "");
    std::string text = "SELECT DISTINCT tabEA.szEAEmail FROM tabUAlias JOIN tabEA ON tabEA.uidEA=tabUAlias.idUAEMail "
                       "JOIN tabUsers ON tabUsers.uidU=tabUAlias.idUAUser WHERE tabUAlias.nAFlag IN (" + flags + ")";
    if (userId != 0)
        text += " AND tabUAlias.idUAUser=?1";
    if (activeOnly)
        text += " AND (tabUsers.nUFlags&1)<>0";
    text += ";";
    std::vector<std::string> values;
    // Bound only when the text holds ?1, since a value without a marker makes the bind fail.
    if (userId != 0)
        values.push_back(std::to_string(userId));
    return ReadTextList(text.c_str(), values, list);
}

// Collects the first column of all rows. The list is cleared only once there is a first row, so
// after an empty result it still holds its old content.
int CUserDatabase::ReadTextList(const char* text, const std::vector<std::string>& values,
                                std::vector<std::string>* list)
{
    int step = 0;
    CSQLStatement* query = RunKept(text, values, &step);
    if (step != kSqlRow || !query)
        return kUsersBadArgument;
    list->clear();
    for (; step == kSqlRow; step = query->Next())
        list->push_back(query->GetText(0) ? query->GetText(0) : "");
    query->RowReset();
    return kUsersOk;
}

// Adds the address with flag 4 for spam or 2 otherwise. The write joins the batch and is not
// committed here; that is left to a later Unlock or WriteDeferred.
int CUserDatabase::AddAlias(int64_t userId, const char* address, bool spam)
{
    int64_t emailId = 0;
    if (userId <= 0)
        return kUsersBadArgument;
    Lock();
    if (!GetEmailAddressId(address, &emailId))
        return kUsersBadArgument;
    int step = 0;
    RunKept("INSERT INTO tabUAlias (idUAUser,idUAEMail,nAFlag) VALUES (?1,?2,?3);",
            {std::to_string(userId), std::to_string(emailId), spam ? "4" : "2"}, &step);
    return step == kSqlDone ? kUsersOk : kUsersBadArgument;
}

int CUserDatabase::DeleteAliases(int64_t userId, bool aliases, bool spamAliases)
{
    // Flag 1 is in none of the choices, so the main address survives.
    std::string flags = aliases && spamAliases ? "2,4" : aliases ? "2" : "4";
    Lock();
    // The user's rows are found by its index; the flag (shared by most rows)
    // only filters them.
    std::string text = "DELETE FROM tabUAlias WHERE idUAUser=?1 AND +nAFlag IN (" + flags + ");";
    int step = 0;
    RunKept(text.c_str(), {std::to_string(userId)}, &step);
    return step == kSqlDone ? kUsersOk : kUsersBadArgument;
}

// The cast undoes the one made when SaveUser stores the text as a blob. A missing row and a failed
// query both give kUsersDatabaseError.
int CUserDatabase::ReadSettingsText(int64_t settingsId, std::string* text)
{
    if (settingsId <= 0)
        return kUsersDatabaseError;
    CSQLStatement query;
    if (Run(query, "SELECT CAST(acBlob AS TEXT) FROM tabFields WHERE uidF=?1;", {std::to_string(settingsId)}) !=
        kSqlRow)
        return kUsersDatabaseError;
    *text = query.GetText(0) ? query.GetText(0) : "";
    return kUsersOk;
}

// Splits the settings text into lines at newlines outside double quotes, so a quoted value may
// span several lines and stay one entry. The quotes are kept and empty lines dropped. A doubled
// quote flips the state twice and so changes nothing.
int CUserDatabase::ReadSettings(int64_t settingsId, std::vector<std::string>* lines)
{
    std::string text;
    if (ReadSettingsText(settingsId, &text) != kUsersOk)
        return kUsersDatabaseError;
    lines->clear();
    std::string line;
    bool quoted = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == '\n' && !quoted) {
            if (!line.empty())
                lines->push_back(line);
            line.clear();
            continue;
        }
        line += c;
    }
    // The last line need not end in a newline.
    if (!line.empty())
        lines->push_back(line);
    return kUsersOk;
}

// Leaves the batch open for later writes to join. Only the first deferred write sets the time, so
// a steady flow of writes cannot put the commit off for ever.
int CUserDatabase::WriteDeferred()
{
    if (pendingSince_ == 0)
        pendingSince_ = clock_();
    CommitPendingWrites();
    return kUsersOk;
}

// Commits once the oldest deferred write has waited long enough, and returns true only then. No
// timer runs here: without further calls the batch stays open until Unlock or the destructor. A
// pendingSince_ of 0 means that nothing is waiting.
bool CUserDatabase::CommitPendingWrites()
{
    if (pendingSince_ == 0 || clock_() - pendingSince_ < kCommitWaitSeconds)
        return false;
    Unlock();
    return true;
}

int CUserDatabase::GetSenderList(int64_t userId, int32_t kind, std::vector<std::string>* list)
{
    std::string text = "SELECT DISTINCT tabEA.szEAEmail FROM tabUEA JOIN tabEA ON tabEA.uidEA=tabUEA.idUEAEMail "
                       "WHERE tabUEA.nUEAFlag=?1";
    // The kind comes first because it is always bound; the user, as ?2, is left out when userId is
    // 0.
    std::vector<std::string> values = {std::to_string(kind)};
    if (userId != 0) {
        text += " AND tabUEA.idUEAUser=?2";
        values.push_back(std::to_string(userId));
    }
    text += ";";
    return ReadTextList(text.c_str(), values, list);
}

// Removes the whole list of that kind; like AddAlias, it leaves the commit to the caller.
int CUserDatabase::DeleteSenderList(int64_t userId, int32_t kind)
{
    Lock();
    CSQLStatement write;
    return Run(write, "DELETE FROM tabUEA WHERE idUEAUser=?1 AND nUEAFlag=?2;",
               {std::to_string(userId), std::to_string(kind)}) == kSqlDone
               ? kUsersOk
               : kUsersBadArgument;
}

// Brings a sender list from stored to wanted by writing only the difference. A null stored is read
// from the database; a null wanted removes all of stored.
int CUserDatabase::SetSenderList(int64_t userId, int32_t kind, const std::vector<std::string>* stored,
                                 const std::vector<std::string>* wanted)
{
    if (userId <= 0 || (!stored && !wanted))
        return kUsersBadArgument;
    std::vector<std::string> old;
    if (stored)
        old = *stored;
    else if (wanted->empty())
        return kUsersBadArgument;
    else
        GetSenderList(userId, kind, &old);
    std::vector<std::string> added = wanted ? *wanted : std::vector<std::string>();
    // Strikes entries found in both lists: with a and b stored and b and c wanted, b drops out of
    // both, a is left to delete and c to add. The comparison is exact, so another spelling counts
    // as another entry.
    for (auto entry = old.begin(); entry != old.end();) {
        auto same = std::find(added.begin(), added.end(), *entry);
        if (same == added.end()) {
            ++entry;
            continue;
        }
        added.erase(same);
        entry = old.erase(entry);
    }
    // Stays this way until a statement succeeds, so two equal lists also return kUsersBadArgument.
    int result = kUsersBadArgument;
    Lock();
    std::string user = std::to_string(userId), list = std::to_string(kind);
    // Deletes 100 addresses at a time to bound the number of markers in one statement: 250
    // addresses take rounds of 100, 100 and 50.
    for (size_t start = 0; start < old.size(); start += 100) {
        size_t end = std::min(old.size(), start + 100);
        std::string text = "DELETE FROM tabUEA WHERE idUEAEMail IN (SELECT uidEA FROM tabEA WHERE szEAEmail IN (";
        std::vector<std::string> values = {user, list};
        for (size_t i = start; i < end; i++) {
            // values already holds the user and the kind, so the first address gets ?3. The marker
            // is numbered before its value is pushed, which keeps the two in step.
            text += (i == start ? "?" : ",?") + std::to_string(values.size() + 1);
            values.push_back(LowerAddress(old[i].c_str()));
        }
        text += ")) AND idUEAUser=?1 AND nUEAFlag=?2;";
        CSQLStatement write;
        if (Run(write, text.c_str(), values) == kSqlDone)
            result = kUsersOk;
    }
    std::string now = std::to_string(NowSeconds());
    for (const std::string& address : added) {
        int64_t emailId = 0;
        // An address that cannot be stored is skipped, and the rest are still added.
        if (!GetEmailAddressId(address.c_str(), &emailId))
            continue;
        CSQLStatement write;
        // OR IGNORE passes over a row that breaks a uniqueness rule and still ends in kSqlDone, so
        // an entry already there is no failure.
        if (Run(write, "INSERT OR IGNORE INTO tabUEA (idUEAUser,idUEAEMail,nUEAFlag,nUEALastUsed) VALUES (?1,?2,?3,?4);",
                {user, std::to_string(emailId), list, now}) == kSqlDone)
            result = kUsersOk;
    }
    return result;
}
