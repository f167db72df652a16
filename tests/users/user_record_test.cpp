/*
 * Checks how a CUserRecord's settings survive each way in and out: parsed from text, set one by
 * one, taken from a web request, and saved and read back through the fixture's database. A setting
 * ends up in a typed field or flag, in an address list or among the extra settings, and
 * FormatSettings, GetSetting and JoinExtraSettings show which. Address lists act differently
 * before the first AddUser, so the order of those calls matters.
 */
#include "foundation/text/binstr.h"
#include "foundation/text/quoting.h"
#include "net/http_request.h"
#include "tests/users/user_db_fixture.h"
#include "users/users_result.h"

TEST_F(UserDbTest, SettingsTextRoundTripsThroughTheDatabase)
{
    CUserRecord user(&db);
    // The text mixes CR LF with LF and holds two lines that must not come back: ACTION, a reserved
    // name, and "broken", which has no equals sign.
    user.ParseSettings("u=erin\r\np=pw\nd=Erin E\ne=erin@example.com\nmboxquota=250\nspamreview=User\nfwd=yes\n"
                       "fwddeliver=off\nalias=erin.e@example.com,ee@example.com\nlang=de\nspamblist=x@y.example\n"
                       "sig=\"line one\"\nACTION=save\nbroken\n");
    ASSERT_EQ(db.AddUser(&user, true), 1);

    CUser* found = nullptr;
    ASSERT_EQ(db.FindUser("erin", &found, 1), kUsersOk);
    auto* record = static_cast<CUserRecord*>(found);
    // FormatSettings writes in its own order, not the order parsed: alias moves ahead of
    // spamreview, and lang, spamblist and sig follow the built-in settings. The quotes round sig
    // stay in this text, while GetSetting takes them off.
    EXPECT_EQ(record->FormatSettings(),
              "u=erin\np=pw\nd=Erin E\ne=erin@example.com\nmboxquota=250\nalias=erin.e@example.com,ee@example.com\n"
              "spamreview=User\nfwd=on\nfwddeliver=off\nlang=de\nspamblist=x@y.example\nsig=\"line one\"");
    // Names match whatever their case, flags read as Yes or No rather than on or off, and an
    // unknown or dropped name gives an empty string, not null. alias puts the user's own address
    // first, which FormatSettings leaves out.
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"LANG", "de"}, {"sig", "line one"}, {"fwd", "Yes"}, {"fwddeliver", "No"}, {"missing", ""},
        {"ACTION", ""}, {"e", "erin@example.com"},
        {"alias", "erin@example.com,erin.e@example.com,ee@example.com"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(record->GetSetting(c.name), c.value) << c.name;
    db.DeleteRecord(&found);
}

TEST_F(UserDbTest, ParseSettingsResetsMissingValues)
{
    CUserRecord user(&db);
    user.ParseSettings("u=frank\nmboxquota=9\nspamreview=User\nlang=en\n");
    // This text names only d, so the rest falls back: the name to an empty string, the quota from
    // 9 to 0, the review flag to off and lang to nothing.
    user.ParseSettings("d=Frank\n");
    EXPECT_STREQ(user.GetName(), "");
    EXPECT_EQ(user.mailboxQuota, 0);
    EXPECT_EQ(user.flags & kUserReviewsSpam, 0);
    EXPECT_STREQ(user.GetSetting("lang"), "");
    // Empty text is the exception: it leaves the record as it is instead of resetting it.
    user.ParseSettings("");
    EXPECT_STREQ(user.GetSetting("d"), "Frank");
}

TEST_F(UserDbTest, ExtraSettingChangesOnlyWhenTheValueDiffers)
{
    CUserRecord user(&db);
    EXPECT_TRUE(user.ChangeSetting("theme", "dark"));
    user.settingsChanged = false;
    EXPECT_FALSE(user.ChangeSetting("THEME", "dark"));
    EXPECT_FALSE(user.settingsChanged);
    EXPECT_TRUE(user.ChangeSetting("theme", "light"));
    EXPECT_STREQ(user.GetSetting("theme"), "light");

    // For fwd the return value does not tell whether anything changed: the flag is already set, so
    // the call returns true yet the record stays unmodified.
    user.flags = kUserForward;
    user.SetModified(false);
    EXPECT_TRUE(user.ChangeSetting("fwd", "yes"));
    EXPECT_FALSE(user.IsModified());
}

// Settings are stored quote-escaped (as the web pages' user fields write
// them): a value holding a line break, CR, TAB, quote or backslash reads
// back as it was, after a round through the database too.
TEST_F(UserDbTest, QuoteEscapedSettingsReadBackAsWritten)
{
    const char* values[] = {"first line\nsecond line", "a\r\nb", "col\tcol", "say \"hi\"", "C:\\dir\\", "plain"};
    CUserRecord user(&db);
    user.SetUserName("quoted");
    user.SetEmail("quoted@example.com");
    for (size_t i = 0; i < std::size(values); ++i) {
        CStr stored(static_cast<int32_t>(std::strlen(values[i])), values[i]);
        // QuoteEscape rewrites stored in place, so ChangeSetting gets the escaped form and
        // GetSetting has to undo it. "plain" has nothing to escape and must pass unaltered.
        QuoteEscape(stored);
        user.ChangeSetting(("note" + std::to_string(i)).c_str(), stored.data);
    }
    ASSERT_EQ(db.AddUser(&user, true), 1);
    CUser* found = nullptr;
    ASSERT_EQ(db.FindUser("quoted", &found, 1), kUsersOk);
    for (CUserRecord* record : {&user, static_cast<CUserRecord*>(found)}) {
        for (size_t i = 0; i < std::size(values); ++i)
            EXPECT_STREQ(record->GetSetting(("note" + std::to_string(i)).c_str()), values[i]) << i;
    }
    db.DeleteRecord(&found);
}

// A line is reserved only when a known name in its exact case is followed by the equals sign:
// "U=x" and a bare "u" are not. spamblist is not reserved, which is why it shows up among the
// extra settings.
TEST(UserRecordReserved, ReservedPrefixesAreExact)
{
    struct Case {
        const char* line;
        bool reserved;
    } cases[] = {
        {"u=x", true},        {"U=x", false},        {"alias=a", true},   {"spamalias=", true},
        {"spamblist=x", false}, {"ACTION=go", true}, {"action=go", false}, {"Nnewspam=1", true},
        {"m=1", true},        {"mboxquota=5", true}, {"lang=de", false},  {"u", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUserRecord::IsReservedSetting(c.line), c.reserved) << c.line;
}

TEST_F(UserDbTest, ListsOfARecordNeverSavedWaitForTheFirstSave)
{
    CUserRecord user(&db);
    // Argument 1 selects spamwlist and 2 spamblist; for GetAliases 0 selects alias and 1
    // spamalias. A list with nothing in it comes back as null, so test before dereferencing.
    EXPECT_EQ(user.GetSenderList(1), nullptr);  // nothing stored, nothing loaded
    EXPECT_EQ(user.GetAliases(0), nullptr);
    user.ParseSettings("u=gina\ne=gina@example.com\nspamalias=gina.spam@example.com\n"
                       "spamwlist=friend@x.example,*@partner.example\nspamblist=foe@y.example\n");
    // A list set at once needs a saved user: nothing is stored, and the list
    // parsed above waits for the first save.
    EXPECT_FALSE(user.ChangeSetting("spamwlist", "other@z.example"));
    // Unlike the sender list above, an alias added before the save is accepted: it turns up in
    // FormatSettings after AddUser.
    EXPECT_TRUE(user.AddAlias("gina.g@example.com", false));
    ASSERT_EQ(db.AddUser(&user, true), 1);

    CUser* found = nullptr;
    ASSERT_EQ(db.FindUser("gina", &found, 1), kUsersOk);
    auto* record = static_cast<CUserRecord*>(found);
    ASSERT_NE(record->GetSenderList(1), nullptr);
    EXPECT_EQ(*record->GetSenderList(1), (std::vector<std::string>{"friend@x.example", "*@partner.example"}));
    ASSERT_NE(record->GetSenderList(2), nullptr);
    EXPECT_EQ(*record->GetSenderList(2), (std::vector<std::string>{"foe@y.example"}));
    EXPECT_STREQ(record->GetSetting("spamwlist"), "friend@x.example,*@partner.example");
    EXPECT_EQ(record->FormatSettings(),
              "u=gina\np=\nd=\ne=gina@example.com\nmboxquota=0\nalias=gina.g@example.com\n"
              "spamalias=gina.spam@example.com\nspamwlist=friend@x.example,*@partner.example\n"
              "spamreview=Admin\nfwd=off\nfwddeliver=off\nspamblist=foe@y.example");

    // Saved now: lists change at once.
    EXPECT_TRUE(record->ChangeSetting("spamwlist", "friend@x.example,new@x.example"));
    EXPECT_STREQ(record->GetSetting("spamwlist"), "friend@x.example,new@x.example");
    EXPECT_TRUE(record->AddAlias("Gina.Third@Example.com", true));
    EXPECT_EQ(*record->GetAliases(1), (std::vector<std::string>{"gina.spam@example.com", "gina.third@example.com"}));
    EXPECT_TRUE(record->DeleteSenderList(2));
    EXPECT_EQ(record->GetSenderList(2), nullptr);
    EXPECT_TRUE(record->DeleteAliases(true));
    EXPECT_EQ(record->GetAliases(1), nullptr);
    db.DeleteRecord(&found);
}

TEST_F(UserDbTest, AliasesAreRewrittenOnlyWhenTheyDiffer)
{
    int64_t id = MakeUser("hal", "hal@example.com", "pw", {"h1@example.com", "h2@example.com"});
    // Every alias row deleted is counted.
    for (const char* sql : {"CREATE TEMP TABLE aliasDeletes (n INTEGER);",
                            "CREATE TEMP TRIGGER countAliasDeletes AFTER DELETE ON tabUAlias BEGIN "
                            "INSERT INTO aliasDeletes VALUES (1); END;"}) {
        // Table and trigger are TEMP, so they exist only on the connection that makes them; they
        // must be created through db.Database() for the trigger to see what SaveUser deletes.
        CSQLStatement make(sql);
        ASSERT_EQ(make.Execute(db.Database(), 0), 101);
    }
    auto deletes = [this] { return Scalar("SELECT count(*) FROM aliasDeletes;"); };
    std::string before = deletes();
    // Step one has the stored pair in another order and case plus the user's own address, which is
    // not an alias, so no row is deleted. Step two swaps h2 for h3 and must delete. Step three
    // offers h9 for an inactive user, and h1 and h3 remain.
    struct Step {
        const char* aliases;
        bool active;
        bool rewritten;
        const char* stored;
    } steps[] = {
        {"H2@EXAMPLE.com,h1@example.com,hal@example.com", true, false, "h1@example.com,h2@example.com"},
        {"h1@example.com,h3@example.com", true, true, "h1@example.com,h3@example.com"},
        {"h9@example.com", false, false, "h1@example.com,h3@example.com"},  // a disabled user's stay
    };
    for (const Step& step : steps) {
        CUser* user = nullptr;
        ASSERT_EQ(db.FindUserById(id, &user, false), kUsersOk);
        auto* record = static_cast<CUserRecord*>(user);
        if (!step.active)
            record->flags &= ~kUserActive;
        record->ChangeSetting("alias", step.aliases);
        ASSERT_EQ(db.SaveUser(record, true, true), 1);
        db.DeleteRecord(&user);
        EXPECT_EQ(deletes() != before, step.rewritten) << step.aliases;
        EXPECT_EQ(Scalar("SELECT group_concat(szEAEmail) FROM (SELECT szEAEmail FROM tabUAlias JOIN tabEA ON "
                         "uidEA=idUAEMail WHERE nAFlag=2 AND idUAUser=" + std::to_string(id) +
                         " ORDER BY szEAEmail);"),
                  step.stored);
        before = deletes();
    }
}

TEST_F(UserDbTest, SettingSettersKeepReservedNamesOutOfTheExtraSettings)
{
    CUserRecord user(&db);
    // The rows share one record and build on each other. mboxquota and spamreview go to a field
    // and a flag and report a change, Nspam and ACTION are dropped with false, and ip reports a
    // change only when its text differs.
    struct Case {
        const char* name;
        const char* value;
        bool changed;
        const char* extra;  // the extra settings afterwards
    } cases[] = {
        {"lang", "de", true, "lang=de"},
        {"LANG", "de", false, "lang=de"},
        {"mboxquota", "7", true, "lang=de"},
        {"Nspam", "3", false, "lang=de"},
        {"ACTION", "save", false, "lang=de"},
        {"spamreview", "User", true, "lang=de"},
        {"ip", "10.0.0.1", true, "lang=de"},
        {"ip", "10.0.0.1", false, "lang=de"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(user.ChangeSetting(c.name, c.value), c.changed) << c.name;
        EXPECT_EQ(user.JoinExtraSettings(), c.extra) << c.name;
    }
    EXPECT_EQ(user.mailboxQuota, 7);
    EXPECT_NE(user.flags & kUserReviewsSpam, 0);
    EXPECT_EQ(user.GetIPText(), "10.0.0.1");

    struct Typed {
        const char* name;
        int kind;  // 0 on/off, 1 number
        int64_t value;
        bool changed;
        const char* stored;
    } typed[] = {
        {"p3denable", 0, 1, true, "on"},  {"p3denable", 0, 1, false, "on"}, {"p3denable", 0, 0, true, "off"},
        {"level", 1, 12, true, "12"},     {"level", 1, 12, false, "12"},    {"level", 1, -3, true, "-3"},
        {"mboxquota", 1, 5, false, ""},
    };
    for (const Typed& t : typed) {
        bool changed = t.kind == 0 ? user.SetSettingOnOff(t.name, t.value != 0) : user.SetSettingInt(t.name, t.value);
        EXPECT_EQ(changed, t.changed) << t.name << " " << t.value;
        // mboxquota is not read back; its row checks only that SetSettingInt returns false for
        // that name.
        EXPECT_STREQ(t.kind == 1 && std::string(t.name) == "mboxquota" ? "" : user.GetSetting(t.name), t.stored);
    }
    // A value already reading as the same flag or number counts as unchanged.
    user.ChangeSetting("p3denable", "Yes");
    EXPECT_FALSE(user.SetSettingOnOff("p3denable", true));
    // The comma is skipped when the text is read as a number, so "1,200" equals 1200.
    user.ChangeSetting("level", "1,200");
    EXPECT_FALSE(user.SetSettingInt("level", 1200));
}

TEST_F(UserDbTest, WebRequestSetsTheRecordLikeTheSettingsText)
{
    CUserRecord user(&db);
    user.ParseSettings("u=ivy\np=secret\nd=Ivy\ne=ivy@example.com\nmboxquota=50\nfwd=on\ntheme=dark\n");
    // Query values are decoded exactly once: "50%25+off" becomes "50% off", and "x%2540y" becomes
    // "x%40y", not "x@y".
    CStr raw("GET /user?d=Ivy%20I&fwddeliver=on&spamreview=User&theme=light&note=50%25+off&ACTION=save"
             "&alias=ivy.i%40example.com&spamblist=x%2540y HTTP/1.1\r\nHost: x\r\n\r\n");
    CHTTPRequest request;
    CHTTPSpoolFile* spool = nullptr;
    request.Set(0, "127.0.0.1", raw.length, &raw, &spool);
    user.SetFromRequest(&request);
    user.SetFromRequest(nullptr);
    EXPECT_STREQ(user.GetName(), "ivy");           // missing: kept
    EXPECT_STREQ(user.GetPassword(), "secret");    // missing: kept
    EXPECT_EQ(user.display, "Ivy I");
    EXPECT_EQ(user.mailboxQuota, 50);
    // fwd was on in the parsed text and is cleared because the request does not name it, while a
    // missing mboxquota keeps its 50.
    EXPECT_EQ(user.flags & (kUserForward | kUserForwardDeliver | kUserReviewsSpam),
              kUserForwardDeliver | kUserReviewsSpam);  // an unticked box is not sent
    EXPECT_EQ(user.JoinExtraSettings(), "theme=light\nnote=50% off\nspamblist=x%40y");
    EXPECT_EQ(*user.GetAliases(0), (std::vector<std::string>{"ivy.i@example.com"}));
}
