#include "smtp/address_patterns.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/text/split.h"
#include "smtp/smtp_result.h"

#include <string>

namespace {

constexpr char kPatternSeparators[] = ", \t\r\n";

}  // namespace

std::unique_ptr<CWildList> AddressPatternsOf(const char* text)
{
    // Lower-case patterns matched case-sensitively against a lower-cased
    // address compare whole addresses without regard to case (a
    // case-insensitive list would take a plain pattern for a prefix).
    CStr lower(AsciiLowerCopy(text ? text : "").c_str());
    auto list = std::make_unique<CWildList>(8, 1);
    TokenizeInto(lower, list.get(), kPatternSeparators, "", 0, 0, 0);
    return list->count > 0 ? std::move(list) : nullptr;
}

int32_t FindAddressPattern(const CWildList* patterns, const char* address)
{
    if (!patterns)
        return kSmtpNotFound;
    const std::string lower = AsciiLowerCopy(address ? address : "");
    return patterns->FindMatch(static_cast<int32_t>(lower.size()), lower.c_str());
}
