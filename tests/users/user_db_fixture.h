// A user database opened in a fresh folder, with helpers that read it back
// through the sqlite3 program or a second connection.
#pragma once

#include "storage/sql_statement.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class UserDbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0); }

    // The first column of the first row of a query on the open connection.
    std::string Scalar(const std::string& sql)
    {
        CSQLStatement query(sql.c_str());
        if (query.Execute(db.Database(), 0) != 100)
            return "<none>";
        return query.GetText(0) ? query.GetText(0) : "<null>";
    }

    // Saves a new active user with a primary address and aliases.
    int64_t MakeUser(const char* name, const char* email, const char* password = "secret",
                     std::vector<std::string> aliases = {})
    {
        CUserRecord user(&db);
        user.SetUserName(name);
        user.SetEmail(email);
        user.SetPassword(password);
        if (!aliases.empty())
            user.SetAliases(aliases);
        EXPECT_EQ(db.AddUser(&user, true), 1);
        return user.userId;
    }

    TempFolder folder;
    CUserDatabase db;
};
