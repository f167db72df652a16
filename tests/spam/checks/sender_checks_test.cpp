// The sender checks: each as rows of one table run with the weight and the
// block action, and the country mismatch of a sender's domain.
#include "message/word_table.h"
#include "spam/checks/sender_checks.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using SenderCheck = std::function<void(SpamHitRecord&, int32_t, CSpamContext&)>;

// A row wraps its sender data inside the check, so one loop can run unlike checks through the same
// signature. The token and reason are what that loop expects: a null token means neither the
// weight nor the block action may leave a hit.
struct SenderRow {
    const char* name;
    SenderCheck check;
    const char* token;  // null when nothing is recorded
    const char* reason;
};

// The lambda copies the two pointers, not the characters. That holds for the string literals the
// rows pass, which live as long as the program; a pointer into a temporary string would dangle by
// the time the loop calls the check.
SenderCheck Numerical(const char* local, const char* domain)
{
    return [=](SpamHitRecord& hit, int32_t action, CSpamContext& context) {
        CheckSenderNumerical(hit, action, local, domain, context);
    };
}

// Takes a string by value so that the row owns its bytes, control and high bytes included.
SenderCheck Strange(std::string local)
{
    return [=](SpamHitRecord& hit, int32_t action, CSpamContext& context) {
        CheckSenderStrange(hit, action, local, context);
    };
}

SenderCheck ReplyTo(const char* replyTo, const char* from)
{
    return [=](SpamHitRecord& hit, int32_t action, CSpamContext& context) {
        CheckSenderReplyTo(hit, action, replyTo, from, context);
    };
}

SenderCheck Undisclosed(const char* address, const char* name)
{
    return [=](SpamHitRecord& hit, int32_t action, CSpamContext& context) {
        CheckSenderUndisclosed(hit, action, address, name, context);
    };
}

TEST(SenderChecks, EachCheckRecordsItsTokenOrBlocksWithItsReason)
{
    const char* numerical = "the sender email address contained too many numbers";
    const char* strange = "the sender email address contains invalid characters";
    const char* reply = "the sender email address does not match the reply to address";
    const char* undisclosed = "the sender email address is 'Undisclosed'";
    // The rows sit on both sides of the limits: six closing digits pass and seven are recorded,
    // byte 0x1e passes and 0x1f is recorded, "Undisclose" passes while the full word is found in
    // either case. A null domain or reply address records nothing, but an empty address counts as
    // undisclosed.
    const SenderRow rows[] = {
        {"digits at the end", Numerical("john.smith1975", "example.com"), nullptr, ""},
        {"digits inside", Numerical("john1975smith", "example.com"), "xtwgxsendernumerical", numerical},
        {"a digit first", Numerical("7eleven", "example.com"), "xtwgxsendernumerical", numerical},
        {"seven closing digits", Numerical("smith1234567", "example.com"), "xtwgxsendernumerical", numerical},
        {"six closing digits", Numerical("smith123456", "example.com"), nullptr, ""},
        {"no digits", Numerical("john.smith", "example.com"), nullptr, ""},
        {"numeric provider", Numerical("5551234567", "SMS.example.net"), nullptr, ""},
        {"no domain", Numerical("7eleven", nullptr), nullptr, ""},
        {"percent", Strange("john%smith"), "xtwgxsenderstrange", strange},
        {"control byte", Strange("john\x01smith"), "xtwgxsenderstrange", strange},
        {"unit separator", Strange("john\x1fsmith"), "xtwgxsenderstrange", strange},
        {"record separator passes", Strange("john\x1esmith"), nullptr, ""},
        {"pound sign", Strange("john\xa3"), "xtwgxsenderstrange", strange},
        {"byte 255", Strange("john\xff"), "xtwgxsenderstrange", strange},
        {"plain local part", Strange("john.smith+news_1-x"), nullptr, ""},
        {"reply elsewhere", ReplyTo("sales@example.net", "john@example.com"), "xtwgxsenderreplymatch", reply},
        {"reply the same", ReplyTo("JOHN@example.com", "john@EXAMPLE.com"), nullptr, ""},
        {"no reply", ReplyTo(nullptr, "john@example.com"), nullptr, ""},
        {"no address", Undisclosed("", "John"), "xtwgxsenderundisclosed", undisclosed},
        {"undisclosed address", Undisclosed("undisclosed-recipients@x", nullptr), "xtwgxsenderundisclosed",
         undisclosed},
        {"undisclosed name", Undisclosed("a@example.com", "UNDISCLOSED sender"), "xtwgxsenderundisclosed",
         undisclosed},
        {"disclosed", Undisclosed("a@example.com", "Undisclose"), nullptr, ""},
    };
    for (const SenderRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (const int32_t action : {kSpamActionNone, kSpamActionWeight, kSpamActionBlock}) {
            // Context and hit are fresh for each action, so words or a block left by one run can't
            // satisfy the expectations of the next.
            CSpamContext context;
            SpamHitRecord hit;
            row.check(hit, action, context);
            // With no action even an offending sender must leave no hit, so a token alone isn't
            // enough to expect one.
            const bool recorded = row.token && action != kSpamActionNone;
            EXPECT_EQ(hit.hit, recorded ? 1 : 0) << action;
            EXPECT_EQ(context.IsBlocked(), recorded && action == kSpamActionBlock);
            if (recorded && action == kSpamActionWeight)
                EXPECT_EQ(context.GetWords().Find(row.token), 1);
            if (recorded && action == kSpamActionBlock)
                EXPECT_EQ(std::string(context.GetReason().View()), row.reason);
        }
    }
}

TEST(SenderChecks, CountryOfTheDomainAgainstTheClients)
{
    struct Row {
        const char* domain;
        const char* country;
        int mismatch;
    };
    // A mismatch needs a domain that names a country. "example.uk.com" counts as British, so it
    // agrees with both "gb" and "uk" but clashes with "us"; "example.abc.com" names none and gives
    // 0. An .eu domain agrees with "fr" and "gb", and a client country of "eu" agrees with .de but
    // not with .us. An empty domain or country gives 0.
    const Row rows[] = {
        {"example.co.uk", "gb", 0}, {"example.de", "gb", 1},     {"example.eu", "gb", 0},
        {"example.uk.com", "gb", 0}, {"example.uk.com", "uk", 0}, {"example.eu", "fr", 0},
        {"example.fr", "fr", 0},    {"EXAMPLE.FR", "fr", 0},      {"example.de", "fr", 1},
        {"example.de", "eu", 0},    {"example.us", "eu", 1},      {"example.com", "fr", 0},
        {"example.com", "us", 0},   {"example.us", "us", 0},      {"example.ca", "us", 1},
        {"example.uk.com", "us", 1}, {"example.de.com", "de", 0}, {"example.abc.com", "de", 0},
        {"com", "de", 0},           {"", "de", 0},                {"example.de", "", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SenderCountryMismatch(row.domain, row.country), row.mismatch)
            << row.domain << " / " << row.country;
    // A null domain has to give the same 0 as the empty one in the table.
    EXPECT_EQ(SenderCountryMismatch(nullptr, "de"), 0);
}

}  // namespace
