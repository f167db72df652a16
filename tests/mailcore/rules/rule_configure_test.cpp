/*
 * Fills rules from settings text and checks the conditions that come out. SetUp parses a
 * descriptor that holds the key names, a test loads its own text under the Rules section, and
 * Configure joins the two: the numbers 2 and 1 select keys such as RuleName2_1. A result of 1
 * means that a rule was read, and 0 that its name is missing, which leaves the rule as it was.
 */
#include "core/config/config.h"
#include "core/logs/log.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "mailcore/rules/rule.h"
#include "mailcore/rules/rule_result.h"
#include "tests/support/mailcore/rule_message_stub.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// A descriptor with the keys of one owner's rule records ("rules:route:rule:").
class RuleConfigureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string text = TempFolder::ReadPath(SourcePath("/tests/mailcore/data/rule_descriptor.xml"));
        ASSERT_EQ(descriptor.Parse(static_cast<int32_t>(text.size()), text.data(), nullptr), kXMLParsed);
    }

    // The configuration text loaded as a settings file.
    void LoadSettings(const std::string& text) { ASSERT_EQ(config.LoadText(("[Rules]\n" + text).c_str()), 0); }

    CXMLDocument descriptor;
    CConfig config;
};

TEST_F(RuleConfigureTest, EveryKeyIsReadIntoItsCondition)
{
    LoadSettings(
        "RuleName2_1=Sales & Co\n"
        "RuleDescription2_1=route the offers\n"
        "RuleDateSource2_1=Sent\n"
        "RuleDirections2_1=Outbound,Internal\n"
        "RuleTypes2_1=Report\n"
        "RuleRecipients2_1=sales@x.com bob|*@y.com+c/d\\e\n"
        "RuleFrom2_1=boss@\n"
        "RuleSubject2_1=offer, deal,,x\n"
        "RuleContent2_1=lottery,prize money\n"
        "RuleLanguage2_1=German\n"
        "RuleMinSize2_1=10\n"
        "RuleMaxSize2_1=20\n"
        "RuleDays2_1=Monday,Friday\n"
        "RuleDateStart2_1=2003/06/17 19:03\n"
        "RuleDateEnd2_1=not a date\n"
        "RuleTimeStart2_1=9:00\n"
        "RuleTimeEnd2_1=17:30\n");
    CRule rule;
    ASSERT_EQ(rule.Configure(config, descriptor.root, "rules:route:rule:", 2, 1, nullptr), 1);
    EXPECT_STREQ(rule.name.data, "Sales & Co");
    // The run of space, ampersand and space becomes one underscore. Only the start is compared
    // because more follows the name in an id.
    EXPECT_EQ(std::string(rule.id.data).rfind("Sales_Co", 0), 0u) << rule.id.data;
    EXPECT_STREQ(rule.description.data, "route the offers");
    EXPECT_EQ(rule.useSentDate, 1);
    EXPECT_EQ(rule.directions, 2u | 8u);
    EXPECT_EQ(rule.types, 1u << 2);
    EXPECT_EQ(rule.RecipientPatterns()->count, 6);
    EXPECT_STREQ(rule.RecipientPatterns()->items[5], "e");
    EXPECT_EQ(rule.SenderPatterns()->count, 1);
    // Subjects split at commas only. The empty piece between two commas is dropped, and the blank
    // before "deal" stays part of the pattern.
    ASSERT_EQ(rule.SubjectPatterns()->count, 3);
    EXPECT_STREQ(rule.SubjectPatterns()->items[1], " deal");
    // The longest content pattern is "prize money" with 11 characters, against 7 for "lottery".
    EXPECT_EQ(rule.LongestContentPattern(), 11);
    EXPECT_STREQ(rule.contentLanguage.data, "German");
    // Sizes are given in units of 1024 bytes, so 10 becomes 10240.
    EXPECT_EQ(rule.minimumSize, 10240);
    EXPECT_EQ(rule.maximumSize, 20480);
    // Sunday is bit 1, which puts Monday at bit 2 and Friday at bit 6.
    EXPECT_EQ(rule.weekdays, (1u << 2) | (1u << 6));
    // The start is read as UTC. The end cannot be read as a date and becomes 0 without spoiling
    // the start or the result.
    EXPECT_EQ(rule.DateRange()->start, 1055876580);
    EXPECT_EQ(rule.DateRange()->end, 0);
    EXPECT_EQ(rule.TimeWindow()->start, 9 * 3600);
    EXPECT_EQ(rule.TimeWindow()->end, 17 * 3600 + 1800);
}

TEST_F(RuleConfigureTest, ANameAloneMatchesEveryMessage)
{
    LoadSettings("RuleName0_0=Everything\n");
    CRule rule;
    ASSERT_EQ(rule.Configure(config, descriptor.root, "rules:route:rule:", 0, 0, nullptr), 1);
    EXPECT_EQ(rule.weekdays, kRuleEveryDay);
    EXPECT_EQ(rule.RecipientPatterns(), nullptr);
    EXPECT_EQ(rule.useSentDate, 0);
    CRuleMessageStub message;
    message.recipients = {"a@b.c"};
    message.rawSize = 123456;
    EXPECT_EQ(rule.Match(message), kRuleMatched);
}

TEST_F(RuleConfigureTest, SizesPastTheBoundAreTheLargest)
{
    // 3000000 * 1024 is 3072000000, past the 32-bit maximum of 2147483647, so the value is held at
    // the bound and does not wrap. The negative size is held at the lower bound in the same way.
    LoadSettings("RuleName4_0=Huge\nRuleMinSize4_0=3000000\nRuleMaxSize4_0=-3000000\n");
    CRule rule;
    ASSERT_EQ(rule.Configure(config, descriptor.root, "rules:route:rule:", 4, 0, nullptr), 1);
    EXPECT_EQ(rule.minimumSize, INT32_MAX);
    EXPECT_EQ(rule.maximumSize, INT32_MIN);
}

TEST_F(RuleConfigureTest, AMissingNameEndsTheListAndChangesNothing)
{
    LoadSettings("RuleSubject1_1=offer\n");
    CRule rule;
    // A marker value: it must still be there after the call, which shows that the rule was not
    // reset before the name was found missing.
    rule.minimumSize = 5;
    EXPECT_EQ(rule.Configure(config, descriptor.root, "rules:route:rule:", 1, 1, nullptr), 0);
    EXPECT_EQ(rule.minimumSize, 5);
    EXPECT_EQ(rule.SubjectPatterns(), nullptr);
    EXPECT_EQ(rule.name.length, 0);
}

TEST_F(RuleConfigureTest, NoWeekdayIsLoggedAndNeverMatches)
{
    LoadSettings("RuleName3_0=Never\nRuleDays3_0=None\n");
    // Declared before the log so that the log is destroyed first, while its folder still exists.
    TempFolder folder;
    CLog log(folder.Path("rules").c_str(), 1, 0, 0);
    CRule rule;
    // An empty weekday set is no error: the rule is still read and the result stays 1.
    ASSERT_EQ(rule.Configure(config, descriptor.root, "rules:route:rule:", 3, 0, &log), 1);
    log.Flush(1);
    EXPECT_NE(TempFolder::ReadPath(folder.Path("rules.log")).find(
                  "Rule 'Never' set to match no week days, it will never trigger"),
              std::string::npos);
    CRuleMessageStub message;
    EXPECT_EQ(rule.Match(message), kRuleFailedOther);
}

}  // namespace
