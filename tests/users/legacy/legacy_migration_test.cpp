/*
 * Checks that opening a new user database carries over the users of an older store in the same
 * folder. The store is written first, as an index of names that lead to chains of text records;
 * then the database is opened and its tables are read back with SQL. The order matters, because
 * the database is filled while it is being opened. Further tests cover a folder without a store
 * and the parsing of one user's text.
 */
#include "users/legacy/legacy_migration.h"
#include "users/legacy/legacy_user_store.h"

#include "storage/sql_result.h"
#include "storage/sql_statement.h"
#include "tests/support/temp_folder.h"
#include "users/mailfolder/mailfolder_result.h"
#include "users/user_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Writes an older user store with the storage layer's index and entry
// store: each text in records of at most 40 bytes, chained by value.
void WriteLegacyStore(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& users)
{
    CEntryIndex index;
    // The two file names are the base name "email" with "i" for the index and "d" for the data.
    // The tests later open the database and the store by that base name alone.
    ASSERT_GE(index.Open(folder.c_str(), "emaili", CUserStore::IndexSettings()), 0);
    CEntryStore data;
    ASSERT_GE(data.Open(folder.c_str(), "emaild", CUserStore::DataSettings()), 0);
    for (const auto& [name, text] : users) {
        std::vector<std::string> pieces;
        for (size_t at = 0; at < text.size(); at += 40)
            pieces.push_back(text.substr(at, 40));
        uint64_t next = 0;
        // The pieces are stored last to first, because each record holds the number of its
        // successor and that number is known only after the successor was added. The 42 bytes of
        // "gone" become a 2-byte record with value 0, which ends the chain, and then a 40-byte
        // record pointing to it.
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            std::unique_ptr<CStoreEntry> record = data.NewEntry();
            record->data = *piece;
            record->value = next;
            next = data.Add(std::move(record), false, true);
            ASSERT_NE(next, 0u);
        }
        // After the loop next is the number of the first piece, the head of the chain that the
        // name leads to.
        ASSERT_NE(index.InsertName(name, next), 0u);
    }
    ASSERT_EQ(data.Flush(), 0);
    ASSERT_EQ(index.Maintain(0, 0), 0);
}

class LegacyMigrationTest : public ::testing::Test {
protected:
    // Gives the first column of the first row as text. A query without a row and a NULL value give
    // different markers, so a failed comparison shows which of the two happened.
    std::string Scalar(const std::string& sql)
    {
        CSQLStatement query(sql.c_str());
        if (query.Execute(db.Database(), 0) != 100)
            return "<none>";
        return query.GetText(0) ? query.GetText(0) : "<null>";
    }
    std::vector<std::string> Column(const std::string& sql)
    {
        std::vector<std::string> values;
        CSQLStatement query(sql.c_str());
        for (int step = query.Execute(db.Database(), 0); step == kSqlRow; step = query.Next())
            values.push_back(query.GetText(0) ? query.GetText(0) : "<null>");
        return values;
    }

    TempFolder folder;
    CUserDatabase db;
};

TEST_F(LegacyMigrationTest, NewDatabaseIsFilledFromTheOlderStoreOnce)
{
    // The three users differ on purpose: alice has CRLF line ends and nearly every value, gone is
    // marked deleted, and bob has bare LF line ends, names in capitals, blank lines and no status
    // at all.
    WriteLegacyStore(folder.Path(), {
        {"alice", "u=alice\r\np=secret\r\nd=Alice Smith\r\ne=alice@example.com\r\nip=10.0.0.1\r\n"
                  "logintime=1700000000\r\nmboxquota=5000\r\nfwd=yes\r\nfwddeliver=0\r\nspamreview=uSeR\r\n"
                  "alias=al@example.com,a.smith@example.com\r\nspamalias=spam-al@example.com\r\n"
                  "spamwlist=friend@example.org,*@trusted.example\r\nNspam=      12\r\nNnewspam=       3\r\n"
                  "Dspam=1700000100\r\nAspam=       2\r\nsignature=Regards\r\n=nameless\r\nstatus=active"},
        {"gone", "u=gone\r\ne=gone@example.com\r\nstatus=deleted"},
        {"bob", "u=bob\nE=bob@example.com\nFWDDELIVER=True\nspamreview=admin\n\n\ntheme=dark"},
    });
    ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0);

    // The deleted user is left out, while bob is taken over although he has no status line.
    EXPECT_EQ(Column("SELECT szUName FROM tabUsers ORDER BY uidU;"), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(Scalar("SELECT szUPass||'|'||szUDisp||'|'||nUIP||'|'||nULastlogin||'|'||nUMBoxQuota||'|'||nUSpamcount"
                     "||'|'||nUSpamnew||'|'||nUSpamDate||'|'||nUSpamAlert FROM tabUsers WHERE szUName='alice';"),
              "secret|Alice Smith|16777226|1700000000|5000|12|3|1700000100|2");
    // The flags are compared as one decimal number, 1 + 256 + 1024 = 1281, so a bit too many fails
    // the check as well as a missing one. The mixed case of "uSeR" is part of the test.
    EXPECT_EQ(Scalar("SELECT nUFlags FROM tabUsers WHERE szUName='alice';"), std::to_string(0x1 | 0x100 | 0x400));
    EXPECT_EQ(Scalar("SELECT nUFlags FROM tabUsers WHERE szUName='bob';"), std::to_string(0x1 | 0x200));
    // bob has no ip line, and the column then holds the largest 32-bit value instead of 0.
    EXPECT_EQ(Scalar("SELECT nUIP FROM tabUsers WHERE szUName='bob';"), "4294967295");
    EXPECT_EQ(Scalar("SELECT szEAEmail FROM tabEA JOIN tabUsers ON idUEA=uidEA WHERE szUName='bob';"),
              "bob@example.com");

    // Alias rows: the primary address with flag 1, then every alias and the
    // primary address with flag 2, and the spam alias with flag 4.
    EXPECT_EQ(Column("SELECT nAFlag||' '||szEAEmail FROM tabUAlias JOIN tabEA ON idUAEMail=uidEA "
                     "JOIN tabUsers ON idUAUser=uidU WHERE szUName='alice' ORDER BY tabUAlias.rowid;"),
              (std::vector<std::string>{"1 alice@example.com", "2 al@example.com", "2 a.smith@example.com",
                                        "2 alice@example.com", "4 spam-al@example.com"}));
    EXPECT_EQ(Column("SELECT nUEAFlag||' '||szEAEmail FROM tabUEA JOIN tabEA ON idUEAEMail=uidEA "
                     "ORDER BY szEAEmail;"),
              (std::vector<std::string>{"1 *@trusted.example", "1 friend@example.org"}));

    // Settings: lines that are not the record's own values.
    std::string settings = Scalar("SELECT CAST(acBlob AS TEXT) FROM tabFields JOIN tabUsers ON idUFields=uidF "
                                  "WHERE szUName='alice';");
    // The line without a name is dropped and CRLF becomes LF.
    EXPECT_EQ(settings, "signature=Regards\nstatus=active\n");
    // Values are found in any case, but only names in lower case count as the record's own here. E
    // and FWDDELIVER therefore stay among the settings, although the address was also taken over,
    // while "u" and "spamreview" are gone.
    EXPECT_EQ(Scalar("SELECT CAST(acBlob AS TEXT) FROM tabFields JOIN tabUsers ON idUFields=uidF "
                     "WHERE szUName='bob';"),
              "E=bob@example.com\nFWDDELIVER=True\ntheme=dark\n");

    // An existing database is never filled again.
    CUserDatabase again;
    // The second object opens the same files while the first is still open; the count below is
    // read through the first.
    ASSERT_EQ(again.Open(folder.Path().c_str(), "email"), 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM tabUsers;"), "2");
}

TEST_F(LegacyMigrationTest, MissingStoreLeavesTheDatabaseEmpty)
{
    CUserStore store;
    EXPECT_EQ(store.Open(folder.Path().c_str(), "email", false), kFolderNotCreated);
    EXPECT_EQ(store.GetFirstEntry(), nullptr);
    ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM tabUsers;"), "0");
}

TEST(LegacyUserEntry, ValuesListsAndLines)
{
    CUserEntry entry("u=carol\r\nALIAS=c1@x,,c2@x\r\ne=carol@x\r\nstatus=Active\r\nNspam=  7\r\nflag\r\nfwd=On");
    EXPECT_STREQ(entry.GetValue("alias"), "c1@x,,c2@x");
    EXPECT_EQ(entry.GetValue("missing"), nullptr);
    // The empty item between the two commas is skipped, and the primary address from the "e" line
    // is added at the end.
    EXPECT_EQ(entry.GetAliases(), (std::vector<std::string>{"c1@x", "c2@x", "carol@x"}));
    EXPECT_TRUE(entry.GetSpamAliases().empty());
    EXPECT_FALSE(entry.IsActive());  // only exactly "active"
    // The counter is available both as a field and by name, with the leading blanks ignored.
    EXPECT_EQ(entry.spamCount, 7);
    EXPECT_EQ(entry.GetValueInt("nspam"), 7);
    EXPECT_TRUE(entry.GetValueBool("fwd"));
    EXPECT_FALSE(entry.GetValueBool("u"));
    // A line without "=" still counts as a line: it has a name and an empty value. Line names keep
    // the case in which they were written.
    ASSERT_EQ(entry.LineCount(), 7u);
    EXPECT_EQ(entry.LineName(5), "flag");
    EXPECT_EQ(entry.LineValue(5), "");
    EXPECT_EQ(entry.LineName(1), "ALIAS");
    EXPECT_EQ(entry.LineValue(0), "carol");
}

}  // namespace
