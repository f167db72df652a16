/*
 * Checks the text that Describe writes for a rule, the action setters and the rule ids. The table
 * tests set up a fresh rule through a function and compare the whole text, so spelling, doubled
 * spaces and joining words must stay exactly as they are. A CRule gives its conditions alone,
 * while a CFilterRule puts "If" before them and its actions after them. The tests for setters and
 * ids look at the fields directly and need no time zone.
 */
#include "foundation/containers/sz_list.h"
#include "mailcore/rules/filter_rule.h"
#include "mailcore/rules/rule_result.h"
#include "tests/support/foundation/scoped_zone.h"
#include "tests/support/mailcore/rule_patterns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>

namespace {

// Dates are described in local time; these tests read them in UTC.
class RuleDescribeTest : public ::testing::Test {
protected:
    ScopedZone zone_{"UTC"};
};

TEST_F(RuleDescribeTest, FilterRulesDescribeConditionsAndActions)
{
    // Conditions decide whether there is a sentence at all: a rule with an action but no condition
    // reads the same as an empty one. A condition without an action gets its own ending.
    struct Case {
        const char* name;
        std::function<void(CFilterRule&)> setup;
        const char* text;
    } cases[] = {
        {"nothing", [](CFilterRule&) {}, "No checks defined"},
        {"actions without conditions", [](CFilterRule& r) { r.SetAction(kRuleActionDelete, nullptr); }, "No checks defined"},
        {"subject and move",
         [](CFilterRule& r) {
             SetRulePatterns(r, &CRule::SetSubjectPatterns, {"offer"});
             r.SetAction(kRuleActionMove, "Junk");
         },
         "If subject matches  'offer' then move to folder 'Junk'"},
        {"move and stop",
         [](CFilterRule& r) {
             // Stop is set before move here, yet the text names the move first: the order comes
             // from Describe and not from the calls.
             r.attachment = kRuleMustHold;
             r.SetAction(kRuleActionStop, nullptr);
             r.SetAction(kRuleActionMove, "Files");
         },
         "If file attached then move to folder 'Files' and stop processing"},
        {"no action",
         [](CFilterRule& r) { r.importance = 1; },
         "If importance matches 'High', no action defined"},
        {"every action in order",
         [](CFilterRule& r) {
             r.sensitivity = 3;
             // Gives these kinds the text "t" first, so that the calls below show which kinds
             // share a field. Move replaces the folder of copy with "In", and forward replaces the
             // address of forward as attachment; the URL, blog and calendar texts keep "t".
             for (uint32_t kind : {kRuleActionStop, kRuleActionDelete, kRuleActionCalendar, kRuleActionBlog,
                                   kRuleActionRequestUrl, kRuleActionCopy, kRuleActionForwardAsAttachment})
                 r.SetAction(kind, "t");
             r.SetAction(kRuleActionReply, "Thanks");
             r.SetAction(kRuleActionForward, "boss@example.com");
             r.SetAction(kRuleActionMove, "In");
             // The two values are set but not named in the text, which says only that they are
             // set.
             r.SetActionValue(kRuleActionSetImportance, 1);
             r.SetActionValue(kRuleActionSetSensitivity, 2);
         },
         "If sensivitity matches 'Confidential' then move to folder 'In' and copy to folder 'In' and "
         "forward to 'boss@example.com' and forward as attachment to 'boss@example.com' and reply with "
         "'Thanks' and set importance and set sensitivity and request URL 't' and add entry to the blog 't' "
         "and add entry to calendar 't' and delete and stop processing"},
    };
    for (const auto& c : cases) {
        CFilterRule rule;
        c.setup(rule);
        CStr out;
        EXPECT_EQ(rule.Describe(out), 0);
        EXPECT_STREQ(out.data ? out.data : "", c.text) << c.name;
    }
}

TEST_F(RuleDescribeTest, ConditionsInTheirOrderWithTheirJoiners)
{
    struct Case {
        const char* name;
        std::function<void(CRule&)> setup;
        const char* text;
    } cases[] = {
        {"recipients with tri-states",
         [](CRule& r) {
             // Patterns are quoted and joined with ", or".
             SetRulePatterns(r, &CRule::SetRecipientPatterns, {"a@x.com", "*@y.com"});
             r.onlyMatchedRecipients = kRuleMustHold;
             // A condition that must not hold is described with "not" in front. The Cc condition
             // joins with "or" because a To condition comes before it.
             r.recipientsInTo = kRuleMustNotHold;
             r.recipientsInCc = kRuleMustHold;
         },
         "recipient matches  'a@x.com', or '*@y.com' and there are only matched recipients and not recipients "
         "are all in To field or recipients are all in CC field"},
        {"Cc alone joins with and",
         [](CRule& r) {
             // Without a To condition the Cc text joins with "and", like an ordinary condition.
             r.importance = 2;
             r.recipientsInCc = kRuleMustHold;
         },
         "importance matches 'Low' and recipients are all in CC field"},
        {"sender lists",
         [](CRule& r) {
             SetRulePatterns(r, &CRule::SetSenderPatterns, {"boss@"});
             r.senderInAddressBook = kRuleMustHold;
             r.senderWhitelisted = kRuleMustNotHold;
         },
         "sender matches  'boss@' or address book listed sender or not whitelisted sender"},
        {"message kinds",
         [](CRule& r) {
             // The three message kinds are alternatives joined with "or"; the attachment is a
             // further condition and joins with "and".
             r.outOfOffice = kRuleMustHold;
             r.nonDelivery = kRuleMustHold;
             r.meetingInvite = kRuleMustNotHold;
             r.attachment = kRuleMustHold;
         },
         "out of office reponse or non delivery report or not meeting invite and file attached"},
        {"report first joins with and",
         [](CRule& r) {
             // The first kind after another condition takes "and", and the meeting invite after it
             // takes "or".
             r.sensitivity = 1;
             r.nonDelivery = kRuleMustHold;
             r.meetingInvite = kRuleMustHold;
         },
         "sensivitity matches 'Personal' and non delivery report or meeting invite"},
        {"meeting alone",
         [](CRule& r) {
             r.sensitivity = 2;
             r.meetingInvite = kRuleMustHold;
         },
         "sensivitity matches 'Private' and meeting invite"},
        {"texts, size, dates, hours, days",
         [](CRule& r) {
             // The pattern appears in lower case in the text.
             SetRulePatterns(r, &CRule::SetSubjectPatterns, {"Invoice"});
             SetRulePatterns(r, &CRule::SetContentPatterns, {"pay now", "iban"});
             r.minimumSize = 1024;
             r.maximumSize = 2048;
             // The two times fall on 17 June 2003 at 19:03 and 19 June at 05:20 in UTC. In another
             // zone the described days could shift.
             r.SetDateRange(std::make_unique<CRuleDateRange>(CRuleDateRange{1055876580, 1056000000}));
             // The window ends at 17:30, but the text gives whole hours and says 17.
             r.SetTimeWindow(std::make_unique<CTimeWindow>(9 * 3600, 17 * 3600 + 1800));
             // Bits 1, 2 and 7 are Sunday, Monday and Saturday. The text starts its week on
             // Monday, so Sunday comes last.
             r.weekdays = (1u << 1) | (1u << 2) | (1u << 7);
             r.useSentDate = 1;
         },
         "subject matches  'invoice' and content matches  'pay now', or 'iban' and size is between 1024 and "
         "2048 bytes and date within range Tue, 17 Jun 2003 and Thu, 19 Jun 2003 and between the hours 9 and 17 "
         "and on the days mon sat sun  and using sent date"},
        {"minimum only", [](CRule& r) { r.minimumSize = 10; }, "size is over 10 bytes"},
        {"maximum only", [](CRule& r) { r.maximumSize = 20; }, "size is under 20 bytes"},
        {"every day and no day are not described", [](CRule& r) { r.weekdays = 0; }, ""},
    };
    for (const auto& c : cases) {
        CRule rule;
        c.setup(rule);
        CStr out;
        EXPECT_EQ(rule.Describe(out), 0);
        // A rule with nothing to describe may leave the string without a buffer, so null is
        // compared as empty text.
        EXPECT_STREQ(out.data ? out.data : "", c.text) << c.name;
    }
}

TEST(FilterRuleActionTest, SettersTakeTheirKindsAndRefuseOthers)
{
    CFilterRule rule;
    EXPECT_EQ(rule.SetAction(kRuleActionReply, "Away"), kRuleOk);
    // One reply text fills the subject, the content and the sender.
    EXPECT_STREQ(rule.replySubject.data, "Away");
    EXPECT_STREQ(rule.replyContent.data, "Away");
    EXPECT_STREQ(rule.replySender.data, "Away");
    EXPECT_EQ(rule.SetAction(kRuleActionForwardAsAttachment, "a@b.c"), kRuleOk);
    EXPECT_STREQ(rule.forwardAddress.data, "a@b.c");
    EXPECT_EQ(rule.actions, kRuleActionReply | kRuleActionForwardAsAttachment);
    // Refused are no bit, two bits at once (3 = 1 + 2), a kind that belongs to SetActionValue, and
    // 4096. The list type is spelled out because the plain numbers and the constants differ in
    // type.
    for (uint32_t kind : std::initializer_list<uint32_t>{0, 3, kRuleActionSetImportance, 4096}) {
        EXPECT_EQ(rule.SetAction(kind, "x"), kRuleBadActionKind) << kind;
    }
    for (uint32_t kind : std::initializer_list<uint32_t>{0, kRuleActionMove, kRuleActionStop}) {
        EXPECT_EQ(rule.SetActionValue(kind, 1), kRuleBadActionKind) << kind;
    }
    // None of the refused calls may have left a bit behind.
    EXPECT_EQ(rule.actions, kRuleActionReply | kRuleActionForwardAsAttachment);
    EXPECT_EQ(rule.SetActionValue(kRuleActionSetSensitivity, 3), kRuleOk);
    EXPECT_EQ(rule.sensitivityValue, 3);
    EXPECT_EQ(rule.actions & kRuleActionSetSensitivity, kRuleActionSetSensitivity);
}

TEST(RuleIdTest, IdsReplaceRunsOfSignsAndEndWithTimeAndRandomNumber)
{
    CRule rule;
    // A fixed clock makes the time part of the id, written in hexadecimal, predictable.
    rule.clock = [] { return static_cast<time_t>(0x5f00aa11); };
    // Quote, double blank, blank with bracket, and the run up to the "t" each become one
    // underscore; the last sign and the joint before the time share one. A letter from a to f or a
    // digit straight after \xE9 would be read as part of the escape.
    rule.SetName("Boss's  mail (urgent!) \xE9t\xE9", "d");
    std::string id = rule.id.data;
    EXPECT_EQ(id.rfind("Boss_s_mail_urgent_t_5f00aa11", 0), 0u) << id;
    // The random number at the end cannot be foreseen, so the test asks only that something
    // follows the time.
    EXPECT_GT(id.size(), std::string("Boss_s_mail_urgent_t_5f00aa11").size());
    EXPECT_STREQ(rule.name.data, "Boss's  mail (urgent!) \xE9t\xE9");
    EXPECT_STREQ(rule.description.data, "d");
    rule.SetName("x", nullptr);
    EXPECT_EQ(rule.description.length, 0);
}

}  // namespace
