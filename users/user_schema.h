// The user database's seven tables with their columns, indexes and
// triggers, and their creation on a connection.
#pragma once

#include "storage/sql_column.h"
#include "storage/sql_table.h"
#include "storage/sql_trigger.h"

class CSQLDatabase;

class CUserSchema {
public:
    // Builds the definitions; no file is touched.
    CUserSchema();
    CUserSchema(const CUserSchema&) = delete;
    CUserSchema& operator=(const CUserSchema&) = delete;

    // Creates, in order, tabEA, tabDom, tabUsers, tabFields, tabUAlias,
    // tabRouteStats, the two-column route index and tabUEA; tables that
    // exist stay and gain the columns they lack. Stops at the first failure
    // and returns its SQLite code; 0 when every step succeeded.
    int Create(CSQLDatabase& db);

    CSQLTable ea, dom, users, fields, alias, routes, senders;
    CSQLColumn eaId, eaDomain, eaEmail, eaRefs, eaLastUsed;
    CSQLColumn domId, domName;
    CSQLColumn uId, uName, uPass, uDisp, uIP, uLastLogin, uEA, uFlags, uFields, uSpamCount, uSpamNew, uSpamDate,
        uSpamAlert, uQuota, uExtAcc, uMod;
    CSQLColumn fId, fBlob;
    CSQLColumn aUser, aEmail, aFlag;
    CSQLColumn rId, rFrom, rTo, rCount, rLastUsed, rSize, rFlags;
    CSQLColumn sUser, sEmail, sFlag, sLastUsed;
    CSQLTrigger routesDel, routesIns, usersDel, usersIns, usersUpd, aliasDel, aliasIns, sendersDel, sendersIns;
};
