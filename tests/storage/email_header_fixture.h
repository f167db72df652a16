// A header database in a temp folder with a clock the test drives, row
// makers, and the sqlite3 program as an outside reader of the file.
#pragma once

#include "foundation/containers/sz_list.h"
#include "storage/email_header_result.h"
#include "storage/email_header_store.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <string>

// Returns a reference to one static value, so a test can set or advance the time and the store
// sees it at its next reading through HeaderTestClock. The value outlives a single test, which is
// why SetUp puts it back.
inline time_t& HeaderTestNow()
{
    static time_t now = 1700000000;
    return now;
}

inline time_t HeaderTestClock()
{
    return HeaderTestNow();
}

// The three default addresses differ, so one row refers to three address rows. The shortcode is
// "k" plus the name: "m2" is looked up as "km2".
inline EmailHeaderRow HeaderTestRow(const std::string& name, const std::string& sender = "s@example.org",
                                    const std::string& from = "f@example.org",
                                    std::initializer_list<std::string> recipients = {"r@example.org"})
{
    EmailHeaderRow row;
    row.name = name;
    row.shortcode = "k" + name;
    row.size = 100;
    row.dateEmail = 1600000000;
    row.sender = sender;
    row.from = from;
    row.fromName = "From " + name;
    row.subject = "Subject " + name;
    row.recipients = recipients;
    return row;
}

inline std::unique_ptr<CSZList> HeaderTestList(std::initializer_list<const char*> texts)
{
    auto list = std::make_unique<CSZList>();
    for (const char* text : texts)
        list->AddCopy(text);
    return list;
}

class HeaderDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HeaderTestNow() = 1700000000;
        path = folder.Path("emailstore.db");
        MakeStore();
    }

    // Starts the store anew on the same file. The old store is destroyed first, because assigning
    // the new one directly would construct it while the old one still had the file.
    void MakeStore()
    {
        store.reset();
        store = std::make_unique<CEmailHeaderStore>(path.c_str());
        store->SetClock(HeaderTestClock);
    }

    int64_t Register(const char* name)
    {
        int64_t id = 0;
        EXPECT_EQ(store->RegisterStore(name, &id), kHeaderOk);
        return id;
    }

    // Runs the sqlite3 program on the file after committing the store's
    // transaction and closing its connection.
    std::string Sqlite3(const std::string& sql)
    {
        // Another process sees only committed data, so this must come before the query. The next
        // store operation opens the file again.
        store->Release(1);
        if (access("/usr/bin/sqlite3", X_OK) != 0) {
            ADD_FAILURE() << "sqlite3 is not installed";
            return "";
        }
        ToolResult result = RunTool({"/usr/bin/sqlite3", "-batch", path, sql}, 20000);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    // Members are destroyed in reverse order, so the store goes before the folder that holds its
    // file.
    TempFolder folder;
    std::string path;
    std::unique_ptr<CEmailHeaderStore> store;
};
