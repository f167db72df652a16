// A cursor over user rows of the user database: opened on its first row by
// one of the database's queries, advanced with Next, read by column name.
#pragma once

#include "storage/sql_statement.h"

#include <cstdint>
#include <string>

class CUserDatabase;

class CUserQuery : public CSQLStatement {
public:
    // A cursor of db (not owned); the database's queries open it.
    explicit CUserQuery(CUserDatabase* db);
    ~CUserQuery() override;

    // Columns of the current row ("" or 0 when the query has no such column).
    int64_t GetUserId();
    const char* GetUserName();
    const char* GetPassword();
    const char* GetDisplayName();
    // The primary address ("szEmail").
    const char* GetEmail();
    // The addresses joined with "," ("aszAlias").
    const char* GetAlias();
    int32_t GetFlags();
    int64_t GetSettingsId();
    uint32_t GetIP();
    int64_t GetLastLogin();
    int32_t GetSpamCount();
    int32_t GetSpamNew();
    int32_t GetSpamDate();
    int32_t GetSpamAlerts();
    int32_t GetMailboxQuota();
    int32_t GetExternalAccounts();

    // Appends the row's settings text to out; as XML each line name=value
    // becomes <name>value</name> with the value escaped and CR LF after it
    // (lines without "=", or whose name is no XML name, are left out). 0, or kUsersDatabaseError when the
    // text cannot be read.
    int GetSettingsText(std::string* out, bool asXML);

    CUserDatabase* Owner() const { return db_; }

private:
    const char* TextOf(const char* column);

    CUserDatabase* db_;
};
