// The user database's cursors over user rows and the address pattern
// lookup.
#include "storage/sql_result.h"
#include "users/user_database.h"
#include "users/user_query.h"
#include "users/user_record.h"
#include "users/user_text.h"
#include "users/users_result.h"

// Each query here is built as SQL text plus a list of bound values, where the value at index n is
// ?n+1 in the text. The cursor queries hand both to OpenQuery, which replaces the caller's cursor,
// runs the first step and turns its code into a result; LoadRow then steps such a cursor and fills
// a user record, and CloseQuery destroys it. FindAddress needs no cursor: it runs a local
// statement and reads one row.
int CUserDatabase::OpenQuery(const std::string& text, const std::vector<std::string>& values,
                             std::unique_ptr<CUserQuery>* query)
{
    *query = std::make_unique<CUserQuery>(this);
    int step = Run(**query, text.c_str(), values);
    if (step == kSqlRow)
        return kUsersOk;
    return step == kSqlDone ? kUsersNotFound : kUsersBadArgument;
}

int CUserDatabase::QueryUsers(const char* address, std::unique_ptr<CUserQuery>* query, bool activeOnly)
{
    // The alias flag test sits in the join, not in WHERE, so users without such aliases still get
    // a row. WHERE 1 lets each later condition start with AND.
    std::string text = "SELECT " + UserColumns() +
                       ",group_concat(tabAEA.szEAEmail) AS aszAlias FROM tabUsers LEFT JOIN tabEA ON "
                       "tabEA.uidEA=tabUsers.idUEA LEFT JOIN tabUAlias ON tabUAlias.idUAUser=tabUsers.uidU AND "
                       "tabUAlias.nAFlag IN (1,2) LEFT JOIN tabEA AS tabAEA ON tabAEA.uidEA=tabUAlias.idUAEMail WHERE 1";
    std::vector<std::string> values;
    if (activeOnly)
        text += " AND (tabUsers.nUFlags&1)<>0";
    if (address && *address && std::string(address) != "*") {
        values.push_back(LowerAddress(address));
        text += " AND tabEA.szEAEmail=?1";
    }
    text += " GROUP BY tabUsers.uidU ORDER BY tabUsers.szUName COLLATE NOCASE;";
    return OpenQuery(text, values, query);
}

int CUserDatabase::QueryExternalAccountUsers(int64_t since, std::unique_ptr<CUserQuery>* query)
{
    // Unlike QueryUsers, this join has no flag test, so aszAlias also takes in spam aliases.
    std::string text = "SELECT " + UserColumns() +
                       ",group_concat(tabAEA.szEAEmail) AS aszAlias FROM tabUsers LEFT JOIN tabEA ON "
                       "tabEA.uidEA=tabUsers.idUEA LEFT JOIN tabUAlias ON tabUAlias.idUAUser=tabUsers.uidU "
                       "LEFT JOIN tabEA AS tabAEA ON tabAEA.uidEA=tabUAlias.idUAEMail WHERE (tabUsers.nUFlags&1)<>0 "
                       "AND tabUsers.nUExtAcc>0 AND tabUsers.nUMod>?1 GROUP BY tabUsers.uidU ORDER BY "
                       "tabUsers.szUName COLLATE NOCASE;";
    return OpenQuery(text, {std::to_string(since)}, query);
}

int CUserDatabase::QuerySenderLists(int32_t kind, const char* sender, const char* otherSender, const char* recipient,
                                    std::unique_ptr<CUserQuery>* query)
{
    if (!sender || !*sender)
        return kUsersBadArgument;
    // Nothing groups the rows: a user comes back once for each pair of matching alias and matching
    // list entry.
    std::string text = "SELECT tabUsers.szUName,tabEA.szEAEmail AS szEmail,tabWEA.szEAEmail AS ";
    text += kind == 1 ? "szWhite" : "szBlack";
    text += ",tabAEA.szEAEmail AS szAlias FROM tabUsers LEFT JOIN tabEA ON tabEA.uidEA=tabUsers.idUEA "
            "JOIN tabUAlias ON tabUAlias.idUAUser=tabUsers.uidU AND tabUAlias.nAFlag IN (1,2,4) "
            "JOIN tabEA AS tabAEA ON tabAEA.uidEA=tabUAlias.idUAEMail "
            "JOIN tabUEA ON tabUEA.idUEAUser=tabUsers.uidU AND tabUEA.nUEAFlag=?1 "
            "JOIN tabEA AS tabWEA ON tabWEA.uidEA=tabUEA.idUEAEMail WHERE (tabUsers.nUFlags&1)<>0";
    std::vector<std::string> values = {std::to_string(kind), LowerAddress(sender)};
    // Without a recipient the address condition is left out, and every alias of the user
    // qualifies.
    if (recipient && *recipient) {
        values.push_back(LowerAddress(recipient));
        text += " AND IWILD(tabAEA.szEAEmail,?3)=1";
    }
    // The parentheses keep the OR inside the AND chain; without them a match on otherSender alone
    // would let in disabled users and other recipients.
    text += " AND (IWILD(tabWEA.szEAEmail,?2)=1";
    if (otherSender && *otherSender) {
        values.push_back(LowerAddress(otherSender));
        // The marker number depends on what was bound before: ?4 after a recipient, ?3 without
        // one.
        text += " OR IWILD(tabWEA.szEAEmail,?" + std::to_string(values.size()) + ")=1";
    }
    text += ");";
    return OpenQuery(text, values, query);
}

int CUserDatabase::QuerySpamAlertUsers(int64_t before, int32_t maxAlerts, std::unique_ptr<CUserQuery>* query)
{
    // 1025 is 1024 + 1, and comparing with the full mask demands both bits. A spam date of 0 is
    // excluded by name because it would pass as earlier than any positive limit.
    std::string text = UserSelect() +
                       " WHERE tabUsers.nUSpamnew>0 AND tabUsers.nUSpamDate<>0 AND tabUsers.nUSpamDate<?1 AND "
                       "(tabUsers.nUFlags&1025)=1025";
    std::vector<std::string> values = {std::to_string(before)};
    if (maxAlerts != 0) {
        values.push_back(std::to_string(maxAlerts));
        text += " AND tabUsers.nUSpamAlert<?2";
    }
    text += ";";
    return OpenQuery(text, values, query);
}

int CUserDatabase::CloseQuery(std::unique_ptr<CUserQuery>* query)
{
    if (query)
        query->reset();
    return kUsersOk;
}

int CUserDatabase::LoadRow(CUserQuery* query, CUser** user)
{
    if (!query || !user)
        return kUsersBadArgument;
    int step = query->Next();
    if (step == kSqlDone)
        return kUsersNotFound;
    if (step != kSqlRow)
        return kUsersDatabaseError;
    // The record is taken only once a row is there, so after the last row or an error *user stays
    // as it was.
    CUserRecord* record = TakeRecord(user);
    record->LoadFromQuery(*query);
    *user = record;
    return kUsersOk;
}

int CUserDatabase::FindAddress(const char* text, std::string* address, int32_t* flag)
{
    if (!text || !*text || !flag)
        return kUsersBadArgument;
    std::string condition;
    std::vector<std::string> values = {text};
    // This is an exact compare, so a row with flag 3 is not found, while the bit test below would
    // accept it: asking for 1 finds rows with 1 or 3.
    if (*flag == 2) {
        condition = "tabUAlias.nAFlag=2";
    } else if (*flag != 0) {
        values.push_back(std::to_string(*flag));
        condition = "(tabUAlias.nAFlag&?2)<>0";
    } else {
        condition = "tabUAlias.nAFlag IN (1,2,3)";
    }
    // LIMIT 1 without an ORDER BY leaves open which row wins when several patterns match. *flag is
    // both filter and result, so set it again before each call.
    std::string sql = "SELECT tabEA.szEAEmail,tabUAlias.nAFlag FROM tabEA JOIN tabUAlias ON "
                      "tabUAlias.idUAEMail=tabEA.uidEA WHERE " + condition + " AND IWILD(tabEA.szEAEmail,?1)=1 LIMIT 1;";
    CSQLStatement query;
    int step = Run(query, sql.c_str(), values);
    if (step != kSqlRow)
        return step == kSqlDone ? kUsersNotFound : kUsersDatabaseError;
    if (address)
        *address = query.GetText(0) ? query.GetText(0) : "";
    *flag = query.GetInt(1);
    return kUsersOk;
}
