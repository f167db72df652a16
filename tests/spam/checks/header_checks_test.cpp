// The envelope, recipient and header-line checks on small messages.
#include "message/email.h"
#include "message/word_table.h"
#include "spam/checks/header_checks.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"
#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace {

// Drives the spam checks on envelope, recipients and header lines with tiny messages, and looks at
// what each leaves in the hit record and the spam context. The first table runs every row under
// both the weight and the block action, through adapters that give checks with different
// parameters one signature. The second table covers the daylight and missing-part checks, which
// take no action, under a fixed time zone. A finding shows up either as a token in the context's
// word table or as a block with its reason.
struct HeaderCheckRow {
    const char* name;
    std::string headers;
    const char* sender;      // the envelope's (null for none)
    const char* recipient;   // the envelope's (null for none)
    std::function<void(SpamHitRecord&, int32_t, CEmail&, CSpamContext&)> check;
    const char* token;       // null when nothing is recorded
    const char* reason;      // the block action's, for checks that take one
};

using Check = std::function<void(SpamHitRecord&, int32_t, CEmail&, CSpamContext&)>;

// The adapters wrap the checks in one signature, so a table row can name any of them.
const Check kReferences = [](SpamHitRecord& hit, int32_t action, CEmail& email, CSpamContext& context) {
    CheckReferencesWithoutMailer(hit, action, email, context);
};
// The check takes the address apart from the message. An envelope without a sender gives null
// here, which is the blank sender the rows test.
const Check kSenderBlank = [](SpamHitRecord& hit, int32_t action, CEmail& email, CSpamContext& context) {
    const CEmailAddress* sender = email.envelope.GetSender();
    CheckSenderBlank(hit, action, email, sender ? sender->GetAddress() : nullptr, context);
};
// This check and the two recipient checks below take no action, so the adapter drops it and the
// result is the same in both passes.
const Check kRepeat = [](SpamHitRecord& hit, int32_t, CEmail& email, CSpamContext& context) {
    CheckRepeatContentType(hit, email, context);
};
const Check kNoMatch = [](SpamHitRecord& hit, int32_t, CEmail& email, CSpamContext& context) {
    CheckRecipientsNoMatch(hit, email, context);
};
const Check kDisplayed = [](SpamHitRecord& hit, int32_t, CEmail& email, CSpamContext& context) {
    CheckRecipientsDisplayed(hit, email, context);
};

TEST(HeaderChecks, EachCheckOnSmallMessages)
{
    // Rows that add to this text test one extra header line. Rows that need another Subject or To
    // spell out their headers instead, since a second line of the same name would blur the case.
    const std::string base = "From: s@third.example\r\nTo: a@example.com\r\nSubject: Offer\r\n";
    const HeaderCheckRow rows[] = {
        {"references alone", base + "References: <1@x>\r\n", "s@x", "a@example.com", kReferences, "xtwgxsusheader",
         "Ref and no mailer"},
        {"references with a mailer", base + "References: <1@x>\r\nx-mailer: M 1\r\n", "s@x", nullptr, kReferences,
         nullptr, ""},
        {"references with an agent", base + "References: <1@x>\r\nUSER-AGENT: M\r\n", "s@x", nullptr, kReferences,
         nullptr, ""},
        {"references of a reply", "Subject: Re: Offer\r\nReferences: <1@x>\r\n", "s@x", nullptr, kReferences,
         nullptr, ""},
        {"references in lower case", base + "references: <1@x>\r\n", "s@x", nullptr, kReferences, nullptr, ""},
        {"blank sender", base, nullptr, "a@example.com", kSenderBlank, "xtwgxsenderblank",
         "the sender email address is blank"},
        {"blank sender out of office", "Subject: Out of Office: back Monday\r\n", nullptr, nullptr, kSenderBlank,
         nullptr, ""},
        {"a sender", base, "s@third.example", nullptr, kSenderBlank, nullptr, ""},
        {"two content types", base + "Content-Type: text/plain\r\nContent-Type: text/html\r\n", nullptr, nullptr,
         kRepeat, "xtwgxrepeatheader", ""},
        {"content type with type=", base + "Content-Type: multipart/related; type=\"text/html\"\r\n", nullptr,
         nullptr, kRepeat, "xtwgxrepeatheader", ""},
        {"one content type", base + "Content-Type: text/plain\r\ncontent-type: text/html\r\n", nullptr, nullptr,
         kRepeat, nullptr, ""},
        {"recipient elsewhere", base, "s@third.example", "x@other.example", kNoMatch, "xtwgxrecipientsnomatch", ""},
        {"recipient of a list", base + "Mailing-List: list x@list.example\r\n", "s@third.example",
         "x@other.example", kNoMatch, nullptr, ""},
        {"empty list header", base + "Mailing-List: \r\n", "s@third.example", "x@other.example", kNoMatch,
         "xtwgxrecipientsnomatch", ""},
        {"recipient in To", base, "s@third.example", "A@EXAMPLE.COM", kNoMatch, nullptr, ""},
        {"sender's domain", base, "s@mail.example.com", "x@other.example", kNoMatch, nullptr, ""},
        {"no recipients", base, "s@third.example", nullptr, kNoMatch, nullptr, ""},
        {"named recipient", "To: John Smith <j@example.com>\r\n", nullptr, nullptr, kDisplayed,
         "xtwgxrecipientsdisplayed", ""},
        {"bare recipient", "To: j@example.com\r\n", nullptr, nullptr, kDisplayed, nullptr, ""},
    };
    for (const HeaderCheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Message, context and hit record are made anew for each action, so a block in one pass
        // cannot colour the other.
        for (const int32_t action : {kSpamActionWeight, kSpamActionBlock}) {
            CEmail email;
            AttachRaw(email, row.headers + "\r\nText\r\n");
            // A null sender or recipient leaves that part of the envelope unset, which differs
            // from setting an empty address.
            if (row.sender)
                email.SetSender(row.sender);
            if (row.recipient)
                email.envelope.AddRecipient(row.recipient);
            CSpamContext context;
            SpamHitRecord hit;
            row.check(hit, action, email, context);
            EXPECT_EQ(hit.hit, row.token ? 1 : 0);
            if (!row.token)
                continue;
            // The recipient and Content-Type checks always weigh.
            const bool weighs = action == kSpamActionWeight || !*row.reason;
            // Find gives 1 for a token recorded once. Under the block action the evidence is the
            // exact reason text instead.
            if (weighs)
                EXPECT_EQ(context.GetWords().Find(row.token), 1);
            else
                EXPECT_EQ(std::string(context.GetReason().View()), row.reason);
            // A weighed finding must leave the message unblocked, so a token and a block never
            // stand in for each other.
            EXPECT_EQ(context.IsBlocked(), !weighs);
        }
    }
}


// Sets TZ for the scope, and puts the old value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The value is copied before setenv runs, because the pointer from getenv may no longer be
        // valid once the environment changes.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        // The C library keeps its own reading of TZ, and tzset makes it take up the new value.
        tzset();
    }
    ~ScopedTimeZone()
    {
        // An empty old_ stands for a variable that was not set, so it is removed rather than set
        // to an empty text.
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

TEST(HeaderChecks, DaylightAndMissingParts)
{
    // The daylight rows depend on the local zone, so it is fixed before any message is parsed and
    // restored when the test ends.
    ScopedTimeZone zone("UTC");
    const std::string alternative = "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n";
    const std::string plain = "--b\r\nContent-Type: text/plain\r\n\r\nText\r\n";
    const std::string html = "--b\r\nContent-Type: text/html\r\n\r\n<p>Text</p>\r\n";
    struct Row {
        std::string raw;
        void (*check)(SpamHitRecord&, CEmail&, CSpamContext&);
        const char* token;
        bool hit;
    };
    // Daylight runs from 07:00:00 to 19:59:59 local time: 06:59 and 20:00 are outside it. The hour
    // is taken after conversion, so 23:30 at -1000 is 09:30 UTC the next day and hits. The part
    // check wants both a plain and an HTML part in multipart/alternative, in either order; two
    // plain parts still lack the HTML one, and multipart/mixed is not held to it.
    const Row rows[] = {
        {"Date: Tue, 15 Dec 2026 12:00:00 +0000\r\n\r\nText\r\n", CheckDaylight, "xtwgxdaylight", true},
        {"Date: Tue, 15 Dec 2026 07:00:00 +0000\r\n\r\nText\r\n", CheckDaylight, "xtwgxdaylight", true},
        {"Date: Tue, 15 Dec 2026 19:59:59 +0000\r\n\r\nText\r\n", CheckDaylight, "xtwgxdaylight", true},
        {"Date: Tue, 15 Dec 2026 20:00:00 +0000\r\n\r\nText\r\n", CheckDaylight, "xtwgxdaylight", false},
        {"Date: Tue, 15 Dec 2026 06:59:00 +0000\r\n\r\nText\r\n", CheckDaylight, "xtwgxdaylight", false},
        {"Date: Tue, 15 Dec 2026 23:30:00 -1000\r\n\r\nText\r\n", CheckDaylight, "xtwgxdaylight", true},
        {"Subject: no date\r\n\r\nText\r\n", CheckDaylight, "xtwgxdaylight", false},
        {alternative + plain + html + "--b--\r\n", CheckMissingContentPart, "xtwgxcontmissingpart", false},
        {alternative + html + plain + "--b--\r\n", CheckMissingContentPart, "xtwgxcontmissingpart", false},
        {alternative + plain + plain + "--b--\r\n", CheckMissingContentPart, "xtwgxcontmissingpart", true},
        {alternative + html + "--b--\r\n", CheckMissingContentPart, "xtwgxcontmissingpart", true},
        {"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + plain + "--b--\r\n", CheckMissingContentPart,
         "xtwgxcontmissingpart", false},
        {"Subject: plain\r\n\r\nText\r\n", CheckMissingContentPart, "xtwgxcontmissingpart", false},
    };
    for (const Row& row : rows) {
        CEmail email;
        AttachRaw(email, row.raw);
        CSpamContext context;
        SpamHitRecord hit;
        row.check(hit, email, context);
        EXPECT_EQ(hit.hit, row.hit ? 1 : 0) << row.raw;
        // Find gives -1 for a word that is not in the table, so a miss must leave no trace of the
        // token.
        EXPECT_EQ(context.GetWords().Find(row.token), row.hit ? 1 : -1) << row.raw;
    }
}

}  // namespace
