// The e-mail header database's four tables (stores, addresses with
// reference counts, one row per stored message, one row per envelope
// recipient) with their columns, indexes and the two triggers that keep the
// address reference counts.
#pragma once

#include "storage/sql_column.h"
#include "storage/sql_table.h"

class CSQLDatabase;

class CEmailHeaderSchema {
public:
    // Builds the definitions; no file is touched.
    CEmailHeaderSchema();
    CEmailHeaderSchema(const CEmailHeaderSchema&) = delete;
    CEmailHeaderSchema& operator=(const CEmailHeaderSchema&) = delete;

    // Creates tabEmailHeaders, tabStore, tabEmailAddress and tabRcptAddr in
    // this order, and the index of the message names; tables that exist stay
    // and gain the columns and indexes they lack. Every table is tried; the
    // results are not reported.
    void CreateTables(CSQLDatabase& db) const;
    // Creates the two triggers that lower the address reference counts when
    // header and recipient rows are deleted. The SQLite code of the first
    // failure, else of the last statement.
    static int CreateTriggers(CSQLDatabase& db);

    CSQLTable headers, stores, addresses, recipients;
    CSQLColumn hId, hStore, hFlags, hDate, hDateChanged, hShortcode, hSize, hDateEmail, hUID, hCountry, hIP,
        hSubject, hSubjectNorm, hSender, hFrom, hFromName, hAction, hReason, hData, hError, hRemoteUID, hMatch,
        hVirus;
    CSQLColumn sId, sName, sStatus;
    CSQLColumn aId, aAddress, aRefs;
    CSQLColumn rEmail, rAddress;
};
