/*
 * Checks the lookup tables and small records that the authentication code relies on: texts for
 * result codes, mechanism names and their flags, the change reports of CAuthInfo, and the mapping
 * of SASL log levels to the program's own. The table tests call plain functions and compare their
 * answers. The log test puts LineLog in place of a real log, so that what LogSASLMessage passes on
 * can be read back.
 */
#include "net/auth_info.h"
#include "net/auth_result.h"
#include "net/sasl_library.h"
#include "core/logs/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(AuthTables, ResultTexts)
{
    EXPECT_STREQ(AuthResultText(0), "Authenticated");
    EXPECT_STREQ(AuthResultText(-2), "Continue");
    EXPECT_STREQ(AuthResultText(-6), "Incorrect password");
    EXPECT_STREQ(AuthResultText(-9), "Out of memory");
    // -10 and 1 lie just outside the codes -9 to 0, so a lookup without a range check would show
    // here.
    for (int code : {-10, 1, -100})
        EXPECT_STREQ(AuthResultText(code), "Unknown") << code;
}

TEST(AuthTables, MechanismNamesBothWays)
{
    const struct {
        int flag;
        const char* name;
    } mechanisms[] = {{1, "PLAIN"}, {2, "CRAM-MD5"}, {4, "LOGIN"}, {8, "NTLM"}, {2048, "DIGEST-MD5"},
                      {4096, "KERBEROS_V4"}};
    for (const auto& mech : mechanisms) {
        EXPECT_STREQ(AuthMechName(mech.flag), mech.name);
        EXPECT_EQ(AuthMechFromName(mech.name), mech.flag);
    }
    EXPECT_EQ(AuthMechFromName("cram-md5"), 2);
    // 3 joins two valid flags; a name belongs to a single flag, so it gets none.
    for (int flag : {0, 16, 3, 128})
        EXPECT_EQ(AuthMechName(flag), nullptr) << flag;
    // The whole name has to match, so a trailing blank is enough to fail.
    for (const char* name : {"", "SCRAM-SHA-1", "PLAIN ", static_cast<const char*>(nullptr)})
        EXPECT_EQ(AuthMechFromName(name), 0);
}

TEST(AuthInfo, SetReportsChangesAndCopyTakesTheAuthName)
{
    CAuthInfo info;
    EXPECT_EQ(info.Set(1, "user", "secret", 0, nullptr), 1);
    // A null last argument and an empty one count as equal, so nothing has changed and the result
    // is 0.
    EXPECT_EQ(info.Set(1, "user", "secret", 0, ""), 0);
    EXPECT_EQ(info.Set(1, "user", "secret", 5, ""), 1);
    EXPECT_EQ(info.Set(2, "user", "secret", 5, ""), 1);
    EXPECT_EQ(info.Set(2, "user", "other", 5, ""), 1);
    // While the last argument is empty, the user name serves as the authentication name.
    EXPECT_STREQ(info.GetAuthName(), "user");
    EXPECT_EQ(info.Set(2, "user", "other", 5, "admin"), 1);
    EXPECT_STREQ(info.GetAuthName(), "admin");

    CAuthInfo copy;
    EXPECT_EQ(copy.Copy(info), 1);
    EXPECT_EQ(copy.mechanism, 2);
    EXPECT_EQ(copy.flags, 5);
    EXPECT_STREQ(copy.user.data, "user");
    EXPECT_STREQ(copy.password.data, "other");
    EXPECT_STREQ(copy.domain.data, "admin");
    // Copying a record onto itself must report no change and leave its strings intact.
    EXPECT_EQ(copy.Copy(copy), 0);

    EXPECT_EQ(info.Set(0, nullptr, nullptr, 0, nullptr), 1);
    // After clearing with nulls the name is an empty string and not a null pointer.
    EXPECT_STREQ(info.GetAuthName(), "");
}

namespace {

// Keeps the lines written instead of writing a file.
class LineLog : public CLog {
public:
    LineLog() : CLog("auth", 0, 0, 0) {}
    void Write(int type, int level, const char* text) override
    {
        // The text is copied into a std::string, so the line stays valid after the caller's buffer
        // is gone.
        lines.push_back({type, level, text});
    }
    struct Line {
        int type;
        int level;
        std::string text;
    };
    std::vector<Line> lines;
};

}  // namespace

TEST(AuthLog, LibraryLevelsMapToLogTypesAndPasswordTracesAreDropped)
{
    // Levels 1 and 2 both become critical errors, 3 a warning, and the more talkative ones
    // messages whose level stops at 5, so 6 is written as 5.
    const struct {
        int saslLevel;
        int type;
        int level;
    } cases[] = {
        {0, kLogMessage, 0}, {1, kLogError, kLogCritical}, {2, kLogError, kLogCritical},
        {3, kLogWarning, 3}, {4, kLogMessage, 4},          {5, kLogMessage, 5},
        {6, kLogMessage, 5},
    };
    for (const auto& test : cases) {
        LineLog log;
        LogSASLMessage(&log, test.saslLevel, "text");
        ASSERT_EQ(log.lines.size(), 1u) << test.saslLevel;
        EXPECT_EQ(log.lines[0].type, test.type) << test.saslLevel;
        EXPECT_EQ(log.lines[0].level, test.level) << test.saslLevel;
    }
    LineLog log;
    // Level 7 can carry passwords, so nothing of it may reach the log. A null log is accepted as
    // well.
    LogSASLMessage(&log, 7, "password trace: secret");
    LogSASLMessage(nullptr, 1, "no log");
    EXPECT_TRUE(log.lines.empty());
}
