// A scratch SQLite database per test: a temp folder, a connection of the SQL
// layer opened with create on "test.db" in it, a record of the statements
// SQLite ran on that connection, and the sqlite3 program as an outside reader.
#pragma once

#include "storage/sql_database.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The whole text of a statement, condition or other text buffer.
inline std::string SqlTextOf(const CSZBuf& text)
{
    return text.data ? std::string(text.data, text.length) : "";
}

// The values a builder recorded for its "?" markers; SQL NULL as "<NULL>".
inline std::vector<std::string> SqlBoundOf(const CSQLBindings& bindings)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < bindings.Count(); ++i)
        texts.push_back(bindings.Text(i) ? bindings.Text(i) : "<NULL>");
    return texts;
}

class SqlScratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = folder.Path("test.db");
        db = std::make_unique<CSQLDatabase>();
        db->SetOpenFlags(kSqlOpenCreate);
        ASSERT_EQ(db->Open(path.c_str()), 0);
    }

    // From now on every statement SQLite starts on the connection is kept
    // in statementsRun, as its text (the first step of each).
    void RecordStatements()
    {
        sqlite3_trace_v2(db->Handle(), SQLITE_TRACE_STMT, &SqlScratch::RecordOne, &statementsRun);
    }
    int CountRun(const std::string& text) const
    {
        return static_cast<int>(std::count(statementsRun.begin(), statementsRun.end(), text));
    }

    // The first column of the first row of a query on the connection ("" for
    // none or NULL).
    std::string Scalar(const char* sql)
    {
        CSQLStatement query(sql);
        if (db->Execute(query) != 100)
            return "";
        const char* text = query.GetText(0);
        return text ? text : "";
    }

    // Runs the sqlite3 program on the file with sql (skipping when the program
    // is not installed); its output, lines ending with "\n".
    std::string Sqlite3(const std::string& sql, const std::string& file = "")
    {
        if (access("/usr/bin/sqlite3", X_OK) != 0) {
            ADD_FAILURE() << "sqlite3 is not installed";
            return "";
        }
        ToolResult result = RunTool({"/usr/bin/sqlite3", "-batch", file.empty() ? path : file, sql}, 20000);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    TempFolder folder;
    std::string path;
    std::unique_ptr<CSQLDatabase> db;
    std::vector<std::string> statementsRun;

private:
    static int RecordOne(unsigned type, void* context, void* statement, void* text)
    {
        if (type == SQLITE_TRACE_STMT) {
            const char* sql = static_cast<const char*>(text);
            // Statements run inside triggers come as "-- " comments.
            if (sql && strncmp(sql, "--", 2) != 0)
                static_cast<std::vector<std::string>*>(context)->push_back(sql);
        }
        return 0;
    }
};
