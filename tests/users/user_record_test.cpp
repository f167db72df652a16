#include "tests/users/user_db_fixture.h"
#include "users/users_result.h"

TEST_F(UserDbTest, SettingsTextRoundTripsThroughTheDatabase)
{
    CUserRecord user(&db);
    user.ParseSettings("u=erin\r\np=pw\nd=Erin E\ne=erin@example.com\nmboxquota=250\nspamreview=User\nfwd=yes\n"
                       "fwddeliver=off\nalias=erin.e@example.com,ee@example.com\nlang=de\nspamblist=x@y.example\n"
                       "sig=\"line one\"\nACTION=save\nbroken\n");
    ASSERT_EQ(db.AddUser(&user, true), 1);

    CUser* found = nullptr;
    ASSERT_EQ(db.FindUser("erin", &found, 1), kUsersOk);
    auto* record = static_cast<CUserRecord*>(found);
    EXPECT_EQ(record->FormatSettings(),
              "u=erin\np=pw\nd=Erin E\ne=erin@example.com\nmboxquota=250\nalias=erin.e@example.com,ee@example.com\n"
              "spamreview=User\nfwd=on\nfwddeliver=off\nlang=de\nspamblist=x@y.example\nsig=\"line one\"");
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
    user.ParseSettings("d=Frank\n");
    EXPECT_STREQ(user.GetName(), "");
    EXPECT_EQ(user.mailboxQuota, 0);
    EXPECT_EQ(user.flags & kUserReviewsSpam, 0);
    EXPECT_STREQ(user.GetSetting("lang"), "");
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

    user.flags = kUserForward;
    user.SetModified(false);
    EXPECT_TRUE(user.ChangeSetting("fwd", "yes"));
    EXPECT_FALSE(user.IsModified());
}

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
