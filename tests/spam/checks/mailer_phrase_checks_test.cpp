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
#include <vector>

namespace {

// Tests the checks on the X-Mailer line, on phrases and on header lines, with small lists built on
// the spot. Each test compiles or fills its list, attaches a raw message where one is needed, runs
// the check and reads the verdict, reason and words from a new context. Where a check can either
// block or merely weigh, both ways are run on the same message, so that a block and its token are
// seen to exclude each other.
std::unique_ptr<CSZList> MailerEntries(std::initializer_list<const char*> items)
{
    auto list = std::make_unique<CSZList>();
    for (const char* item : items)
        list->AddCopy(item);
    return list;
}

// The program name becomes a word whether or not the list matches, in lower case and without its
// version: MassSender/3.1 gives masssender. In v8;x the digit and the semicolon each turn into an
// underscore. An empty or absent header adds no word.
TEST(MailerCheck, AddsTheProgramNameAndAppliesTheList)
{
    CSpamCheck mailers;
    CStr errors;
    // The entry is in lower case and still has to catch "Bulk:Pro 2", so matching ignores case.
    ASSERT_TRUE(mailers.AddBlock('_', MailerEntries({"*bulk*"}), errors)) << errors.View();
    struct Row {
        const char* header;
        const char* word;  // null for none
        bool blocked;
    };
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
        // Only the row caught by the list is blocked; a program name alone is just a word.
        EXPECT_EQ(context.IsBlocked(), row.blocked) << row.header;
        EXPECT_EQ(hit.hit, row.blocked ? 1 : 0) << row.header;
        if (row.blocked)
            EXPECT_NE(std::string(context.GetReason().View()).find("bulk"), std::string::npos);

        CSpamContext weighed;
        // The flag is now true, which turns a list match into the token xtwgxmailer instead of a
        // block. The hit record is the one used above, so only the new context is examined.
        CheckMailer(hit, email, &mailers, true, weighed);
        EXPECT_FALSE(weighed.IsBlocked());
        EXPECT_EQ(weighed.GetWords().Find("xtwgxmailer"), row.blocked ? 1 : -1) << row.header;
    }
}

TEST(PhraseListCheck, RecordsTheTermAndWhereItWasFound)
{
    CRuleExpr list;
    CStr errors;
    // A plain phrase and a regular expression share one list, the latter marked by REG( ).
    ASSERT_EQ(list.Compile('_', MailerEntries({"cheap pills", "REG(win+er)"}).get(), errors), 0) << errors.View();
    CSpamContext context;
    SpamHitRecord hit;
    // Three n's in "winnner" fit win+er, which a plain phrase would miss. The reason names the
    // source and the place, while the reason data holds the expression without its REG wrapper.
    CheckPhraseList(hit, kSpamActionBlock, "xtwgxbadphrase", "Internet updated phrases", "subject", &list,
                    "You are a winnner", context);
    EXPECT_TRUE(context.IsBlocked());
    EXPECT_EQ(std::string(context.GetReason().View()),
              "disallowed phrase (from Internet updated phrases) was found in the subject");
    EXPECT_EQ(std::string(context.GetReasonData().View()), "win+er");

    CSpamContext quiet;
    SpamHitRecord none;
    // No phrase matches here, and the call after it has a matching text but a null list. Both must
    // leave the shared record untouched.
    CheckPhraseList(none, kSpamActionBlock, "xtwgxbadphrase", "s", "subject", &list, "Hello", quiet);
    CheckPhraseList(none, kSpamActionBlock, "xtwgxbadphrase", "s", "subject", nullptr, "cheap pills", quiet);
    EXPECT_EQ(none.hit, 0);

    // An allowed message takes no more findings.
    CSpamContext allowed;
    allowed.SetAllowed("white list");
    // The same phrase would block in a new context, so only the earlier allow can keep it quiet.
    CheckPhraseList(none, kSpamActionBlock, "xtwgxbadphrase", "s", "subject", &list, "cheap pills", allowed);
    EXPECT_EQ(none.hit, 0);
    EXPECT_FALSE(allowed.IsBlocked());
}


TEST(HeaderLinesCheck, UnknownHeadersMessageIdsAndMissingHeaders)
{
    // Carries the headers whose absence is itself recorded, so a row that adds one line shows the
    // effect of that line. The row with From alone gets a word for each of the three others.
    const std::string base = "From: a@example.com\r\nTo: b@example.com\r\nSubject: Hi\r\nContent-Type: text/plain\r\n";
    struct Row {
        std::string headers;
        int32_t headersus;
        std::vector<std::string> words;  // each counted once
        bool blocked;
        const char* reason;
    };
    // An unknown header blocks with the whole line quoted, or adds two words when it is only
    // weighed. A bad Message-ID never blocks here, even under the block action: it adds
    // xtwgxbadmsgid1 when the brackets or the @ are missing, and xtwgxbadmsgid2 when nothing
    // precedes the @ or the domain is as short as "ex".
    const Row rows[] = {
        {base + "Content-Type: text/html\r\n", kSpamActionBlock, {"hdrmcontent-location"}, true,
         "suspicious header detected"},
        {base + "X-Offer-Code: 12\r\n", kSpamActionBlock, {"x-offer-code_"}, true,
         "suspicious header 'X-Offer-Code: 12' detected"},
        {base + "X-Offer-Code: 12\r\n", kSpamActionWeight, {"x-offer-code_", "x-offer-code"}, false, ""},
        {base + "Bogus-Header: 1\r\n", kSpamActionBlock, {"bogus-header_"}, true,
         "suspicious header 'Bogus-Header: 1' detected"},
        {base + "Message-ID: <abc@example.com>\r\n", kSpamActionBlock, {}, false, ""},
        {base + "Message-ID: <@example.com>\r\n", kSpamActionBlock, {"xtwgxbadmsgid2"}, false, ""},
        {base + "Message-ID: <abc@ex>\r\n", kSpamActionBlock, {"xtwgxbadmsgid2"}, false, ""},
        {base + "Message-ID: abc@example.com\r\n", kSpamActionBlock, {"xtwgxbadmsgid1"}, false, ""},
        {base + "Message-ID: <abc.example.com>\r\n", kSpamActionBlock, {"xtwgxbadmsgid1"}, false, ""},
        {"From: a@example.com\r\n", kSpamActionBlock, {"hdrmsubject", "hdrmto", "hdrmcontent-type"}, false, ""},
        {base + "Content-Location: x\r\n", kSpamActionBlock, {"_hhdrcontent-location"}, false, ""},
    };
    for (const Row& row : rows) {
        CEmail email;
        AttachRaw(email, row.headers + "\r\nText\r\n");
        CSpamContext context;
        SpamHitRecord hit;
        // With no header list, any verdict comes from the built-in header rules and the row's
        // action.
        CheckHeaders(hit, email, nullptr, row.headersus, false, context);
        // Only the listed words are looked up, so a row makes no claim about others the check may
        // add.
        for (const std::string& word : row.words)
            EXPECT_EQ(context.GetWords().Find(word.c_str()), 1) << row.headers << word;
        EXPECT_EQ(context.IsBlocked(), row.blocked) << row.headers;
        if (row.blocked)
            EXPECT_EQ(std::string(context.GetReason().View()), row.reason);
    }
}

TEST(HeaderLinesCheck, TheHeaderListDecides)
{
    CSpamCheck headers;
    CStr errors;
    ASSERT_TRUE(headers.AddBlock('_', MailerEntries({"*X-Bait*"}), errors)) << errors.View();
    CEmail email;
    AttachRaw(email, "Subject: Hi\r\nX-Bait: yes\r\n\r\nText\r\n");
    CSpamContext context;
    SpamHitRecord hit;
    // With the action for suspicious headers off, the block can only come from the list.
    CheckHeaders(hit, email, &headers, kSpamActionNone, false, context);
    EXPECT_TRUE(context.IsBlocked());
    EXPECT_NE(std::string(context.GetReason().View()).find("X-Bait"), std::string::npos);
    CSpamContext weighed;
    // Passing true makes the list match weigh, so the token appears and the message stays open.
    CheckHeaders(hit, email, &headers, kSpamActionNone, true, weighed);
    EXPECT_EQ(weighed.GetWords().Find("xtwgxheader"), 1);
    EXPECT_FALSE(weighed.IsBlocked());
}

}  // namespace
