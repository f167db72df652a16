/*
 * Copies users from a legacy store into the SQL tables of the user database. MigrateLegacyStore
 * walks the store and hands each entry to MigrateLegacyUser, which writes the settings row, then
 * the user row, then the alias and white list rows. That order is needed because each step uses a
 * row id made earlier. Once the address lookup or one of the first two inserts fails, the later
 * inserts for that entry are skipped.
 */
#include "users/legacy/legacy_migration.h"

#include "storage/sql_result.h"
#include "storage/sql_statement.h"
#include "users/legacy/legacy_user_store.h"
#include "users/mailfolder/mailfolder_result.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/users_result.h"

#include <arpa/inet.h>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Runs text with the values bound as ?1, ?2 ...: true when it completed.
bool RunInsert(CSQLDatabase* sql, const char* text, const std::vector<std::string>& values)
{
    // Values are bound, not pasted into the text, so quotes in names or settings need no escaping.
    CSQLStatement statement(text);
    if (statement.Prepare(sql, 0) != 0)
        return false;
    for (size_t i = 0; i < values.size(); ++i)
        if (statement.BindText(static_cast<int>(i + 1), values[i].c_str()) != 0)
            return false;
    return statement.Execute(sql, 0) == kSqlDone;
}

int32_t LegacyUserFlags(const CUserEntry& entry)
{
    // Every migrated user starts as active; the other flags are added from the entry. spamreview
    // counts only when it reads "User", in any case.
    int32_t flags = kUserActive;
    if (entry.GetValueBool("fwd"))
        flags |= kUserForward;
    if (entry.GetValueBool("fwddeliver"))
        flags |= kUserForwardDeliver;
    const char* review = entry.GetValue("spamreview");
    if (review && *review && strcasecmp(review, "User") == 0)
        flags |= kUserReviewsSpam;
    return flags;
}

std::string ValueOr(const CUserEntry& entry, const char* name)
{
    const char* value = entry.GetValue(name);
    return value ? value : "";
}

}  // namespace

bool MigrateLegacyUser(CUserDatabase& db, const CUserEntry& entry, bool commit)
{
    CSQLDatabase* sql = db.Database();
    db.Lock();
    std::string primary = ValueOr(entry, "e");
    int64_t primaryId = 0;
    bool migrated = sql && db.GetEmailAddressId(primary.empty() ? "<none>" : primary.c_str(), &primaryId) &&
                    primaryId > 0;

    if (migrated) {
        std::string settings;
        for (size_t i = 0; i < entry.LineCount(); ++i) {
            const std::string& line = entry.Line(i);
            size_t equals = line.find('=');
            // Only "name=value" lines with a name that is not reserved go into the settings blob,
            // one per line: "x" and "=x" are dropped.
            if (equals == std::string::npos || equals == 0 || CUserRecord::IsReservedSetting(line.c_str()))
                continue;
            settings += line + "\n";
        }
        migrated = RunInsert(sql, "INSERT INTO tabFields (acBlob) VALUES (CAST(?1 AS BLOB));", {settings});
    }
    // Taken once, so the user's nUMod and the nUEALastUsed of the white list rows agree.
    const std::string now = std::to_string(time(nullptr));
    int64_t userId = 0;
    if (migrated) {
        const char* ip = entry.GetValue("ip");
        // inet_addr keeps network byte order and answers 0xFFFFFFFF for text it cannot read, so a
        // missing and an unreadable ip are stored alike, as 4294967295.
        uint32_t address = ip ? static_cast<uint32_t>(inet_addr(ip)) : 0xFFFFFFFFu;
        // The value list is built before this insert runs, so LastInsertRowid still gives the
        // tabFields row for idUFields. No other insert may come between the two.
        migrated = RunInsert(sql,
                             "INSERT INTO tabUsers (szUName,idUEA,szUPass,szUDisp,nUIP,nUFlags,idUFields,nULastlogin,"
                             "nUMod,nUSpamcount,nUSpamnew,nUSpamDate,nUSpamAlert,nUMBoxQuota) VALUES "
                             "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14);",
                             {ValueOr(entry, "u"), std::to_string(primaryId), ValueOr(entry, "p"), ValueOr(entry, "d"),
                              std::to_string(address), std::to_string(LegacyUserFlags(entry)),
                              std::to_string(sql->LastInsertRowid()), std::to_string(entry.GetValueLong("logintime")),
                              now, std::to_string(entry.spamCount), std::to_string(entry.newSpamCount),
                              std::to_string(entry.spamDate), std::to_string(entry.spamAlertCount),
                              std::to_string(entry.GetValueLong("mboxquota"))});
        // Now the same call gives the new user's id; it must be read before the alias inserts
        // change it.
        userId = migrated ? sql->LastInsertRowid() : 0;
    }
    if (migrated) {
        const std::string user = std::to_string(userId);
        const char* aliasRow = "INSERT INTO tabUAlias (idUAUser,idUAEMail,nAFlag) VALUES (?1,?2,?3);";
        // nAFlag tells the kinds of address apart: 1 for the primary one, 2 for aliases, 4 for
        // spam aliases.
        RunInsert(sql, aliasRow, {user, std::to_string(primaryId), "1"});
        auto addRows = [&](const std::vector<std::string>& addresses, const char* flag) {
            for (const std::string& address : addresses) {
                int64_t id = 0;
                // An address that gets no id is passed over, and the rest of the list goes on.
                if (db.GetEmailAddressId(address.c_str(), &id) && id > 0)
                    RunInsert(sql, aliasRow, {user, std::to_string(id), flag});
            }
        };
        addRows(entry.GetAliases(), "2");
        addRows(entry.GetSpamAliases(), "4");
        for (const std::string& address : entry.GetWhiteList()) {
            int64_t id = 0;
            if (db.GetEmailAddressId(address.c_str(), &id) && id > 0)
                RunInsert(sql, "INSERT INTO tabUEA (idUEAUser,idUEAEMail,nUEAFlag,nUEALastUsed) VALUES (?1,?2,1,?3);",
                          {user, std::to_string(id), now});
        }
    }
    if (commit)
        db.Unlock();
    return true;
}

int32_t MigrateLegacyStore(CUserDatabase& db, const char* folder, const char* name)
{
    CUserStore store;
    // A store that cannot be opened counts as empty, and the database is not locked for it.
    if (store.Open(folder, name, false) != kFolderOk)
        return 0;
    int32_t count = 0;
    db.Lock();
    for (std::unique_ptr<CUserEntry> entry = store.GetFirstEntry(); entry; entry = store.GetNextEntry()) {
        MigrateLegacyUser(db, *entry, false);
        ++count;
    }
    db.Unlock();
    return count;
}
