// The X-Mailer check with its mailer list, and the phrase-list check.
#include "foundation/containers/sz_list.h"
#include "foundation/rules/rule_expr.h"
#include "message/email.h"
#include "message/word_table.h"
#include "spam/checks/header_checks.h"
#include "spam/checks/phrase_list_check.h"
#include "spam/spam_check.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"
#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::unique_ptr<CSZList> MailerEntries(std::initializer_list<const char*> items)
{
    // The entries are copied into a list that the caller owns, in the form both AddBlock and
    // Compile are given here.
    auto list = std::make_unique<CSZList>();
    for (const char* item : items)
        list->AddCopy(item);
    return list;
}

TEST(MailerCheck, AddsTheProgramNameAndAppliesTheList)
{
    CSpamCheck mailers;
    CStr errors;
    ASSERT_TRUE(mailers.AddBlock('_', MailerEntries({"*bulk*"}), errors)) << errors.View();
    struct Row {
        const char* header;
        const char* word;  // null for none
        bool blocked;
    };
    // The expected words are lower case and end at a blank, a slash or a colon, while the digit
    // and the semicolon of "v8;x" each turn into an underscore. An empty or absent header adds no
    // word at all.
    const Row rows[] = {
        {"X-Mailer: Example Mailer 4.2; build 77\r\n", "example", false},
        {"X-Mailer:   MassSender/3.1\r\n", "masssender", false},
        {"X-Mailer: v8;x\r\n", "v__x", false},
        {"X-Mailer: Bulk:Pro 2\r\n", "bulk", true},
        {"X-Mailer: \r\n", nullptr, false},
        {"Subject: none\r\n", nullptr, false},
    };
    for (const Row& row : rows) {
        CEmail email;
        AttachRaw(email, std::string(row.header) + "\r\nText\r\n");
        CSpamContext context;
        SpamHitRecord hit;
        CheckMailer(hit, email, &mailers, false, context);
        if (row.word)
            EXPECT_EQ(context.GetWords().Find(row.word), 1) << row.header;
        else
            EXPECT_FALSE(context.HasWords()) << row.header;
        EXPECT_EQ(context.IsBlocked(), row.blocked) << row.header;
        EXPECT_EQ(hit.hit, row.blocked ? 1 : 0) << row.header;
        if (row.blocked)
            EXPECT_NE(std::string(context.GetReason().View()).find("bulk"), std::string::npos);

        // With the flag set, a list match no longer blocks. It adds the word "xtwgxmailer" to the
        // message's words instead, and Find gives -1 where that word is absent.
        CSpamContext weighed;
        CheckMailer(hit, email, &mailers, true, weighed);
        EXPECT_FALSE(weighed.IsBlocked());
        EXPECT_EQ(weighed.GetWords().Find("xtwgxmailer"), row.blocked ? 1 : -1) << row.header;
    }
}

TEST(PhraseListCheck, RecordsTheTermAndWhereItWasFound)
{
    CRuleExpr list;
    CStr errors;
    // The temporary list is destroyed at the end of this statement, so the pointer is good for the
    // Compile call alone.
    ASSERT_EQ(list.Compile('_', MailerEntries({"cheap pills", "REG(win+er)"}).get(), errors), 0) << errors.View();
    CSpamContext context;
    SpamHitRecord hit;
    // The expression win+er takes one or more n, so it is found in "winnner" in the middle of the
    // text. The reason data is then the expression without its REG() wrapper.
    CheckPhraseList(hit, kSpamActionBlock, "xtwgxbadphrase", "Internet updated phrases", "subject", &list,
                    "You are a winnner", context);
    EXPECT_TRUE(context.IsBlocked());
    EXPECT_EQ(std::string(context.GetReason().View()),
              "disallowed phrase (from Internet updated phrases) was found in the subject");
    EXPECT_EQ(std::string(context.GetReasonData().View()), "win+er");

    CSpamContext quiet;
    SpamHitRecord none;
    // Neither a text without a listed phrase nor a null list may record a hit. The second call
    // passes a phrase that the compiled list would have found.
    CheckPhraseList(none, kSpamActionBlock, "xtwgxbadphrase", "s", "subject", &list, "Hello", quiet);
    CheckPhraseList(none, kSpamActionBlock, "xtwgxbadphrase", "s", "subject", nullptr, "cheap pills", quiet);
    EXPECT_EQ(none.hit, 0);

    // An allowed message takes no more findings.
    CSpamContext allowed;
    allowed.SetAllowed("white list");
    // The text does hold a listed phrase, so the missing hit comes from the earlier SetAllowed.
    CheckPhraseList(none, kSpamActionBlock, "xtwgxbadphrase", "s", "subject", &list, "cheap pills", allowed);
    EXPECT_EQ(none.hit, 0);
    EXPECT_FALSE(allowed.IsBlocked());
}

}  // namespace
