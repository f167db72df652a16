/*
 * Exercises a user database kept in an SQLite file: users, their addresses and sender lists, and
 * the counts of mail routes between addresses. Most tests write through the database object and
 * then check the stored rows by SQL, often from a separate sqlite3 process, which sees only what
 * has been committed. Writes made without commit gather in a batch that is committed after a
 * waiting time, and queued route counts go through a thread of their own. The timing tests
 * therefore replace the clock by one read from a global variable. Those variables keep their
 * values from one test to the next and are only moved forward, so tests work with steps of time
 * and not with fixed moments.
 */
#include "storage/sql_result.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "tests/support/working_folder_scope.h"
#include "tests/users/user_db_fixture.h"
#include "users/users_result.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <sstream>

namespace {

// Reads the schema through a separate sqlite3 process, so it shows what is in the file and not
// what the database object believes. A failing tool is reported, and its output is returned all
// the same.
std::string SchemaOf(const std::string& path)
{
    ToolResult result = RunTool({"sqlite3", path, ".schema"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

}  // namespace

TEST_F(UserDbTest, NewFileHasTheSevenTablesTriggersAndIndexesOwnerOnly)
{
    struct stat info {};
    ASSERT_EQ(stat(db.Path().c_str(), &info), 0);
    // Only the permission bits are compared; the mask drops the file type. 0600 lets the owner
    // read and write and gives nobody else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Every object in the order it was created: each table in the schema's
    // order, its one-column indexes in column order, then its triggers; the
    // route pair and the case-blind name indexes after the routes.
    ToolResult listed = RunTool({"sqlite3", db.Path(),
                                 "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid;"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // The tool prints one name per line. Objects whose names start with sqlite_ are left out by
    // the query, since SQLite makes those itself, for example for AUTOINCREMENT.
    std::vector<std::string> objects;
    std::istringstream lines(listed.output);
    for (std::string name; std::getline(lines, name);)
        objects.push_back(name);
    // An index on one column is named ind, then the table, then the column: tabEA and idDom give
    // indtabEAidDom. The order counts as well as the names, so an object created at another point
    // fails the comparison.
    std::vector<std::string> expected = {
        "tabEA", "indtabEAidDom", "indtabEAszEAEmail", "indtabEAnEARefs", "indtabEAnEALastUsed",
        "tabDom", "indtabDomszDom",
        "tabUsers", "indtabUsersszUName", "indtabUsersszUDisp", "indtabUsersnUIP", "indtabUsersnULastlogin",
        "indtabUsersidUEA", "indtabUsersnUFlags", "indtabUsersidUFields", "indtabUsersnUSpamcount",
        "indtabUsersnUSpamnew", "indtabUsersnUSpamDate", "indtabUsersnUSpamAlert", "indtabUsersnUExtAcc",
        "indtabUsersnUMod", "trgdeltabUsers", "trginstabUsers", "trgupdtabUsers",
        "tabFields",
        "tabUAlias", "indtabUAliasidUAUser", "indtabUAliasidUAEMail", "indtabUAliasnAFlag", "trgdeltabUAlias",
        "trginstabUAlias",
        "tabRouteStats", "indtabRouteStatsidRFrom", "indtabRouteStatsidRTo", "indtabRouteStatsnRCount",
        "indtabRouteStatsnRLastUsed", "indtabRouteStatsnRSize", "indtabRouteStatsnRFlags", "trgdeltabRouteStats",
        "trginstabRouteStats", "indtabRouteStatsidRFromidRTo", "idxtabUsersszUNameNoCase",
        "tabUEA", "indtabUEAnUEAFlag", "indtabUEAnUEALastUsed", "trgdeltabUEA", "trginstabUEA",
    };
    EXPECT_EQ(objects, expected);
    std::string schema = SchemaOf(db.Path());
    // The pair as primary key means an address can stand only once among a user's entries in this
    // table.
    EXPECT_NE(schema.find("PRIMARY KEY(idUEAUser, idUEAEMail)"), std::string::npos) << schema;
}

TEST(UserDbOpen, OlderFileGainsMissingColumnsAndKeepsItsRows)
{
    TempFolder folder;
    std::string path = folder.Path("email.db");
    // The file is made by hand with six columns in a single table, which leaves the other columns,
    // tables and indexes for Open to add.
    ToolResult made = RunTool({"sqlite3", path,
                               "CREATE TABLE tabUsers (uidU INTEGER PRIMARY KEY AUTOINCREMENT, szUName VARCHAR(45), "
                               "szUPass VARCHAR(45), idUEA INTEGER, nUFlags INTEGER, idUFields INTEGER);"
                               "INSERT INTO tabUsers (szUName,szUPass,nUFlags) VALUES ('old','pw',1);"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    CUserDatabase db;
    ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0);
    CUser* user = nullptr;
    ASSERT_EQ(db.FindUser("old", &user, 1), kUsersOk);
    EXPECT_STREQ(user->GetPassword(), "pw");
    // Records handed out by the Find methods belong to the caller, who gives them back through
    // DeleteRecord.
    db.DeleteRecord(&user);
    // Read while the database is still open, so the added columns must already be visible to
    // another process.
    std::string schema = SchemaOf(path);
    // The case-blind name index too, so that finding a user by name does not
    // walk every user.
    for (const char* column : {"nUMod", "nUExtAcc", "nUMBoxQuota", "szUDisp", "CREATE TABLE tabUEA",
                               "ON tabUsers (szUName COLLATE NOCASE)"})
        EXPECT_NE(schema.find(column), std::string::npos) << column;
}

TEST(UserDbOpen, ZeroLengthFileIsCreatedAfresh)
{
    TempFolder folder;
    // The file exists but holds nothing. Open must not take its mere presence to mean that the
    // tables are there.
    folder.Write("email.db", "");
    CUserDatabase db;
    ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0);
    EXPECT_NE(SchemaOf(folder.Path("email.db")).find("tabRouteStats"), std::string::npos);
}

TEST_F(UserDbTest, FindUserNameForms)
{
    MakeUser("alice", "alice@example.com");
    // This user is named with a domain after the @. The domain-first forms below, such as
    // CORP\bob, have to be turned round to bob@corp to find it.
    MakeUser("bob@corp", "bob.smith@corp.example");
    MakeUser("carol", "carol@example.com");
    // The bytes c3 b6 are a small o with umlaut in UTF-8 and c3 96 is the capital. Comparing
    // without case for ASCII letters alone would miss this user.
    MakeUser("J\xc3\xb6rg", "J\xc3\xb6rg@B\xc3\xbcro.example");
    MakeUser("\"x@y\"", "quoted@example.com");
    // Each row gives the text searched for and the stored name it must lead to. The forms overlap,
    // so the order of attempts matters: a whole name or address comes before the part in front of
    // the @.
    struct Case {
        const char* text;
        const char* found;  // null: not found
    } cases[] = {
        {"alice", "alice"},
        {"ALICE", "alice"},
        {"CORP\\bob", "bob@corp"},
        {"\\\\CORP\\bob", "bob@corp"},
        {"corp/bob", "bob@corp"},
        {"bob.smith@corp.example", "bob@corp"},  // primary address
        {"BOB.SMITH@CORP.EXAMPLE", "bob@corp"},
        {"DOMAIN\\carol", "carol"},             // carol@DOMAIN, then the name alone
        {"carol@other.example", "carol"},       // the name before "@"
        {"carol(c)@other.example", "carol"},    // a comment is no part of the name
        {"\"x@y\"@other.example", "\"x@y\""},   // the "@" after a quoted local part
        {"dave", nullptr},
        {"x\\", nullptr},
        {"J\xc3\x96RG", "J\xc3\xb6rg"},                      // Unicode letters compared without case
        {"J\xc3\x96RG@B\xc3\x9cRO.EXAMPLE", "J\xc3\xb6rg"},  // the name before "@"
    };
    for (const Case& c : cases) {
        CUser* user = nullptr;
        int result = db.FindUser(c.text, &user, 1);
        if (c.found) {
            ASSERT_EQ(result, kUsersOk) << c.text;
            EXPECT_STREQ(user->GetName(), c.found) << c.text;
        } else {
            // A failed search must leave the pointer null as well as answer that nothing was
            // found. DeleteRecord below is then called with that null pointer.
            EXPECT_EQ(result, kUsersNotFound) << c.text;
            EXPECT_EQ(user, nullptr) << c.text;
        }
        db.DeleteRecord(&user);
    }
    CUser* user = nullptr;
    // An empty name is a bad argument, which callers can tell apart from a name that was looked up
    // and not found.
    EXPECT_EQ(db.FindUser("", &user, 1), kUsersBadArgument);
    // Addresses are stored and looked up lower-cased, Unicode letters too.
    EXPECT_EQ(Scalar("SELECT szEAEmail FROM tabEA WHERE szEAEmail LIKE 'j%';"), "j\xc3\xb6rg@b\xc3\xbcro.example");
    // The search text has capital umlauts while the stored address is in lower case, so the text
    // must be folded in the same way before it is compared.
    ASSERT_EQ(db.FindUserByEmail("J\xc3\x96RG@B\xc3\x9cRO.example", &user, true), kUsersOk);
    EXPECT_STREQ(user->GetName(), "J\xc3\xb6rg");
    db.DeleteRecord(&user);
}

TEST_F(UserDbTest, LookupsBindOutsideTextAsValues)
{
    // Gives each kind of lookup something to hit by mistake: a user, a second address, a white
    // list entry and a route with flags 257.
    int64_t victim = MakeUser("victim", "victim@example.com", "pw", {"sales@example.com"});
    std::vector<std::string> white = {"*@partner.example"};
    ASSERT_EQ(db.SetSenderList(victim, 1, nullptr, &white), kUsersOk);
    ASSERT_EQ(db.Routes().AddRoute(false, "victim@example.com", "far@away.example", 1, 257), kUsersOk);
    // Quotes that would close a literal, comment marks, a second statement, and the wildcards of
    // LIKE and of the pattern search. Pasted into a condition, the first would read name='' OR
    // '1'='1' and match every row.
    const char* attempts[] = {
        "' OR '1'='1",
        "victim' --",
        "x'; DROP TABLE tabUsers; --",
        "\" OR \"\"=\"",
        "x' OR '1'='1@example.com",
        "%",
        "*' OR IWILD('*','x')=1 --",
    };
    for (const char* text : attempts) {
        CUser* user = nullptr;
        EXPECT_EQ(db.FindUser(text, &user, 0), kUsersNotFound) << text;
        EXPECT_EQ(db.FindUserByEmail(text, &user, false), kUsersNotFound) << text;
        EXPECT_EQ(db.FindUserByPattern(text, &user, false, true, 0), kUsersNotFound) << text;
        int64_t id = 0;
        EXPECT_EQ(db.GetUserId(text, &id), kUsersNotFound) << text;
        // Only success is ruled out here, since the exact error is not the point: the right
        // password of victim must not work under any of these names.
        EXPECT_NE(db.Authenticate(text, "pw", nullptr, nullptr), kUsersOk) << text;
        db.DeleteRecord(&user);
        std::string address;
        int32_t flag = 0;
        EXPECT_EQ(db.FindAddress(text, &address, &flag), kUsersNotFound) << text;
        std::unique_ptr<CUserQuery> query;
        EXPECT_EQ(db.QueryUsers(text, &query, false), kUsersNotFound) << text;
        EXPECT_EQ(db.QuerySenderLists(1, text, text, "victim@example.com", &query), kUsersNotFound) << text;
        EXPECT_EQ(db.QuerySenderLists(1, "x@partner.example", nullptr, text, &query), kUsersNotFound) << text;
        db.CloseQuery(&query);
        EXPECT_FALSE(db.Routes().HasRoute(text, nullptr)) << text;
        EXPECT_FALSE(db.Routes().HasRoute(nullptr, text)) << text;
        EXPECT_FALSE(db.Routes().RouteExistsForAddress(text)) << text;
        // The mask 0xFFF covers both bits of 257, which is 256 + 1. Had a text matched the route,
        // its flags would be 0 in the check after the loop.
        db.Routes().ClearRouteFlags("*", text, 0xFFF);
        // The answer is 1 even though no user has such a name, so it cannot show whether a row was
        // touched. The flags read after the loop do that.
        EXPECT_EQ(db.DisableUserByName(text, true), 1) << text;
    }
    // Nothing was changed through the texts either.
    EXPECT_EQ(Scalar("SELECT nRFlags FROM tabRouteStats;"), "257");
    EXPECT_EQ(Scalar("SELECT nUFlags FROM tabUsers WHERE szUName='victim';"), "1");
    // A name holding quotes is stored and found exactly.
    MakeUser("o'brien", "o'brien@example.com");
    CUser* user = nullptr;
    ASSERT_EQ(db.FindUser("o'brien", &user, 1), kUsersOk);
    EXPECT_STREQ(user->GetName(), "o'brien");
    db.DeleteRecord(&user);
    // Victim and o'brien are both still there, which also shows that the table was not dropped.
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabUsers;"), "2");
}

TEST_F(UserDbTest, FindUserByPatternMatchesStoredWildcards)
{
    // The patterns are stored with the user and the searched address is plain text, the reverse of
    // an ordinary wildcard search. The star stands for any run of characters and the question mark
    // for exactly one.
    MakeUser("sales", "sales@example.com", "pw", {"*@sales.example.com", "info-?@example.com"});
    // info-1 fits info-? but info-12 has one character too many. Case is ignored, and the user's
    // own address matches without a wildcard.
    struct Case {
        const char* address;
        bool found;
    } cases[] = {
        {"anyone@sales.example.com", true}, {"ANYONE@SALES.EXAMPLE.COM", true}, {"info-1@example.com", true},
        {"info-12@example.com", false},     {"sales@example.com", true},        {"x@example.com", false},
    };
    for (const Case& c : cases) {
        CUser* user = nullptr;
        EXPECT_EQ(db.FindUserByPattern(c.address, &user, true, false, 0), c.found ? kUsersOk : kUsersNotFound)
            << c.address;
        db.DeleteRecord(&user);
    }
}

TEST_F(UserDbTest, AuthenticateChecksActiveRowsAndNeverDirectoryText)
{
    MakeUser("local", "local@example.com", "right");
    int64_t gone = MakeUser("gone", "gone@example.com", "right");
    // The row stays in the table without its active flag. Signing in must then answer not found,
    // just as for a name that never existed.
    ASSERT_EQ(db.DisableUserById(gone, true), 1);
    // For users of a directory the password field holds a text that refers to the directory, not a
    // password. Anyone who could read that text must not be able to sign in with it.
    CUserRecord directory(&db);
    directory.SetUserName("dirk");
    directory.SetEmail("dirk@example.com");
    directory.SetPassword("$ldap$(cn=dirk)");
    directory.flags = kUserLdap;
    ASSERT_EQ(db.AddUser(&directory, true), 1);
    CUserRecord ad(&db);
    ad.SetUserName("adam");
    ad.SetPassword("$activedir$(adam)");
    ad.flags = kUserActiveDirectory;
    ASSERT_EQ(db.AddUser(&ad, true), 1);

    // Names are compared without case and passwords with it. An empty or null password is simply
    // wrong, and the directory users get a directory error even when the stored text is offered
    // word for word.
    struct Case {
        const char* user;
        const char* password;
        int expected;
    } cases[] = {
        {"local", "right", kUsersOk},
        {"LOCAL", "right", kUsersOk},
        {"local", "Right", kUsersWrongPassword},
        {"local", "", kUsersWrongPassword},
        {"local", nullptr, kUsersWrongPassword},
        {"gone", "right", kUsersNotFound},
        {"nobody", "right", kUsersNotFound},
        {"dirk", "$ldap$(cn=dirk)", kUsersLdapError},
        {"adam", "$activedir$(adam)", kUsersDirectoryError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db.Authenticate(c.user, c.password, nullptr, nullptr), c.expected) << c.user;
}

TEST_F(UserDbTest, AddUserUpdatesTheActiveUserOfTheSameName)
{
    int64_t first = MakeUser("same", "same@example.com", "one");
    // The name differs only in case, so this call updates the first row: the id stays the same and
    // the password becomes two.
    int64_t second = MakeUser("SAME", "same@example.com", "two");
    EXPECT_EQ(first, second);
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabUsers;"), "1");
    EXPECT_EQ(db.Authenticate("same", "two", nullptr, nullptr), kUsersOk);

    ASSERT_EQ(db.DisableUserByName("same", true), 1);
    CUser* user = nullptr;
    // The last argument is false so that the disabled user is found as well; the flag check below
    // confirms that the row is inactive.
    ASSERT_EQ(db.FindUserById(first, &user, false), kUsersOk);
    auto* record = static_cast<CUserRecord*>(user);
    EXPECT_EQ(record->flags & kUserActive, 0);
    // Adding a record read from a disabled row makes the user active again. The sign-in that
    // follows proves it, because inactive users are answered with not found.
    ASSERT_EQ(db.AddUser(record, true), 1);
    EXPECT_EQ(db.Authenticate("same", "two", nullptr, nullptr), kUsersOk);
    db.DeleteRecord(&user);
}

// SaveUser answers 1 for whatever it wrote, the settings text alone too,
// and 0 only when nothing needed writing.
TEST_F(UserDbTest, SaveUserAnswersWhetherItWrote)
{
    MakeUser("saver", "saver@example.com");
    // Settings text and row columns are tracked apart, so each is changed alone, then both
    // together. Touch asks for a write even when nothing has changed.
    struct Case {
        const char* what;
        std::function<void(CUserRecord&)> change;
        bool touch;
        int answer;
    } const cases[] = {
        {"settings text only", [](CUserRecord& user) { user.ChangeSetting("theme", "dark"); }, false, 1},
        {"user row only", [](CUserRecord& user) { user.SetDisplayName("Saver S"); }, false, 1},
        {"both", [](CUserRecord& user) {
             user.ChangeSetting("theme", "light");
             user.SetDisplayName("S");
         },
         false, 1},
        {"touch only", [](CUserRecord&) {}, true, 1},
        {"nothing", [](CUserRecord&) {}, false, 0},
    };
    for (const Case& c : cases) {
        // The record is read anew for each case, so only the change of that case is pending when
        // it is saved.
        std::unique_ptr<CUserRecord> user = db.FindRecord("saver", true);
        ASSERT_TRUE(user) << c.what;
        c.change(*user);
        EXPECT_EQ(db.SaveUser(user.get(), true, c.touch), c.answer) << c.what;
        // The mark has to be cleared by the save. Left set, it would make a later save write the
        // settings again.
        EXPECT_FALSE(user->settingsChanged) << c.what;
    }
    // The values from the third case must have survived the two later saves, which changed nothing
    // of their own.
    std::unique_ptr<CUserRecord> stored = db.FindRecord("saver", true);
    ASSERT_TRUE(stored);
    EXPECT_STREQ(stored->GetSetting("theme"), "light");
    EXPECT_EQ(stored->display, "S");
}

TEST_F(UserDbTest, SavedWriteIsCommittedForOtherConnections)
{
    MakeUser("visible", "visible@example.com");
    // The database is still open here. A user whose write had stayed in an open batch would be
    // missing from this output, or the file would be locked.
    ToolResult result = RunTool({"sqlite3", db.Path(), "SELECT szUName FROM tabUsers;"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "visible\n");
}

namespace {

// 31 * 86400 = 2678400 seconds ahead of the real time, far enough for inbound routes to have
// expired.
time_t MonthLater()
{
    return time(nullptr) + 31 * 86400;
}

}  // namespace

// Makes 300 random changes through every kind of write that refers to an address, then compares
// the stored reference counts with counts taken from the tables. The fixed seed gives the same run
// of random numbers each time, so a failure can be repeated with the same build.
TEST_F(UserDbTest, ReferenceCountsEqualARecountAfterRandomWrites)
{
    std::mt19937 random(7);
    std::vector<int64_t> ids;
    // Twelve local parts in three domains give only 36 addresses of each kind. They repeat often,
    // so counts rise above one and addresses that were let go are taken up again.
    auto address = [&random](const char* kind) {
        return std::string(kind) + std::to_string(random() % 12) + "@d" + std::to_string(random() % 3) + ".example";
    };
    for (int step = 0; step < 300; step++) {
        // Ten equally likely outcomes: cases 0 to 8, and the default for 9. The ids of removed
        // users stay in the list, so later steps also try to work on users that no longer exist.
        switch (random() % 10) {
        case 0:
            ids.push_back(MakeUser(("u" + std::to_string(step)).c_str(), address("p").c_str()));
            break;
        case 1:
            if (!ids.empty())
                db.AddAlias(ids[random() % ids.size()], address("a").c_str(), random() % 2);
            break;
        case 2:
            db.Routes().AddRoute(false, address("s").c_str(), address("r").c_str(), 10, 1 + random() % 2);
            break;
        case 3:
            if (!ids.empty()) {
                CUser* user = nullptr;
                if (db.FindUserById(ids[random() % ids.size()], &user, false) == kUsersOk) {
                    // Changing the primary address moves a reference: the old address must lose
                    // one and the new address gain one. The two can also turn out to be the same.
                    static_cast<CUserRecord*>(user)->SetEmail(address("p").c_str());
                    db.SaveUser(static_cast<CUserRecord*>(user), false, false);
                }
                db.DeleteRecord(&user);
            }
            break;
        case 4:
            if (!ids.empty())
                db.DeleteAliases(ids[random() % ids.size()], true, random() % 2);
            break;
        case 5:
            if (!ids.empty()) {
                // The two addresses of kind w may be equal, which tests duplicates within one
                // list. The kind s is also used for route senders, so one address row can be
                // referred to from two tables.
                std::vector<std::string> list = {address("w"), address("w"), address("s")};
                db.SetSenderList(ids[random() % ids.size()], 1 + random() % 2, nullptr, &list);
            }
            break;
        case 6:
            if (!ids.empty()) {
                // Record-level lists: aliases, spam aliases and the black
                // list written by the save.
                CUser* user = nullptr;
                if (db.FindUserById(ids[random() % ids.size()], &user, false) == kUsersOk) {
                    auto* record = static_cast<CUserRecord*>(user);
                    record->ChangeSetting("alias", (address("a") + "," + address("a")).c_str());
                    record->ChangeSetting("spamalias", address("a").c_str());
                    // The name and the address are passed again unchanged, so the black list is
                    // the only new content of this settings text.
                    record->ParseSettings("u=" + std::string(record->GetName()) + "\ne=" + record->email +
                                          "\nspamblist=" + address("w"));
                    db.SaveUser(record, false, true);
                }
                db.DeleteRecord(&user);
            }
            break;
        case 7:
            db.Routes().ClearRouteFlags("*", address("r").c_str(), 1);
            break;
        case 8: {
            // User names are u and the step at which they were made, so a random earlier step
            // often names nobody. Disabling has to cope with such names.
            std::vector<std::string> names = {"u" + std::to_string(random() % (step + 1))};
            int32_t count = 0;
            db.DisableUsersByName(&names, nullptr, &count, false);
            break;
        }
        default:
            if (!ids.empty()) {
                // Deletes the row with the lowest id by plain SQL, going round the methods of the
                // database object. Aliases, list entries and reference counts can then be put
                // right only by the triggers in the file.
                CSQLStatement drop("DELETE FROM tabUsers WHERE uidU=(SELECT min(uidU) FROM tabUsers);");
                drop.Execute(db.Database(), 0);
            }
            break;
        }
    }
    // A month later expired inbound routes and the addresses left without
    // references go too.
    db.Unlock();
    db.SetClock(MonthLater);
    EXPECT_EQ(db.Routes().PruneRoutes(nullptr), kUsersOk);
    db.Unlock();
    // Counts the address rows whose stored nEARefs differs from a fresh count over the five
    // columns that can refer to them: primary address, alias, sender list, route sender and route
    // recipient. Not one may differ.
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabEA WHERE nEARefs <> "
                     "(SELECT count(*) FROM tabUsers WHERE idUEA=uidEA)"
                     "+(SELECT count(*) FROM tabUAlias WHERE idUAEMail=uidEA)"
                     "+(SELECT count(*) FROM tabUEA WHERE idUEAEMail=uidEA)"
                     "+(SELECT count(*) FROM tabRouteStats WHERE idRFrom=uidEA)"
                     "+(SELECT count(*) FROM tabRouteStats WHERE idRTo=uidEA);"),
              "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabUAlias WHERE idUAUser NOT IN (SELECT uidU FROM tabUsers);"), "0");
    // Some routes must be left, or the comparison above would have passed without testing the two
    // route columns.
    EXPECT_NE(Scalar("SELECT count(*) FROM tabRouteStats;"), "0");
    // The values are 256 + 2, 512 + 2, 2 alone and no flag at all. Rows with exactly these flags
    // are the ones that must be gone after the pruning.
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabRouteStats WHERE nRFlags IN (258,514,2,0);"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabEA WHERE nEARefs=0;"), "0");
    // Sender list entries must be left too, so that their part of the recount was put to the test.
    EXPECT_NE(Scalar("SELECT count(*) FROM tabUEA;"), "0");
}

TEST_F(UserDbTest, SetSenderListWritesOnlyTheDifferences)
{
    int64_t id = MakeUser("lists", "lists@example.com");
    // Each step: the new white list, the expected result, and the stored
    // list afterwards with "=" for an entry whose row was kept and "+" for
    // a row written anew.
    struct Step {
        std::vector<std::string> wanted;
        int result;
        const char* stored;
    } steps[] = {
        {{"a@x.example", "b@x.example", "c@x.example"}, kUsersOk, "+a@x.example +b@x.example +c@x.example"},
        {{"a@x.example", "b@x.example", "c@x.example"}, kUsersBadArgument, "=a@x.example =b@x.example =c@x.example"},
        {{"a@x.example", "b@x.example", "d@x.example"}, kUsersOk, "=a@x.example =b@x.example +d@x.example"},
        {{"*@spam's.example", "a@x.example"}, kUsersOk, "+*@spam's.example =a@x.example"},
        {{}, kUsersBadArgument, "=*@spam's.example =a@x.example"},
    };
    std::map<std::string, std::string> rowids;  // of the previous step
    for (const Step& step : steps) {
        EXPECT_EQ(db.SetSenderList(id, 1, nullptr, &step.wanted), step.result) << step.stored;
        std::string stored;
        std::map<std::string, std::string> now;
        // The rowid tells a kept row from one that was deleted and written again, which the
        // address alone could not show. Sorting by address gives the text a fixed order; the star
        // sorts before the letters.
        CSQLStatement rows(("SELECT tabEA.szEAEmail, tabUEA.rowid FROM tabUEA JOIN tabEA ON uidEA=idUEAEMail "
                            "WHERE idUEAUser=" + std::to_string(id) + " AND nUEAFlag=1 ORDER BY tabEA.szEAEmail;")
                               .c_str());
        for (int code = rows.Execute(db.Database(), 0); code == kSqlRow; code = rows.Next()) {
            std::string address = rows.GetText(0), rowid = rows.GetText(1);
            // An entry counts as kept if the same address had the same rowid after the previous
            // step. The count comes first because looking up an unknown key with [] would insert
            // it into the map.
            bool kept = rowids.count(address) && rowids[address] == rowid;
            stored += std::string(stored.empty() ? "" : " ") + (kept ? "=" : "+") + address;
            now[address] = rowid;
        }
        EXPECT_EQ(stored, step.stored);
        rowids = now;
    }
    std::vector<std::string> list;
    ASSERT_EQ(db.GetSenderList(id, 1, &list), kUsersOk);
    EXPECT_EQ(list.size(), 2u);
    // The user has no entries of kind 2, and an empty list is answered with an error, not with
    // success and no entries. User id 0 in the next call is refused as well.
    EXPECT_EQ(db.GetSenderList(id, 2, &list), kUsersBadArgument);
    EXPECT_EQ(db.SetSenderList(0, 1, nullptr, &list), kUsersBadArgument);
    EXPECT_EQ(db.DeleteSenderList(id, 1), kUsersOk);
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabUEA;"), "0");
    // Deleting the list takes the reference away but leaves the address row in place with a count
    // of 0.
    EXPECT_EQ(Scalar("SELECT nEARefs FROM tabEA WHERE szEAEmail='a@x.example';"), "0");
}

TEST_F(UserDbTest, AddRouteCountsPairsAndKeepsMarksUnlessReplaced)
{
    struct Step {
        bool replace;
        const char* sender;
        const char* recipient;
        int32_t size;
        int32_t flags;
        const char* expected;  // "from|to|count|size|flags" of that pair afterwards
    } steps[] = {
        {false, "A@x.example", "b@y.example", 5, 256, "a@x.example|b@y.example|1|5|256"},
        {false, " a@x.example\r\n", "b@y.example junk", 7, 1, "a@x.example|b@y.example|2|12|257"},
        {true, "a@x.example", "b@y.example", 1, 2, "a@x.example|b@y.example|3|13|2"},
        {false, "", "c@y.example", 1, 1, "internal-sender@localhost.invalid|c@y.example|1|1|1"},
        {false, "", "c@y.example", 1, 257, "external-address@localhost.invalid|c@y.example|1|1|257"},
        {false, "d@y.example", "", 1, 2, "d@y.example|external-address@localhost.invalid|1|1|2"},
    };
    // Senders and recipients are tidied before they are stored: lower case, no surrounding blanks
    // or line ends, and nothing after the address. An empty side gets a placeholder address chosen
    // by the flags, so 1 and 257 lead to different senders.
    for (const Step& s : steps) {
        ASSERT_EQ(db.Routes().AddRoute(s.replace, s.sender, s.recipient, s.size, s.flags), kUsersOk)
            << s.sender << " " << db.Database()->GetLastError();
        std::string expected(s.expected);
        // Cuts the pair out of the expected text, the sender up to the first bar and the recipient
        // up to the second, so the query can look for exactly that row.
        std::string from = expected.substr(0, expected.find('|'));
        std::string rest = expected.substr(from.size() + 1);
        std::string to = rest.substr(0, rest.find('|'));
        EXPECT_EQ(Scalar("SELECT f.szEAEmail||'|'||t.szEAEmail||'|'||nRCount||'|'||nRSize||'|'||nRFlags FROM "
                         "tabRouteStats JOIN tabEA AS f ON f.uidEA=idRFrom JOIN tabEA AS t ON t.uidEA=idRTo "
                         "WHERE f.szEAEmail='" + from + "' AND t.szEAEmail='" + to + "';"),
                  expected);
    }
    // With neither side given the call succeeds but stores nothing. The count stays at the 4
    // distinct pairs of the steps above, the first three of which share one row.
    EXPECT_EQ(db.Routes().AddRoute(false, "", " \t", 1, 1), kUsersOk);
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabRouteStats;"), "4");
}

TEST_F(UserDbTest, InboundRoutesExpireAndOutboundNeverByDefault)
{
    // The flag decides the direction: 1 marks the outbound route and 2 the inbound one.
    db.Routes().AddRoute(false, "out@x.example", "far@y.example", 1, 1);
    db.Routes().AddRoute(false, "far@y.example", "in@x.example", 1, 2);
    db.Unlock();
    int64_t later = static_cast<int64_t>(time(nullptr)) + 31 * 86400;
    // Pruning outbound routes answers success although the route is still there, as the last two
    // checks confirm: the one row left has flag 1.
    EXPECT_EQ(db.Routes().PruneOutboundRoutes(later, 100), kUsersOk);
    EXPECT_EQ(db.Routes().PruneInboundRoutes(later, 100), kUsersOk);
    // The second call finds no inbound route left to prune and reports that as a database error,
    // so callers must not take this answer for a damaged file.
    EXPECT_EQ(db.Routes().PruneInboundRoutes(later, 100), kUsersDatabaseError);
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabRouteStats;"), "1");
    EXPECT_EQ(Scalar("SELECT nRFlags FROM tabRouteStats;"), "1");
}

namespace {

// The time the database is told in the next two tests. They move it by hand, so a waiting time can
// pass without any sleeping.
time_t routeClockNow = 1000000;
time_t RouteClock()
{
    return routeClockNow;
}

// Whether another program can write the file now (no lock held on it).
bool OtherProgramCanWrite(const std::string& path)
{
    // The timeout of 0 makes sqlite3 give up at once on a lock instead of waiting. When the insert
    // works it leaves a row in tabDom, a table the tests using this helper do not count.
    ToolResult result = RunTool({"sqlite3", "-cmd", ".timeout 0", path, "INSERT INTO tabDom (szDom) VALUES ('x');"});
    return result.exitCode == 0;
}

}  // namespace

TEST_F(UserDbTest, RouteCountsCommitWithinTheWindow)
{
    db.SetClock(RouteClock);
    ASSERT_EQ(db.Routes().AddRoute(false, "a@x.example", "b@y.example", 1, 2), kUsersOk);
    // The uncommitted count keeps a write transaction open, and SQLite allows one writer at a
    // time, so the other program is turned away.
    EXPECT_FALSE(OtherProgramCanWrite(db.Path()));  // batched
    // One second short of the wait nothing may be committed yet; the second added below completes
    // it.
    routeClockNow += CUserDatabase::kCommitWaitSeconds - 1;
    EXPECT_FALSE(db.CommitPendingWrites());
    routeClockNow += 1;
    EXPECT_TRUE(db.CommitPendingWrites());
    EXPECT_TRUE(OtherProgramCanWrite(db.Path()));
    // The answer tells whether anything was committed, so with no batch open it is false.
    EXPECT_FALSE(db.CommitPendingWrites());

    // A later count finds its batch old and commits it itself.
    ASSERT_EQ(db.Routes().AddRoute(false, "a@x.example", "b@y.example", 1, 2), kUsersOk);
    routeClockNow += CUserDatabase::kCommitWaitSeconds;
    // This call adds its own count and then commits the whole batch. The sum read by the tool is
    // therefore 3: the count of the first batch and the two of this one.
    ASSERT_EQ(db.Routes().AddRoute(false, "c@x.example", "b@y.example", 1, 2), kUsersOk);
    EXPECT_TRUE(OtherProgramCanWrite(db.Path()));
    ToolResult counted = RunTool({"sqlite3", db.Path(), "SELECT sum(nRCount) FROM tabRouteStats;"});
    EXPECT_EQ(counted.output, "3\n");
}

// A user write made without commit stays in the batch no longer than the
// wait, like the route counts: another program then sees it.
TEST_F(UserDbTest, UserWritesWithoutCommitAreCommittedWithinTheWait)
{
    db.SetClock(RouteClock);
    CUserRecord user(&db);
    user.SetUserName("later");
    user.SetEmail("later@example.com");
    user.SetPassword("secret");
    // The second argument is false: the user is written, but the commit is left to the batch.
    ASSERT_EQ(db.AddUser(&user, false), 1);
    EXPECT_FALSE(OtherProgramCanWrite(db.Path()));  // still in the batch
    routeClockNow += CUserDatabase::kCommitWaitSeconds;
    EXPECT_TRUE(db.CommitPendingWrites());
    // The tool reads the file on its own connection, so finding the name proves that the commit
    // happened and not only that the call answered true.
    ToolResult seen = RunTool({"sqlite3", db.Path(), "SELECT szUName FROM tabUsers WHERE szUName='later';"});
    EXPECT_EQ(seen.output, "later\n");

    // A later deferred write commits an old batch itself.
    ASSERT_EQ(db.DisableUserByName("later", false), 1);
    routeClockNow += CUserDatabase::kCommitWaitSeconds;
    // The wait has run out for the batch opened by the call above, so this deferred write ends it
    // and nobody has to call CommitPendingWrites.
    ASSERT_EQ(db.DisableUserById(user.userId, false), 1);
    EXPECT_TRUE(OtherProgramCanWrite(db.Path()));
    // Bit 1 of the flags marks an active user. The committed row must have it cleared.
    seen = RunTool({"sqlite3", db.Path(), "SELECT nUFlags&1 FROM tabUsers WHERE szUName='later';"});
    EXPECT_EQ(seen.output, "0\n");
}

namespace {

// The route counter's clock: read on its thread while the test moves it.
std::atomic<time_t> counterNow{2000000};
// Called on the counter's thread as well as on the test's, which is why the value behind it is
// atomic.
time_t CounterClock()
{
    return counterNow.load();
}

// The messages counted in the file, as a connection of another program
// sees them; -1 while it cannot read (the file being committed).
int64_t CommittedCounts(const std::string& path)
{
    CSQLDatabase reader;
    // Opened for reading only, so that looking at the file cannot take the write lock and disturb
    // what is being tested.
    reader.SetOpenFlags(kSqlOpenReadOnly);
    if (!SqlSucceeded(reader.Open(path.c_str())))
        return -1;
    // The sum over an empty table is null in SQL. The coalesce turns it into 0, which keeps no
    // counts yet apart from the -1 for an unreadable file.
    CSQLStatement query("SELECT coalesce(sum(nRCount),0) FROM tabRouteStats;");
    return query.Execute(&reader, 1) == kSqlRow ? query.GetInt64(0) : -1;
}

}  // namespace

// Queued counts are committed by the counter's thread once the oldest has
// waited the window, whoever calls in the meantime: the file is not locked
// while they wait, and nothing is committed before the window ends.
TEST_F(UserDbTest, QueuedRouteCountsCommitOnTheirOwnThreadWithinTheWindow)
{
    // The clock is set before the counter starts, so its thread does not see the real time first
    // and then a jump back.
    db.SetClock(CounterClock);
    ASSERT_EQ(db.Routes().StartRouteCounter(), kUsersOk);
    ASSERT_EQ(db.Routes().QueueRoute(false, "a@x.example", "b@y.example", 1, 2), kUsersOk);
    ASSERT_EQ(db.Routes().QueueRoute(false, "a@x.example", "b@y.example", 1, 2), kUsersOk);
    // The window has one second left. The third count is queued now, so it is much younger than
    // the two before it.
    counterNow += CUserDatabase::kCommitWaitSeconds - 1;
    ASSERT_EQ(db.Routes().QueueRoute(false, "c@x.example", "b@y.example", 1, 2), kUsersOk);
    // Unlike AddRoute, which holds the file from the first count on, queued counts leave it free
    // for other programs.
    EXPECT_TRUE(OtherProgramCanWrite(db.Path()));
    EXPECT_EQ(CommittedCounts(db.Path()), 0);
    // The window ends for the oldest counts, and the younger third goes with them: all 3 must
    // appear. The wait is in real time, since the thread needs a moment to notice that the clock
    // has moved.
    counterNow += 1;
    EXPECT_TRUE(WaitUntil([&] { return CommittedCounts(db.Path()) == 3; }, 60000));
    // Three counts but two rows, as two of them belong to the same pair.
    EXPECT_EQ(Scalar("SELECT count(*) FROM tabRouteStats;"), "2");
}

// While another program holds the file, counting neither waits nor fails:
// the counts stay queued and are committed, once, when the file is free.
TEST_F(UserDbTest, QueuedRouteCountsOutwaitAnotherProgramsLock)
{
    db.SetClock(CounterClock);
    ASSERT_EQ(db.Routes().StartRouteCounter(), kUsersOk);
    CSQLDatabase other;
    ASSERT_TRUE(SqlSucceeded(other.Open(db.Path().c_str())));
    // An exclusive transaction keeps out every other writer, so the counter cannot commit until
    // the COMMIT below.
    ASSERT_TRUE(SqlSucceeded(other.ExecuteSQL("BEGIN EXCLUSIVE TRANSACTION;")));
    // Both calls must answer success while the file is locked, since queueing does not need the
    // file.
    ASSERT_EQ(db.Routes().QueueRoute(false, "a@x.example", "b@y.example", 1, 2), kUsersOk);
    ASSERT_EQ(db.Routes().QueueRoute(false, "a@x.example", "d@y.example", 1, 2), kUsersOk);
    EXPECT_FALSE(db.Routes().FlushRouteCounts()) << "the file is locked: nothing can be committed";
    ASSERT_TRUE(SqlSucceeded(other.ExecuteSQL("COMMIT;")));
    EXPECT_TRUE(db.Routes().FlushRouteCounts());
    // The second flush finds an empty queue. It still answers true and must not write the same
    // counts again, which the total of 2 confirms.
    EXPECT_TRUE(db.Routes().FlushRouteCounts());
    EXPECT_EQ(CommittedCounts(db.Path()), 2) << "each counted once";
}

// The end commits what is queued, though the window never ended; a queue
// longer than one transaction's share goes whole; a count the file refuses
// is left out without costing the others.
TEST(UserDbRouteCounter, TheEndCommitsEveryQueuedCount)
{
    TempFolder folder;
    // Remembered to show at the end that the clock stood still, so that the window cannot be what
    // caused the commit.
    const time_t frozen = counterNow.load();
    // Declared outside the block because the file is read after the database object has gone.
    std::string path;
    {
        CUserDatabase db;
        ASSERT_EQ(db.Open(folder.Path().c_str(), "email"), 0);
        path = db.Path();
        db.SetClock(CounterClock);
        ASSERT_EQ(db.Routes().StartRouteCounter(), kUsersOk);
        // Seven more than two full shares, so that at least three transactions are needed to write
        // them all.
        const size_t many = CRouteCounter::kCountsPerCommit * 2 + 7;
        for (size_t i = 0; i < many; i++)
            db.Routes().QueueRoute(false, "a@x.example", "b@y.example", 1, 2);
        // This count is refused when it is written. It stands between good ones, so the one queued
        // after it shows that the rest still gets through.
        db.Routes().QueueRoute(false, "no address at all", "b@y.example", 1, 2);
        db.Routes().QueueRoute(false, "e@x.example", "b@y.example", 1, 2);
        EXPECT_EQ(CommittedCounts(path), 0);
    }
    EXPECT_EQ(counterNow.load(), frozen);
    // The file is read after the destructor has run. The total is the two shares and 7, plus 1 for
    // the sender e; the refused count is missing.
    EXPECT_EQ(CommittedCounts(path), static_cast<int64_t>(CRouteCounter::kCountsPerCommit * 2 + 8));
}

// Clearing a route's bits commits the counts queued before it first: a
// count queued earlier cannot set them again afterwards.
TEST_F(UserDbTest, ClearingRouteFlagsFollowsTheCountsQueuedBefore)
{
    db.SetClock(CounterClock);
    ASSERT_EQ(db.Routes().StartRouteCounter(), kUsersOk);
    ASSERT_EQ(db.Routes().QueueRoute(false, "", "far@y.example", 1, 257), kUsersOk);
    // The queued count carries 257, which is 256 + 1, and clearing 256 must leave 1. Were the
    // count written after the clearing, the row would still show 257.
    ASSERT_EQ(db.Routes().ClearRouteFlags("*", "far@y.example", 256), kUsersOk);
    db.Unlock();
    EXPECT_EQ(Scalar("SELECT nRFlags FROM tabRouteStats;"), "1");
}

// The statement trace that logs/dbusers.log turns on shows the statements,
// never the passwords bound into them.
TEST(UserDbTrace, PasswordsStayOutOfTheStatementTrace)
{
    TempFolder folder;
    // The file is made empty before the database opens, as its presence is what turns the trace
    // on.
    folder.Write("logs/dbusers.log", "");
    {
        // The trace is found by a relative path, so the working folder is changed for as long as
        // the database lives. The database is declared later and is therefore destroyed before the
        // folder is changed back.
        WorkingFolderScope scope(folder.Path());
        CUserDatabase db;
        ASSERT_EQ(db.Open(".", "email"), 0);
        CUserRecord user(&db);
        user.SetUserName("traced");
        user.SetPassword("Pa55-secret-word");
        ASSERT_EQ(db.AddUser(&user, true), 1);
        EXPECT_EQ(db.Authenticate("traced", "Pa55-secret-word", nullptr, nullptr), kUsersOk);
        // The wrong password ends in the same words as the right one, so the single search below
        // covers both.
        EXPECT_EQ(db.Authenticate("traced", "Wrong-secret-word", nullptr, nullptr), kUsersWrongPassword);
    }
    std::string trace = folder.Read("logs/dbusers.log");
    // Checks first that statements were traced at all. With an empty trace the search for the
    // password would succeed and prove nothing.
    EXPECT_NE(trace.find("tabUsers"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("secret-word"), std::string::npos) << trace;
}
