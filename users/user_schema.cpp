/*
 * Describes the user database's tables, columns and triggers as objects and creates them on a
 * connection. The constructor names the tables, ties each column to its table and then fills the
 * triggers, which keep nEARefs in tabEA equal to the number of references to an address. Create
 * hands these descriptions to the database and adds two further indexes. The statements in
 * users/user_routes.cpp write table and column names as plain text, so a name changed here has to
 * be changed there too.
 */
#include "users/user_schema.h"

#include "storage/sql_database.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"

namespace {

// With AUTOINCREMENT SQLite does not hand out the id of a deleted row again, so a leftover id
// cannot come to mean a newer row.
constexpr const char* kKeyAuto = "PRIMARY KEY AUTOINCREMENT";
constexpr const char* kIndexed = "INDEX";

}  // namespace

CUserSchema::CUserSchema()
{
    ea.SetName("tabEA", 0);
    dom.SetName("tabDom", 0);
    users.SetName("tabUsers", 0);
    fields.SetName("tabFields", 0);
    alias.SetName("tabUAlias", 0);
    routes.SetName("tabRouteStats", 0);
    senders.SetName("tabUEA", 0);

    eaId.SetPlain(ea, "uidEA", "INTEGER", kKeyAuto);
    // References are given as pointers to the target table and column, here before domId itself is
    // set up below.
    eaDomain.SetInteger(ea, "idDom", &dom, &domId, kIndexed);
    eaEmail.SetPlain(ea, "szEAEmail", "VARCHAR(45)", kIndexed);
    eaRefs.SetPlain(ea, "nEARefs", "INTEGER", kIndexed);
    eaLastUsed.SetPlain(ea, "nEALastUsed", "INTEGER", kIndexed);

    domId.SetPlain(dom, "uidDom", "INTEGER", kKeyAuto);
    domName.SetPlain(dom, "szDom", "VARCHAR(45)", kIndexed);

    uId.SetPlain(users, "uidU", "INTEGER", kKeyAuto);
    uName.SetPlain(users, "szUName", "VARCHAR(45)", kIndexed);
    uPass.SetPlain(users, "szUPass", "VARCHAR(45)", "");
    uDisp.SetPlain(users, "szUDisp", "VARCHAR(45)", kIndexed);
    uIP.SetPlain(users, "nUIP", "INTEGER", kIndexed);
    uLastLogin.SetPlain(users, "nULastlogin", "INTEGER", kIndexed);
    uEA.SetInteger(users, "idUEA", &ea, &eaId, kIndexed);
    uFlags.SetPlain(users, "nUFlags", "INTEGER", kIndexed);
    uFields.SetInteger(users, "idUFields", &fields, &fId, kIndexed);
    uSpamCount.SetPlain(users, "nUSpamcount", "INTEGER", kIndexed);
    uSpamNew.SetPlain(users, "nUSpamnew", "INTEGER", kIndexed);
    uSpamDate.SetPlain(users, "nUSpamDate", "INTEGER", kIndexed);
    uSpamAlert.SetPlain(users, "nUSpamAlert", "INTEGER", kIndexed);
    uQuota.SetPlain(users, "nUMBoxQuota", "INTEGER", "");
    uExtAcc.SetPlain(users, "nUExtAcc", "INTEGER", kIndexed);
    uMod.SetPlain(users, "nUMod", "INTEGER", kIndexed);

    fId.SetPlain(fields, "uidF", "INTEGER", kKeyAuto);
    fBlob.SetPlain(fields, "acBlob", "BLOB", "");

    aUser.SetInteger(alias, "idUAUser", &users, &uId, kIndexed);
    aEmail.SetInteger(alias, "idUAEMail", &ea, &eaId, kIndexed);
    aFlag.SetPlain(alias, "nAFlag", "INTEGER", kIndexed);

    rId.SetPlain(routes, "rowid", "INTEGER", kKeyAuto);
    rFrom.SetInteger(routes, "idRFrom", &ea, &eaId, kIndexed);
    rTo.SetInteger(routes, "idRTo", &ea, &eaId, kIndexed);
    rCount.SetPlain(routes, "nRCount", "INTEGER", kIndexed);
    rLastUsed.SetPlain(routes, "nRLastUsed", "INTEGER", kIndexed);
    rSize.SetPlain(routes, "nRSize", "INTEGER", kIndexed);
    rFlags.SetPlain(routes, "nRFlags", "INTEGER", kIndexed);

    sUser.SetText(senders, "idUEAUser", &users, &uId, "INTEGER NOT NULL", "PRIMARY KEY");
    sEmail.SetText(senders, "idUEAEMail", &ea, &eaId, "INTEGER NOT NULL", "PRIMARY KEY");
    sFlag.SetPlain(senders, "nUEAFlag", "INTEGER", kIndexed);
    sLastUsed.SetPlain(senders, "nUEALastUsed", "INTEGER", kIndexed);

    // Every row that points at an address counts in its nEARefs.
    routesDel.Set(routes, kSqlTriggerDelete, kSqlTriggerAfter, nullptr, "");
    // The flag after the column picks the row version: true reads the old row, the one a delete
    // has, and false the new one. A route holds two references, so one from an address to itself
    // counts 2 for that address.
    routesDel.AddCounterUpdate(ea, eaRefs, -1, rFrom, true, nullptr);
    routesDel.AddCounterUpdate(ea, eaRefs, -1, rTo, true, nullptr);
    // Routes have no update trigger. The updates in CUserRoutes change only count, time, size and
    // flags; an update of idRFrom or idRTo would leave nEARefs wrong.
    routesIns.Set(routes, kSqlTriggerInsert, kSqlTriggerAfter, nullptr, "");
    routesIns.AddCounterUpdate(ea, eaRefs, 1, rFrom, false, nullptr);
    routesIns.AddCounterUpdate(ea, eaRefs, 1, rTo, false, nullptr);

    usersDel.Set(users, kSqlTriggerDelete, kSqlTriggerAfter, nullptr, "");
    usersDel.AddCounterUpdate(ea, eaRefs, -1, uEA, true, nullptr);
    // Removing the user's alias and sender-list rows fires their own delete triggers, which give
    // back the references those rows held. The user's primary address is given back by the line
    // above.
    usersDel.AddDeleteMatch(alias, aUser, uId);
    usersDel.AddDeleteMatch(senders, sUser, uId);
    usersIns.Set(users, kSqlTriggerInsert, kSqlTriggerAfter, nullptr, "");
    usersIns.AddCounterUpdate(ea, eaRefs, 1, uEA, false, nullptr);
    usersUpd.Set(users, kSqlTriggerUpdate, kSqlTriggerAfter, nullptr, "");
    // The old address loses one and the new one gains one: a change from id 7 to id 9 moves the
    // reference, while an update that keeps the address nets -1+1 = 0.
    usersUpd.AddCounterUpdate(ea, eaRefs, -1, uEA, true, nullptr);
    usersUpd.AddCounterUpdate(ea, eaRefs, 1, uEA, false, nullptr);

    aliasDel.Set(alias, kSqlTriggerDelete, kSqlTriggerAfter, nullptr, "");
    aliasDel.AddCounterUpdate(ea, eaRefs, -1, aEmail, true, nullptr);
    aliasIns.Set(alias, kSqlTriggerInsert, kSqlTriggerAfter, nullptr, "");
    aliasIns.AddCounterUpdate(ea, eaRefs, 1, aEmail, false, nullptr);

    sendersDel.Set(senders, kSqlTriggerDelete, kSqlTriggerAfter, nullptr, "");
    sendersDel.AddCounterUpdate(ea, eaRefs, -1, sEmail, true, nullptr);
    // Sender-list rows, like aliases, are counted on insert and delete only, so pointing one at
    // another address takes a delete and an insert.
    sendersIns.Set(senders, kSqlTriggerInsert, kSqlTriggerAfter, nullptr, "");
    sendersIns.AddCounterUpdate(ea, eaRefs, 1, sEmail, false, nullptr);
}

int CUserSchema::Create(CSQLDatabase& db)
{
    // The first failure ends the work with its own result code, and Create does not take back what
    // it made before that.
    for (CSQLTable* table : {&ea, &dom, &users, &fields, &alias, &routes}) {
        int result = db.CreateTable(*table);
        if (!SqlSucceeded(result))
            return result;
    }
    CSQLStatement pairIndex;
    // WriteRoute's update and the expiry's delete look up a route by both ids, which this index
    // over the pair answers directly.
    pairIndex.Ddl().WriteCreateIndex(routes, rFrom, &rTo);
    pairIndex.Ddl().EndIndex();
    int result = db.Execute(pairIndex);
    if (!SqlSucceeded(result))
        return result;
    // Users are found by name without regard to case: an index in that
    // collation spares each lookup a walk over every user.
    result = db.ExecuteSQL("CREATE INDEX IF NOT EXISTS idxtabUsersszUNameNoCase ON tabUsers (szUName COLLATE NOCASE);");
    if (!SqlSucceeded(result))
        return result;
    result = db.CreateTable(senders);
    return SqlSucceeded(result) ? 0 : result;
}
