/*
 * Exercises the user database through cursors opened for several kinds of search, address lookup,
 * disabling and deleting of records, and the wording of login errors. A cursor test saves users,
 * opens a cursor and usually hands it to NamesOf, which turns the rows, or the failure code, into
 * one string to compare with a table. GoogleTest builds a new fixture for each test, so tests
 * share no rows, but within a test the saved users stay and later steps build on them. The error
 * text test needs no database and does without the fixture.
 */
#include "storage/sql_result.h"
#include "tests/users/user_db_fixture.h"
#include "users/user_query.h"
#include "users/users_result.h"

namespace {

// The user names of every row of an opened cursor, with its column.
std::string NamesOf(CUserDatabase& db, std::unique_ptr<CUserQuery>& query, int opened, const char* column)
{
    std::string names;
    // A failed open still leaves a query object behind, so it is closed on this path too. The code
    // becomes text such as "<-3>", which lets a case table hold failures and rows in the same
    // field.
    if (opened != kUsersOk) {
        db.CloseQuery(&query);
        return "<" + std::to_string(opened) + ">";
    }
    // A successful open already stands on the first row, so the row is read before Next is called;
    // calling Next first would skip it. Any result other than a row ends the loop.
    for (int step = kSqlRow; step == kSqlRow; step = query->Next()) {
        const char* value = query->GetText(column);
        names += std::string(names.empty() ? "" : " ") + query->GetUserName() + "=" + (value ? value : "");
    }
    db.CloseQuery(&query);
    return names;
}

}  // namespace

// Bob is saved before Alice, so the expected order shows sorting by name and not by insertion.
// Carl is disabled: he appears for "*" when activeOnly is false, yet his exact address gives -3
// when it is true. The quoted SQL text must be matched as a plain address and find nobody.
TEST_F(UserDbTest, QueryUsersListsUsersWithTheirAddressesByName)
{
    MakeUser("bob", "bob@example.com", "pw", {"b@example.com"});
    MakeUser("Alice", "alice@example.com");
    int64_t gone = MakeUser("carl", "carl@example.com");
    ASSERT_EQ(db.DisableUserById(gone, true), 1);
    std::unique_ptr<CUserQuery> query;
    struct Case {
        const char* address;
        bool activeOnly;
        const char* names;
    } cases[] = {
        {nullptr, true, "Alice=alice@example.com bob=bob@example.com,b@example.com"},
        {"*", false, "Alice=alice@example.com bob=bob@example.com,b@example.com carl=carl@example.com"},
        {"BOB@example.com", true, "bob=bob@example.com,b@example.com"},
        {"carl@example.com", true, "<-3>"},
        {"' OR 1=1 --", false, "<-3>"},
    };
    for (const Case& c : cases) {
        int opened = db.QueryUsers(c.address, &query, c.activeOnly);
        // Holds for the -3 cases as well: the caller has a cursor to close whatever the result.
        // The same pointer serves all cases, so closing must set it back to null.
        EXPECT_NE(query, nullptr);
        std::string names = NamesOf(db, query, opened, "aszAlias");
        // The alias order inside group_concat is the rows' order; compare as written.
        EXPECT_EQ(names, c.names) << (c.address ? c.address : "null");
        EXPECT_EQ(query, nullptr);
    }
}

TEST_F(UserDbTest, CursorRowsLoadIntoRecords)
{
    MakeUser("one", "one@example.com", "pw1");
    MakeUser("two", "two@example.com", "pw2");
    std::unique_ptr<CUserQuery> query;
    ASSERT_EQ(db.QueryUsers("*", &query, true), kUsersOk);
    CUserRecord first(&db);
    // Reads the row the cursor stands on without moving it, and leaves the record unmodified.
    first.LoadFromQuery(*query);
    EXPECT_STREQ(first.GetName(), "one");
    EXPECT_EQ(first.email, "one@example.com");
    EXPECT_FALSE(first.IsModified());
    CUser* next = nullptr;
    // LoadRow steps forward before it loads, so this yields "two" and not "one" again. At the end
    // it reports not found and leaves the record from the previous call in place, which is why it
    // still has to be deleted.
    ASSERT_EQ(db.LoadRow(query.get(), &next), kUsersOk);
    EXPECT_STREQ(next->GetName(), "two");
    EXPECT_STREQ(next->GetPassword(), "pw2");
    EXPECT_EQ(db.LoadRow(query.get(), &next), kUsersNotFound);
    EXPECT_STREQ(next->GetName(), "two");
    db.DeleteRecord(&next);
    db.CloseQuery(&query);
}

TEST_F(UserDbTest, SettingsTextOfACursorRowAsTextAndXml)
{
    CUserRecord user(&db);
    // The u and e lines become the user name and address, which is how the query below finds the
    // user, and they do not come back in the settings text. The other lines do, in order and
    // without the final line break.
    user.ParseSettings("u=xml\ne=xml@example.com\nlang=de\nsig=a<b & \"c\"\nbad name=x\n<x>=y\n");
    ASSERT_EQ(db.AddUser(&user, true), 1);
    std::unique_ptr<CUserQuery> query;
    ASSERT_EQ(db.QueryUsers("xml@example.com", &query, true), kUsersOk);
    std::string text, xml;
    ASSERT_EQ(query->GetSettingsText(&text, false), kUsersOk);
    EXPECT_EQ(text, "lang=de\nsig=a<b & \"c\"\nbad name=x\n<x>=y");
    ASSERT_EQ(query->GetSettingsText(&xml, true), kUsersOk);
    // Names that are no XML names are left out rather than break the XML.
    EXPECT_EQ(xml, "<lang>de</lang>\r\n<sig>a&lt;b &amp; &quot;c&quot;</sig>\r\n");
    db.CloseQuery(&query);
}

// Each user but "due" misses one condition of the spam alert search: "admin" lacks the review
// flag, "nonew" has no new spam, "late" has a date after 200, "nodate" has none, and "alerted" was
// alerted at 5. In the external account search "on" and "yes" count as enabled, "off" or no
// setting does not.
TEST_F(UserDbTest, ExternalAccountAndSpamAlertCursorsSelectTheirUsers)
{
    struct Make {
        const char* name;
        int32_t flags;
        int32_t spamNew, spamDate, spamAlerts;
        const char* p3d;
    } makes[] = {
        {"due", kUserActive | kUserReviewsSpam, 3, 100, 0, "on"},
        {"admin", kUserActive, 3, 100, 0, "off"},
        {"nonew", kUserActive | kUserReviewsSpam, 0, 100, 0, nullptr},
        {"late", kUserActive | kUserReviewsSpam, 3, 500, 0, nullptr},
        {"nodate", kUserActive | kUserReviewsSpam, 3, 0, 0, "yes"},
        {"alerted", kUserActive | kUserReviewsSpam, 3, 100, 5, nullptr},
    };
    for (const Make& m : makes) {
        CUserRecord user(&db);
        user.SetUserName(m.name);
        user.SetEmail((std::string(m.name) + "@example.com").c_str());
        user.flags = m.flags;
        user.spamNew = m.spamNew;
        user.spamDate = m.spamDate;
        user.spamAlerts = m.spamAlerts;
        if (m.p3d)
            user.SetSetting("p3denable", m.p3d);
        ASSERT_EQ(db.AddUser(&user, true), 1);
    }
    std::unique_ptr<CUserQuery> query;
    EXPECT_EQ(NamesOf(db, query, db.QuerySpamAlertUsers(200, 5, &query), "szEmail"), "due=due@example.com");
    // With 0 as second argument the earlier alert at 5 no longer excludes "alerted"; with 5 it
    // did.
    EXPECT_EQ(NamesOf(db, query, db.QuerySpamAlertUsers(200, 0, &query), "szEmail"),
              "due=due@example.com alerted=alerted@example.com");
    EXPECT_EQ(NamesOf(db, query, db.QuerySpamAlertUsers(50, 0, &query), "szEmail"), "<-3>");
    EXPECT_EQ(NamesOf(db, query, db.QueryExternalAccountUsers(0, &query), "nUExtAcc"), "due=1 nodate=1");
    EXPECT_EQ(NamesOf(db, query, db.QueryExternalAccountUsers(static_cast<int64_t>(time(nullptr)) + 60, &query), "nUExtAcc"),
              "<-3>");
}

TEST_F(UserDbTest, SenderListCursorMatchesPatternsBothWays)
{
    int64_t ann = MakeUser("ann", "ann@example.com", "pw", {"*@team.example.com"});
    int64_t ben = MakeUser("ben", "ben@example.com");
    std::vector<std::string> white = {"*@partner.example", "o'neil@quote.example"};
    std::vector<std::string> black = {"spam@bad.example"};
    ASSERT_EQ(db.SetSenderList(ann, 1, nullptr, &white), kUsersOk);
    ASSERT_EQ(db.SetSenderList(ben, 2, nullptr, &black), kUsersOk);
    struct Case {
        int32_t kind;
        const char* sender;
        const char* other;
        const char* recipient;
        const char* rows;  // "name=list entry"
    } cases[] = {
        {1, "joe@PARTNER.example", nullptr, "ann@example.com", "ann=*@partner.example"},
        {1, "joe@partner.example", nullptr, "x@team.example.com", "ann=*@partner.example"},
        {1, "joe@partner.example", nullptr, "ben@example.com", "<-3>"},
        {1, "nobody@else.example", "joe@partner.example", "ann@example.com", "ann=*@partner.example"},
        {1, "O'Neil@quote.example", nullptr, "ann@example.com", "ann=o'neil@quote.example"},
        {1, "x' OR '1'='1", nullptr, "ann@example.com", "<-3>"},
        {2, "spam@bad.example", nullptr, "ben@example.com", "ben=spam@bad.example"},
        {2, "spam@bad.example", nullptr, "ann@example.com", "<-3>"},
        {1, nullptr, nullptr, "ann@example.com", "<-1>"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CUserQuery> query;
        int opened = db.QuerySenderLists(c.kind, c.sender, c.other, c.recipient, &query);
        EXPECT_EQ(NamesOf(db, query, opened, c.kind == 1 ? "szWhite" : "szBlack"), c.rows)
            << (c.sender ? c.sender : "null");
    }
}

// Flag 0 finds primary addresses (1) and aliases (2) but not the entry with flag 4, which must be
// asked for by its own flag. The upper-case row asks for flag 1, where no sales pattern is stored.
TEST_F(UserDbTest, FindAddressMatchesStoredPatternsByFlag)
{
    int64_t id = MakeUser("pat", "pat@example.com", "pw", {"sales-*@example.com"});
    ASSERT_EQ(db.AddAlias(id, "spam-*@example.com", true), kUsersOk);
    struct Case {
        const char* text;
        int32_t flag;
        int result;
        const char* address;
        int32_t foundFlag;
    } cases[] = {
        {"sales-eu@example.com", 0, kUsersOk, "sales-*@example.com", 2},
        {"sales-eu@example.com", 2, kUsersOk, "sales-*@example.com", 2},
        {"pat@example.com", 0, kUsersOk, "pat@example.com", 1},
        {"pat@example.com", 2, kUsersNotFound, "", 0},
        {"spam-x@example.com", 0, kUsersNotFound, "", 0},
        {"spam-x@example.com", 4, kUsersOk, "spam-*@example.com", 4},
        {"SALES-EU@EXAMPLE.COM", 1, kUsersNotFound, "", 0},
        {"' OR 1=1 --", 0, kUsersNotFound, "", 0},
    };
    for (const Case& c : cases) {
        std::string address;
        // The call overwrites the flag with that of the match, for example 0 becomes 2, so each
        // case works on a copy.
        int32_t flag = c.flag;
        EXPECT_EQ(db.FindAddress(c.text, &address, &flag), c.result) << c.text;
        if (c.result == kUsersOk) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(flag, c.foundFlag) << c.text;
        }
    }
}

// The cases run on what the previous one left. "A1" disables a1, then a2 goes while B3 is kept,
// then everyone but b4, then b4 itself. Unknown names and users already disabled are not counted.
TEST_F(UserDbTest, DisableUsersByNameKeepsTheKeptOnes)
{
    for (const char* name : {"a1", "a2", "B3", "b4"})
        MakeUser(name, (std::string(name) + "@example.com").c_str());
    struct Case {
        std::vector<std::string> names;
        bool withNames;
        std::vector<std::string> keep;
        int32_t count;
        const char* active;  // names still active afterwards
    } cases[] = {
        {{"A1", "nobody"}, true, {}, 1, "a2 B3 b4"},
        {{"a2", "b3"}, true, {"B3"}, 1, "B3 b4"},
        {{}, false, {"b4"}, 1, "b4"},
        {{}, false, {}, 1, ""},
    };
    for (const Case& c : cases) {
        int32_t count = -1;
        // A null list means all users.
        EXPECT_EQ(db.DisableUsersByName(c.withNames ? &c.names : nullptr, &c.keep, &count, true), 1);
        EXPECT_EQ(count, c.count) << c.active;
        // With nobody active group_concat gives NULL, which Scalar would report as "<null>";
        // coalesce makes it empty text. The inner ORDER BY fixes the order of the names.
        EXPECT_EQ(Scalar("SELECT coalesce(group_concat(szUName,' '),'') FROM (SELECT szUName FROM tabUsers "
                         "WHERE nUFlags&1 ORDER BY uidU);"),
                  c.active);
    }
    CUserRecord user(&db);
    user.SetUserName("again");
    ASSERT_EQ(db.AddUser(&user, true), 1);
    EXPECT_EQ(db.DisableUser(&user, true), 1);
    EXPECT_EQ(user.flags & kUserActive, 0);
    EXPECT_EQ(Scalar("SELECT nUFlags&1 FROM tabUsers WHERE szUName='again';"), "0");
}

TEST_F(UserDbTest, AddUserAndFreeSavesAndReleases)
{
    // Held as a base pointer because the call takes its address and sets it to null after freeing
    // the record.
    CUser* user = new CUserRecord(&db);
    static_cast<CUserRecord*>(user)->SetUserName("freed");
    EXPECT_EQ(db.AddUserAndFree(&user, true), 1);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(Scalar("SELECT szUName FROM tabUsers;"), "freed");
}

TEST(UserDbTexts, AuthErrorTextForEveryResult)
{
    struct Case {
        int code;
        int directory;
        const char* error;
        const char* text;
    } cases[] = {
        {kUsersOk, 0, nullptr, ""},
        {kUsersBadArgument, 0, nullptr, "unknown error"},
        {kUsersBadArgument, 0, "boom", "Error (boom)"},
        {kUsersNotFound, 0, nullptr, "user not found"},
        {kUsersWrongPassword, 0, nullptr, "incorrect password"},
        {kUsersDirectoryAdminRefused, 0, nullptr, "incorrect Active Directory admin details specified, cannot query"},
        {kUsersDirectoryError, 0x31, "Invalid credentials", "Active Directory error (0x31 - Invalid credentials)"},
        {kUsersDatabaseError, 0, nullptr, "database error"},
        {kUsersLdapError, 0, "LDAP Bind failure: x", "LDAP error (LDAP Bind failure: x)"},
        {-99, 0, nullptr, "incorrect password"},
    };
    for (const Case& c : cases) {
        // The leading bracket shows that the text is appended to what the string already holds.
        std::string out = "[";
        CUserDatabase::AuthErrorText(c.code, c.directory, c.error, &out);
        EXPECT_EQ(out, std::string("[") + c.text) << c.code;
    }
}
