// The spam blocker's checks of a message's sender.
#include "spam/checks/sender_checks.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "net/country_codes.h"
#include "spam/checks/text_char_sets.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <cstring>
#include <string>

namespace {

// What a sender's local part may not hold.
constexpr CSpamCharSet kSenderStrangeBytes =
    CSpamCharSet("<>()[]\";:@%!$^*{}~#?\xa3\x1f\xff").WithRange(1, 29);

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool BeginsUndisclosed(const char* text)
{
    return text && AsciiStartsWithNoCase(std::string_view(text), "Undisclosed");
}

}  // namespace

void CheckSenderStrange(SpamHitRecord& hit, int32_t action, std::string_view localPart, CSpamContext& context)
{
    if (action == kSpamActionNone)
        return;
    for (const char c : localPart) {
        if (kSenderStrangeBytes.Has(c)) {
            context.AddHit(hit, action, "xtwgxsenderstrange", "the sender email address contains invalid characters",
                           nullptr);
            return;
        }
    }
}

void CheckSenderReplyTo(SpamHitRecord& hit, int32_t action, const char* replyTo, const char* from,
                        CSpamContext& context)
{
    if (action == kSpamActionNone || !replyTo || !*replyTo || !from || !*from)
        return;
    // The whole strings are compared, so a reply address that differs only in its local part is a
    // mismatch too.
    if (!AsciiEqualNoCase(std::string_view(replyTo), std::string_view(from)))
        context.AddHit(hit, action, "xtwgxsenderreplymatch",
                       "the sender email address does not match the reply to address", nullptr);
}

void CheckSenderUndisclosed(SpamHitRecord& hit, int32_t action, const char* address, const char* displayName,
                            CSpamContext& context)
{
    if (action == kSpamActionNone)
        return;
    // A missing address counts as undisclosed; a missing display name does not, since
    // BeginsUndisclosed gives false for null.
    if (!address || !*address || BeginsUndisclosed(address) || BeginsUndisclosed(displayName))
        context.AddHit(hit, action, "xtwgxsenderundisclosed", "the sender email address is 'Undisclosed'", nullptr);
}

void CheckSenderNumerical(SpamHitRecord& hit, int32_t action, const char* localPart, const char* domain,
                          CSpamContext& context)
{
    // A domain holding the provider word is exempt. The std::string copy gives the search a
    // zero-terminated word.
    if (action == kSpamActionNone || !localPart || !domain ||
        StrFindNoCaseSz(domain, std::string(kNumericMailProviderWord).c_str()))
        return;
    const std::string_view local(localPart);
    // Three forms count: a digit in front, a last digit with something after it, or more than six
    // digits at the end. "4anna" and "an12na" are numerical, "anna1998" with a run of 4 is not,
    // "anna1234567" with a run of 7 is.
    bool numerical = !local.empty() && IsDigit(local.front());
    const size_t lastDigit = local.find_last_of("0123456789");
    if (!numerical && lastDigit != std::string_view::npos) {
        size_t closingRun = 0;
        while (closingRun < local.size() && IsDigit(local[local.size() - 1 - closingRun]))
            ++closingRun;
        numerical = lastDigit + 1 < local.size() || closingRun > 6;
    }
    if (numerical)
        context.AddHit(hit, action, "xtwgxsendernumerical", "the sender email address contained too many numbers",
                       nullptr);
}

int SenderCountryMismatch(const char* domain, const char* countryCode)
{
    if (!domain || !*domain || !countryCode || !*countryCode)
        return 0;
    std::string lower(domain);
    for (char& c : lower)
        c = AsciiToLower(c);
    size_t dot = lower.rfind('.');
    std::string suffix = dot == std::string::npos ? lower : lower.substr(dot + 1);
    // Under a generic ending, the label before it stands for the country when it has at most two
    // characters: with "com" as the ending, "example.uk.com" gives "uk", while "example.com" gives
    // no mismatch because "example" is too long.
    if (IsGenericTLD(suffix.c_str())) {
        // A leading dot has to leave here as well: there is no label before it, and dot - 1 would
        // wrap around to npos.
        if (dot == std::string::npos || dot == 0)
            return 0;
        const size_t before = lower.rfind('.', dot - 1);
        const std::string label = before == std::string::npos ? lower.substr(0, dot) : lower.substr(before + 1, dot - before - 1);
        if (label.empty() || label.size() > 2)
            return 0;
        suffix = label;
    }
    const std::string code(countryCode);
    // The code is compared as given, so it has to be in lower case; only the domain was lowered
    // above.
    if (code == "gb" || code == "uk")
        return IsUKDomainSuffix(suffix.c_str()) || IsEUDomainSuffix(suffix.c_str()) ? 0 : 1;
    // Outside the EU only the country's own code is accepted as the suffix; a difference returns
    // 1.
    if (!IsEUCountryCode(code.c_str()))
        return suffix != code;
    if (IsEUDomainSuffix(suffix.c_str()) || suffix == code)
        return 0;
    // Reached only when the suffix is neither an EU ending nor the code itself. The code "eu"
    // names no single country, so a suffix that is an EU country code passes; for a member
    // country's code the result is 1.
    return code == "eu" && IsEUCountryCode(suffix.c_str()) ? 0 : 1;
}
