/*
 * Checks Match condition by condition against a stub message, with the expected reason for each
 * outcome. The tests are run in two time zones: SetUp installs the zone, after which the test body
 * works out its local times and sets g_ruleNow, which the rule reads through RuleTestNow. The
 * order matters, because times worked out before the zone is in place would belong to another
 * zone. The language identifier is loaded once and shared by the tests, while rules and messages
 * are made fresh, so a stored language or a pattern cannot pass from one case to the next.
 */
#include "foundation/containers/sz_list.h"
#include "mailcore/rules/language_identifier.h"
#include "mailcore/rules/rule.h"
#include "mailcore/rules/rule_result.h"
#include "tests/support/mailcore/rule_patterns.h"
#include "tests/support/foundation/scoped_zone.h"
#include "tests/support/mailcore/rule_message_stub.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>

namespace {

// The time that the rules under test take as now. It is a global because the clock function takes
// no argument, and it has to be set before Match is called.
int64_t g_ruleNow = 0;

time_t RuleTestNow()
{
    return static_cast<time_t>(g_ruleNow);
}

// A file that cannot be opened gives an empty string and no error here; it would show up as
// failures in the cases that classify German.
std::string GermanFixture()
{
    std::ifstream file(std::string(SourceFolder()) + "/tests/mailcore/data/language/german.txt");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One row of the table: the two functions fill a fresh rule and a fresh message, and reason is
// what Match must return.
struct MatchCase {
    const char* name;
    std::function<void(CRule&)> rule;
    std::function<void(CRuleMessageStub&)> message;
    int reason;
    // Has a default so that rows without a special time can leave it out. The value 0 means noon,
    // so a row cannot ask for the epoch itself.
    int64_t now = 0;  // 0: Wednesday 10 January 2024, 12:00 local
};

// Runs every case with the zone in TZ, which covers a daylight-saving change:
// Europe/London moves on 31 March 2024 and America/New_York on 10 March 2024.
class RuleMatchTest : public ::testing::TestWithParam<const char*> {
protected:
    // Loads the language data once for both zones, since the tests only read it. The pointer is
    // static because this runs before a test object exists.
    static void SetUpTestSuite()
    {
        identifier_ = new CLanguageIdentifier;
        ASSERT_EQ(identifier_->Load((std::string(SourceFolder()) + "/data/language/textcat.cfg").c_str()),
                  kLanguageOk);
    }
    static void TearDownTestSuite()
    {
        delete identifier_;
        identifier_ = nullptr;
    }
    // Built here and not as a plain member because the zone's name is the test parameter. TearDown
    // releases it before the next test sets its own.
    void SetUp() override { zone_ = std::make_unique<ScopedZone>(GetParam()); }
    void TearDown() override { zone_.reset(); }

    static CLanguageIdentifier* identifier_;
    std::unique_ptr<ScopedZone> zone_;
};

// Stays null until the suite is set up, so it must not be copied into anything that is initialised
// earlier.
CLanguageIdentifier* RuleMatchTest::identifier_ = nullptr;

TEST_P(RuleMatchTest, EveryConditionAndReason)
{
    // Worked out inside the test so that noon is noon in the zone under test. This day is a
    // Wednesday, which the weekday rows rely on.
    const int64_t wednesdayNoon = LocalSeconds(2024, 1, 10, 12, 0, 0);
    // The two Sundays on which the zones under test change to summer time.
    const int64_t londonChange = LocalSeconds(2024, 3, 31, 0, 0, 0);
    const int64_t newYorkChange = LocalSeconds(2024, 3, 10, 0, 0, 0);
    // Midnight at the start of the day that lasts 23 hours in this zone. The rows add 32.5 hours:
    // 23 to the next midnight and 9.5 more, which is 9:30. Counting that day as 24 hours would
    // give 8:30, so the window 8-9 must fail where 9-10 matches.
    const int64_t ownChange = std::string(GetParam()) == "Europe/London" ? londonChange : newYorkChange;
    // Returns a function that sets the window later, so the hours are captured by copy; references
    // would dangle once this call has returned. A start after the end, as in 22-6, means a window
    // across midnight: 23:00 and 5:00 are inside and 12:00 is outside.
    auto window = [](int startHour, int endHour) {
        return [=](CRule& rule) { rule.SetTimeWindow(std::make_unique<CTimeWindow>(startHour * 3600, endHour * 3600)); };
    };
    using Addresses = std::vector<std::string>;
    // Takes the envelope recipients, the To addresses and the Cc addresses in that order. They are
    // separate lists: the first is tested against the patterns, the other two answer whether a
    // matched address stands in that header. The lists are copied into the returned function
    // because the arguments are gone when it runs.
    auto recipients = [](Addresses all, Addresses to, Addresses cc) {
        return [=](CRuleMessageStub& m) {
            m.recipients = all;
            m.to = to;
            m.cc = cc;
        };
    };
    // Takes its argument as auto so that one function can stand for an empty rule setup as well as
    // an empty message setup.
    auto none = [](auto&) {};
    std::string german = GermanFixture();

    // Rows are independent, but the reasons show an order of tests: a missed direction is reported
    // before a missed size, and a missed size before a missed subject. A row that breaks two
    // conditions must therefore expect the reason of the earlier one. Types are bits in a 32-bit
    // mask, so type 35 counts as 35 - 32 = 3 and matches 1u << 3. Time windows and sizes leave out
    // both bounds, while date ranges include them: size 10240 fails a minimum of 10240, and 10241
    // passes.
    const MatchCase cases[] = {
        {"no conditions", none, none, kRuleMatched},
        // Directions and type.
        {"direction held", [](CRule& r) { r.directions = 2 | 8; }, [](CRuleMessageStub& m) { m.directions = 8; }, kRuleMatched},
        {"direction missed", [](CRule& r) { r.directions = 2; }, [](CRuleMessageStub& m) { m.directions = 1; }, kRuleFailedOther},
        {"type held", [](CRule& r) { r.types = 1u << 3; }, [](CRuleMessageStub& m) { m.typeNumber = 3; }, kRuleMatched},
        {"type modulo 32", [](CRule& r) { r.types = 1u << 3; }, [](CRuleMessageStub& m) { m.typeNumber = 35; }, kRuleMatched},
        {"type missed", [](CRule& r) { r.types = 1u << 3; }, [](CRuleMessageStub& m) { m.typeNumber = 4; }, kRuleFailedType},
        // Sender: From: address, then the unwrapped envelope sender.
        {"sender by From", [](CRule& r) { SetRulePatterns(r, &CRule::SetSenderPatterns, {"boss@"}); },
         [](CRuleMessageStub& m) { m.from = "Boss@Example.com"; }, kRuleMatched},
        {"sender by envelope only", [](CRule& r) { SetRulePatterns(r, &CRule::SetSenderPatterns, {"*@lists.example.org"}); },
         [](CRuleMessageStub& m) { m.from = "someone@else.com"; m.sender = "bounce@lists.example.org"; }, kRuleMatched},
        {"sender missed", [](CRule& r) { SetRulePatterns(r, &CRule::SetSenderPatterns, {"*@example.org"}); },
         [](CRuleMessageStub& m) { m.from = "a@example.org.evil"; }, kRuleFailedSender},
        {"sender without addresses", [](CRule& r) { SetRulePatterns(r, &CRule::SetSenderPatterns, {"a"}); }, none, kRuleFailedSender},
        // Recipients.
        {"plain recipient is a prefix", [](CRule& r) { SetRulePatterns(r, &CRule::SetRecipientPatterns, {"sales"}); },
         recipients({"salesteam@example.com"}, {}, {}), kRuleMatched},
        {"wildcard recipient covers the address", [](CRule& r) { SetRulePatterns(r, &CRule::SetRecipientPatterns, {"*@example.com"}); },
         recipients({"a@example.com.au"}, {}, {}), kRuleFailedRecipients},
        {"no envelope recipients skip the test", [](CRule& r) { SetRulePatterns(r, &CRule::SetRecipientPatterns, {"x"}); }, none, kRuleMatched},
        {"only matched: a stranger first fails", [](CRule& r) {
             // The first recipient is a stranger to the pattern. With only matched recipients
             // allowed this fails at once, although the second would match; the next row drops
             // that condition and the stranger is passed over.
             SetRulePatterns(r, &CRule::SetRecipientPatterns, {"sales@"});
             r.onlyMatchedRecipients = kRuleMustHold;
         }, recipients({"other@x.com", "sales@x.com"}, {"sales@x.com"}, {}), kRuleFailedRecipients},
        {"strangers are skipped otherwise", [](CRule& r) { SetRulePatterns(r, &CRule::SetRecipientPatterns, {"sales@"}); },
         recipients({"other@x.com", "sales@x.com"}, {}, {}), kRuleMatched},
        {"in To: a Cc-only match is skipped", [](CRule& r) {
             SetRulePatterns(r, &CRule::SetRecipientPatterns, {"*@x.com"});
             r.recipientsInTo = kRuleMustHold;
         }, recipients({"a@x.com", "b@x.com"}, {"b@x.com"}, {"a@x.com"}), kRuleMatched},
        {"in To: none in To", [](CRule& r) {
             // The only recipient fits the pattern but stands in Cc, so the list ends without a
             // match.
             SetRulePatterns(r, &CRule::SetRecipientPatterns, {"*@x.com"});
             r.recipientsInTo = kRuleMustHold;
         }, recipients({"a@x.com"}, {}, {"a@x.com"}), kRuleFailedRecipients},
        {"in To and not in Cc: fails at once", [](CRule& r) {
             SetRulePatterns(r, &CRule::SetRecipientPatterns, {"*@x.com"});
             r.recipientsInTo = kRuleMustHold;
             r.recipientsInCc = kRuleMustNotHold;
         }, recipients({"a@x.com", "b@x.com"}, {"b@x.com"}, {}), kRuleFailedRecipients},
        {"in Cc held", [](CRule& r) {
             SetRulePatterns(r, &CRule::SetRecipientPatterns, {"*@x.com"});
             r.recipientsInTo = kRuleMustHold;
             r.recipientsInCc = kRuleMustHold;
         }, recipients({"a@x.com"}, {}, {"A@X.com"}), kRuleMatched},
        {"in Cc missed", [](CRule& r) {
             SetRulePatterns(r, &CRule::SetRecipientPatterns, {"*@x.com"});
             r.recipientsInCc = kRuleMustHold;
         }, recipients({"a@x.com", "b@x.com"}, {"a@x.com"}, {"b@x.com"}), kRuleFailedRecipients},
        // Message kind and attachment.
        {"out of office held", [](CRule& r) { r.outOfOffice = kRuleMustHold; },
         [](CRuleMessageStub& m) { m.outOfOffice = true; }, kRuleMatched},
        {"out of office but no report", [](CRule& r) { r.outOfOffice = kRuleMustHold; r.nonDelivery = kRuleMustHold; },
         [](CRuleMessageStub& m) { m.outOfOffice = true; }, kRuleFailedOther},
        {"report replaces the office test", [](CRule& r) { r.outOfOffice = kRuleMustHold; r.nonDelivery = kRuleMustHold; },
         [](CRuleMessageStub& m) { m.nonDelivery = true; }, kRuleMatched},
        {"must-not values are not tested", [](CRule& r) { r.outOfOffice = kRuleMustNotHold; r.attachment = kRuleMustNotHold; },
         [](CRuleMessageStub& m) { m.outOfOffice = true; m.attachment = true; }, kRuleMatched},
        {"meeting invite never holds", [](CRule& r) { r.meetingInvite = kRuleMustHold; },
         [](CRuleMessageStub& m) { m.outOfOffice = true; }, kRuleFailedOther},
        {"attachment missed", [](CRule& r) { r.attachment = kRuleMustHold; }, none, kRuleFailedOther},
        {"attachment held", [](CRule& r) { r.attachment = kRuleMustHold; },
         [](CRuleMessageStub& m) { m.attachment = true; }, kRuleMatched},
        // Weekdays, judged on the local day.
        {"no weekday", [](CRule& r) { r.weekdays = 0; }, none, kRuleFailedOther},
        {"Wednesday only", [](CRule& r) { r.weekdays = 1u << 4; }, none, kRuleMatched},
        {"Thursday only", [](CRule& r) { r.weekdays = 1u << 5; }, none, kRuleFailedOther},
        {"Sunday 00:30 is Sunday", [](CRule& r) { r.weekdays = 1u << 1; }, none, kRuleMatched, LocalSeconds(2024, 3, 31, 0, 30, 0)},
        {"Sunday 23:30 after the change is Sunday", [](CRule& r) { r.weekdays = 1u << 1; }, none, kRuleMatched,
         LocalSeconds(2024, 3, 31, 23, 30, 0)},
        {"Saturday 23:30 is no Sunday", [](CRule& r) { r.weekdays = 1u << 1; }, none, kRuleFailedOther,
         LocalSeconds(2024, 3, 9, 23, 30, 0)},
        // Date range, both ends inclusive.
        {"date range start second", [&](CRule& r) { r.SetDateRange(std::make_unique<CRuleDateRange>(CRuleDateRange{wednesdayNoon, wednesdayNoon + 60})); },
         none, kRuleMatched},
        {"date range end second", [&](CRule& r) { r.SetDateRange(std::make_unique<CRuleDateRange>(CRuleDateRange{wednesdayNoon - 60, wednesdayNoon})); },
         none, kRuleMatched},
        {"date range ended", [&](CRule& r) { r.SetDateRange(std::make_unique<CRuleDateRange>(CRuleDateRange{0, wednesdayNoon - 1})); },
         none, kRuleFailedOther},
        {"date range not begun", [&](CRule& r) { r.SetDateRange(std::make_unique<CRuleDateRange>(CRuleDateRange{wednesdayNoon + 1, 0})); },
         none, kRuleFailedOther},
        // Time windows on the local time of day, both ends exclusive.
        {"window 9-17 at 9:00:00", window(9, 17), none, kRuleFailedOther, LocalSeconds(2024, 1, 10, 9, 0, 0)},
        {"window 9-17 at 9:00:01", window(9, 17), none, kRuleMatched, LocalSeconds(2024, 1, 10, 9, 0, 1)},
        {"window 9-17 at 17:00:00", window(9, 17), none, kRuleFailedOther, LocalSeconds(2024, 1, 10, 17, 0, 0)},
        {"window 22-6 at 23:00", window(22, 6), none, kRuleMatched, LocalSeconds(2024, 1, 10, 23, 0, 0)},
        {"window 22-6 at 5:00", window(22, 6), none, kRuleMatched, LocalSeconds(2024, 1, 10, 5, 0, 0)},
        {"window 22-6 at 12:00", window(22, 6), none, kRuleFailedOther},
        {"window 8-9 the morning after London's change", window(8, 9), none, kRuleMatched, LocalSeconds(2024, 4, 1, 8, 30, 0)},
        {"window 8-9 the morning after New York's change", window(8, 9), none, kRuleMatched, LocalSeconds(2024, 3, 11, 8, 30, 0)},
        // The zone's own change day has 23 hours: 32.5 hours after its
        // midnight it is 9:30 on the next day.
        {"window 9-10 after a 23-hour day", window(9, 10), none, kRuleMatched, ownChange + 32 * 3600 + 1800},
        {"window 8-9 after a 23-hour day", window(8, 9), none, kRuleFailedOther, ownChange + 32 * 3600 + 1800},
        {"window 22-6 on the night of London's change", window(22, 6), none, kRuleMatched, LocalSeconds(2024, 3, 31, 3, 30, 0)},
        {"window 22-6 on the night of New York's change", window(22, 6), none, kRuleMatched, LocalSeconds(2024, 3, 10, 3, 30, 0)},
        // Sent date against the time of processing.
        {"sent date inside the window", [&](CRule& r) { window(9, 17)(r); r.useSentDate = 1; },
         [](CRuleMessageStub& m) { m.sentDate = LocalSeconds(2024, 1, 10, 10, 0, 0); }, kRuleMatched, LocalSeconds(2024, 1, 10, 20, 0, 0)},
        {"processing time outside the window", [&](CRule& r) { window(9, 17)(r); },
         [](CRuleMessageStub& m) { m.sentDate = LocalSeconds(2024, 1, 10, 10, 0, 0); }, kRuleFailedOther, LocalSeconds(2024, 1, 10, 20, 0, 0)},
        {"no Date: header takes the time of processing", [&](CRule& r) { window(9, 17)(r); r.useSentDate = 1; },
         [](CRuleMessageStub& m) { m.sentDate = -1; }, kRuleFailedOther, LocalSeconds(2024, 1, 10, 20, 0, 0)},
        {"sent date on a Sunday", [](CRule& r) { r.weekdays = 1u << 1; r.useSentDate = 1; },
         [](CRuleMessageStub& m) { m.sentDate = LocalSeconds(2024, 3, 10, 12, 0, 0); }, kRuleMatched},
        // Size, both bounds exclusive.
        {"size at the minimum", [](CRule& r) { r.minimumSize = 10240; r.maximumSize = 20480; },
         [](CRuleMessageStub& m) { m.rawSize = 10240; }, kRuleFailedSize},
        {"size inside", [](CRule& r) { r.minimumSize = 10240; r.maximumSize = 20480; },
         [](CRuleMessageStub& m) { m.rawSize = 10241; }, kRuleMatched},
        {"size at the maximum", [](CRule& r) { r.maximumSize = 20480; },
         [](CRuleMessageStub& m) { m.rawSize = 20480; }, kRuleFailedSize},
        {"size over the minimum alone", [](CRule& r) { r.minimumSize = 100; },
         [](CRuleMessageStub& m) { m.rawSize = 5000000; }, kRuleMatched},
        // Subject and content.
        {"subject held", [](CRule& r) { SetRulePatterns(r, &CRule::SetSubjectPatterns, {"invoice", "*urgent*"}); },
         [](CRuleMessageStub& m) { m.subject = "Re: Your INVOICE 42"; }, kRuleMatched},
        {"subject missed", [](CRule& r) { SetRulePatterns(r, &CRule::SetSubjectPatterns, {"invoice"}); },
         [](CRuleMessageStub& m) { m.subject = "Hello"; }, kRuleFailedSubject},
        {"subject missing", [](CRule& r) { SetRulePatterns(r, &CRule::SetSubjectPatterns, {"invoice"}); }, none, kRuleFailedSubject},
        {"content in the first chunk", [](CRule& r) { SetRulePatterns(r, &CRule::SetContentPatterns, {"Lottery", "prize"}); },
         [](CRuleMessageStub& m) { m.body = "You won the PRIZE"; }, kRuleMatched},
        {"content straddles the chunk edge", [](CRule& r) { SetRulePatterns(r, &CRule::SetContentPatterns, {"0123456789"}); },
         [](CRuleMessageStub& m) {
             m.body.assign(200000, 'x');
             // The text starts five bytes before the chunk edge, so "01234" ends the first chunk
             // and "56789" begins the next. Neither chunk holds the whole pattern; it is found
             // only if the second read reaches back over the edge.
             m.body.replace(kRuleContentChunk - 5, 10, "0123456789");
         }, kRuleMatched},
        {"wildcard content straddles the chunk edge", [](CRule& r) { SetRulePatterns(r, &CRule::SetContentPatterns, {"abc*xyz", "nothing"}); },
         [](CRuleMessageStub& m) {
             m.body.assign(140000, '.');
             // Two of the seven bytes lie before the edge and five after it. The pattern with a
             // wildcard has to be found across the edge like a plain one, also when a second
             // pattern in the list matches nothing.
             m.body.replace(kRuleContentChunk - 2, 7, "abc-xyz");
         }, kRuleMatched},
        {"content missed over two chunks", [](CRule& r) { SetRulePatterns(r, &CRule::SetContentPatterns, {"0123456789"}); },
         [](CRuleMessageStub& m) { m.body.assign(200000, 'x'); }, kRuleFailedContent},
        {"content without body", [](CRule& r) { SetRulePatterns(r, &CRule::SetContentPatterns, {"a"}); }, none, kRuleFailedContent},
        // Language.
        {"language from the meta value", [](CRule& r) { r.languageIdentifier = identifier_; r.contentLanguage.AppendSz("english"); },
         [](CRuleMessageStub& m) { m.meta["lang"] = "English"; }, kRuleMatched},
        {"language differs without classifying", [](CRule& r) { r.languageIdentifier = identifier_; r.contentLanguage.AppendSz("german"); },
         [&](CRuleMessageStub& m) { m.meta["lang"] = "English"; m.body = german; }, kRuleFailedOther},
        {"empty language meta value", [](CRule& r) { r.languageIdentifier = identifier_; r.contentLanguage.AppendSz("german"); },
         [](CRuleMessageStub& m) { m.meta["lang"] = ""; }, kRuleFailedOther},
        {"language Any", [](CRule& r) { r.languageIdentifier = identifier_; r.contentLanguage.AppendSz("ANY"); }, none, kRuleMatched},
        {"language classified", [](CRule& r) { r.languageIdentifier = identifier_; r.contentLanguage.AppendSz("German"); },
         [&](CRuleMessageStub& m) { m.body = german; }, kRuleMatched},
        {"language too short to classify", [](CRule& r) { r.languageIdentifier = identifier_; r.contentLanguage.AppendSz("German"); },
         [](CRuleMessageStub& m) { m.body = "Hallo"; }, kRuleFailedOther},
        {"language without text", [](CRule& r) { r.languageIdentifier = identifier_; r.contentLanguage.AppendSz("German"); },
         none, kRuleFailedOther},
        {"language without identifier", [](CRule& r) { r.contentLanguage.AppendSz("German"); },
         [](CRuleMessageStub& m) { m.meta["lang"] = "English"; }, kRuleMatched},
        // The first failing test gives the reason.
        {"direction before size", [](CRule& r) { r.directions = 2; r.minimumSize = 1 << 20; }, none, kRuleFailedOther},
        {"size before subject", [](CRule& r) { r.maximumSize = 10; SetRulePatterns(r, &CRule::SetSubjectPatterns, {"x"}); }, none, kRuleFailedSize},
    };
    for (const MatchCase& c : cases) {
        // The time has to be in place before Match asks the clock. A row's own time wins;
        // otherwise it is noon on the Wednesday.
        g_ruleNow = c.now ? c.now : wednesdayNoon;
        CRule rule;
        // Set before the row's function runs, so that Match reads the test time and not the
        // system's.
        rule.clock = RuleTestNow;
        c.rule(rule);
        CRuleMessageStub message;
        c.message(message);
        // The row's name goes into the message because the failures of the whole table come from
        // this one line.
        EXPECT_EQ(rule.Match(message), c.reason) << c.name;
    }
}

TEST_P(RuleMatchTest, LanguageIsStoredOnlyWhenClassified)
{
    g_ruleNow = LocalSeconds(2024, 1, 10, 12, 0, 0);
    CRule rule;
    rule.clock = RuleTestNow;
    rule.languageIdentifier = identifier_;
    rule.contentLanguage.AppendSz("german");

    CRuleMessageStub german;
    // Long enough to be classified. The stored name is "German" in the identifier's spelling,
    // although the rule asked for "german".
    german.body = GermanFixture();
    EXPECT_EQ(rule.Match(german), kRuleMatched);
    EXPECT_EQ(german.meta["lang"], "German");

    CRuleMessageStub shortText;
    shortText.body = "Hallo";
    EXPECT_EQ(rule.Match(shortText), kRuleFailedOther);
    // A text too short to classify is recorded as well, under "unknown", and the rule fails.
    EXPECT_EQ(shortText.meta["lang"], "unknown");

    CRuleMessageStub known;
    known.meta["lang"] = "English";
    known.body = GermanFixture();
    EXPECT_EQ(rule.Match(known), kRuleFailedOther);
    // A language already on the message is taken as it is. The German body is not read even once,
    // so the earlier value decides and stays unchanged.
    EXPECT_EQ(known.bodyReads, 0);
    EXPECT_EQ(known.meta["lang"], "English");
}

TEST_P(RuleMatchTest, ContentOverlapReadsOnlyTheChunksNeeded)
{
    g_ruleNow = LocalSeconds(2024, 1, 10, 12, 0, 0);
    CRule rule;
    rule.clock = RuleTestNow;
    // Two patterns of different length: the longer one, with 10 characters, sets
    // LongestContentPattern, and the short second one must not lower it.
    SetRulePatterns(rule, &CRule::SetContentPatterns, {"0123456789", "ab"});
    EXPECT_EQ(rule.LongestContentPattern(), 10);
    CRuleMessageStub message;
    // Three chunks long, so a search that did not stop at its match would need more than two
    // reads.
    message.body.assign(3 * kRuleContentChunk, 'x');
    // The pattern begins five bytes before the first edge, so the second read must start at least
    // five bytes before that edge to see it whole.
    message.body.replace(kRuleContentChunk - 5, 10, "0123456789");
    EXPECT_EQ(rule.Match(message), kRuleMatched);
    // The first read sees only half of the pattern, the second finds it, and the rest of the body
    // is left unread.
    EXPECT_EQ(message.bodyReads, 2);
}

// Runs the three parameterised tests once for London and once for New York, whose clocks change on
// different days in March.
INSTANTIATE_TEST_SUITE_P(Zones, RuleMatchTest, ::testing::Values("Europe/London", "America/New_York"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Names the runs after the part behind the slash: in "Europe/London"
                             // the slash is at 6, so the name starts at 7 and is "London". A slash
                             // is not allowed in a test name. Names must also differ, so two zones
                             // that end in the same word could not both be listed.
                             return std::string(info.param).substr(std::string(info.param).find('/') + 1);
                         });

}  // namespace
