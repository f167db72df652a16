/*
 * Runs rules against CEmail objects parsed from raw message text, where headers, MIME parts and
 * envelope have to supply what a rule asks for. MixedEmail attaches the text first and then sets
 * the envelope, direction and type, which the raw text does not hold. The language tests load an
 * identifier that the rule only points to, so it has to outlive the rule. A classified language
 * stays on the email as a meta value, which is why the table builds a new email for each case.
 */
#include "foundation/files/plain_text_document.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/rules/language_identifier.h"
#include "mailcore/rules/rule.h"
#include "mailcore/rules/rule_result.h"
#include "tests/support/mailcore/rule_patterns.h"
#include "message/email.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

namespace {

// Its parts serve different cases: an encoded subject, a German HTML body with entities, an
// address found only in Cc, and an attachment whose content must stay out of the text search.
// Changing the wording can change the classified language.
const char kMixedMessage[] =
    "From: Kari Nordmann <kari@example.no>\r\n"
    "To: Sales <sales@example.com>\r\n"
    "Cc: boss@example.com\r\n"
    "Subject: =?utf-8?q?Tilbud?= on invoice 42\r\n"
    "Date: Wed, 10 Jan 2024 12:00:00 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<html><body><p>Die Besprechung morgen wird auf zehn Uhr verschoben, weil der Leiter nicht "
    "fr&uuml;her kommen kann. Wir wollen &uuml;ber den Haushalt f&uuml;r das n&auml;chste Jahr und "
    "&uuml;ber die neuen B&uuml;ros in der Stadt sprechen. Bringt bitte eure Vorschl&auml;ge mit.</p>"
    "</body></html>\r\n"
    "--b1\r\n"
    "Content-Type: application/pdf; name=\"offer.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"offer.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "U0VDUkVUV09SRA==\r\n"
    "--b1--\r\n";

// The Auto-Submitted header is what marks this as a vacation reply; neither subject nor body says
// "out of office".
const char kVacationReply[] =
    "From: away@example.com\r\n"
    "To: kari@example.no\r\n"
    "Subject: Away\r\n"
    "Auto-Submitted: auto-replied (vacation)\r\n"
    "\r\n"
    "I am away.\r\n";

std::unique_ptr<CEmail> MixedEmail()
{
    auto email = std::make_unique<CEmail>();
    AttachRaw(*email, kMixedMessage);
    email->SetSender("prvs=0123456789=news@lists.example.org");
    email->envelope.AddRecipient("sales@example.com");
    email->envelope.AddRecipient("boss@example.com");
    // Matches the direction mask 1. The type is a bit number instead, so type 2 needs the mask 1u
    // << 2.
    email->direction = 1;
    email->emailType = 2;
    return email;
}

TEST(RuleEmailTest, RulesReadTheEmailItself)
{
    CLanguageIdentifier identifier;
    ASSERT_EQ(identifier.Load((std::string(SourceFolder()) + "/data/language/textcat.cfg").c_str()), kLanguageOk);
    struct Case {
        const char* name;
        std::function<void(CRule&)> setup;
        int reason;
    } cases[] = {
        {"direction", [](CRule& r) { r.directions = 1; }, kRuleMatched},
        {"other direction", [](CRule& r) { r.directions = 2; }, kRuleFailedOther},
        {"type", [](CRule& r) { r.types = 1u << 2; }, kRuleMatched},
        {"unwrapped envelope sender", [](CRule& r) { SetRulePatterns(r, &CRule::SetSenderPatterns, {"news@lists.example.org"}); }, kRuleMatched},
        {"wrapped form is not the sender", [](CRule& r) { SetRulePatterns(r, &CRule::SetSenderPatterns, {"prvs=*"}); }, kRuleFailedSender},
        {"From address", [](CRule& r) { SetRulePatterns(r, &CRule::SetSenderPatterns, {"kari@"}); }, kRuleMatched},
        {"recipient in Cc", [](CRule& r) {
             // This recipient is in the envelope and in Cc but not in To. The same pattern
             // therefore passes here and fails in the next case, which asks for To.
             SetRulePatterns(r, &CRule::SetRecipientPatterns, {"boss@"});
             r.recipientsInCc = kRuleMustHold;
         }, kRuleMatched},
        {"recipient not in To", [](CRule& r) {
             SetRulePatterns(r, &CRule::SetRecipientPatterns, {"boss@"});
             r.recipientsInTo = kRuleMustHold;
         }, kRuleFailedRecipients},
        {"attachment", [](CRule& r) { r.attachment = kRuleMustHold; }, kRuleMatched},
        {"no vacation reply", [](CRule& r) { r.outOfOffice = kRuleMustHold; }, kRuleFailedOther},
        {"no delivery report", [](CRule& r) { r.nonDelivery = kRuleMustHold; }, kRuleFailedOther},
        {"sent on a Wednesday", [](CRule& r) { r.weekdays = 1u << 4; r.useSentDate = 1; }, kRuleMatched},
        {"size", [](CRule& r) { r.maximumSize = 100; }, kRuleFailedSize},
        {"subject as stored", [](CRule& r) { SetRulePatterns(r, &CRule::SetSubjectPatterns, {"?q?tilbud?="}); }, kRuleMatched},
        {"HTML text", [](CRule& r) { SetRulePatterns(r, &CRule::SetContentPatterns, {"die neuen b"}); }, kRuleMatched},
        {"markup is no text", [](CRule& r) { SetRulePatterns(r, &CRule::SetContentPatterns, {"<body>"}); }, kRuleFailedContent},
        {"attachments are no text", [](CRule& r) { SetRulePatterns(r, &CRule::SetContentPatterns, {"SECRETWORD"}); }, kRuleFailedContent},
        {"language", [&](CRule& r) {
             // The identifier is captured by reference and shared by the cases. The name is
             // compared without regard to case, as "german" here matches the stored "German".
             r.languageIdentifier = &identifier;
             r.contentLanguage.AppendSz("german");
         }, kRuleMatched},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CEmail> email = MixedEmail();
        CRule rule;
        c.setup(rule);
        EXPECT_EQ(rule.Match(*email), c.reason) << c.name;
    }
}

TEST(RuleEmailTest, TheClassifiedLanguageIsKeptAsMetaValue)
{
    CLanguageIdentifier identifier;
    ASSERT_EQ(identifier.Load((std::string(SourceFolder()) + "/data/language/textcat.cfg").c_str()), kLanguageOk);
    std::unique_ptr<CEmail> email = MixedEmail();
    int32_t index = -1;
    double score = 0;
    EXPECT_EQ(identifier.Classify(*email, &index, &score), kLanguageOk);
    // The index is a position among the loaded languages, so it depends on the order in
    // textcat.cfg.
    EXPECT_EQ(index, 2);

    CRule rule;
    rule.languageIdentifier = &identifier;
    rule.contentLanguage.AppendSz("english");
    // The rule asks for English and fails, yet the language found has been stored on the email.
    EXPECT_EQ(rule.Match(*email), kRuleFailedOther);
    EXPECT_STREQ(email->metaValues.Get("lang"), "German");
}

TEST(RuleEmailTest, ContentIsFoundPastTheFirstChunkOfMarkup)
{
    // 300 KB of HTML whose text is much shorter than its markup, the word
    // at the end.
    std::string html;
    // A row is 64 bytes long, so the loop stops after 4688 rows, or 300032 bytes. Only the four
    // letters of "cell" in a row are visible text, about 19 KB in total, so offsets in the markup
    // and in the text lie far apart.
    while (html.size() < 300000)
        html += "<div class=\"row\"><span style=\"color:#123456\">cell</span></div>\r\n";
    html += "<p>jackpot</p>\r\n";
    std::string raw = "From: a@example.com\r\nSubject: s\r\nContent-Type: text/html\r\n\r\n" + html;
    CEmail email;
    AttachRaw(email, raw);
    CRule rule;
    SetRulePatterns(rule, &CRule::SetContentPatterns, {"jackpot"});
    EXPECT_EQ(rule.Match(email), kRuleMatched);
    // Replaces the earlier pattern. "class=" occurs in every row of the markup but not in the
    // text, so the search must fail even after reading to the end.
    SetRulePatterns(rule, &CRule::SetContentPatterns, {"class="});
    EXPECT_EQ(rule.Match(email), kRuleFailedContent);
}

TEST(RuleEmailTest, VacationRepliesAreOutOfOffice)
{
    CEmail email;
    AttachRaw(email, kVacationReply);
    CRule rule;
    rule.outOfOffice = kRuleMustHold;
    EXPECT_EQ(rule.Match(email), kRuleMatched);
    // The rule now asks for both kinds, and the report test takes the place of the out of office
    // test. The vacation reply is no report, so it fails although the first condition still holds.
    rule.nonDelivery = kRuleMustHold;
    EXPECT_EQ(rule.Match(email), kRuleFailedOther);
}

}  // namespace
