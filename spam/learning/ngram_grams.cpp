// The character n-grams of sender addresses and MIME boundaries.
#include "spam/learning/ngram_grams.h"

#include "message/mail_address.h"
#include "message/word_table.h"

#include <algorithm>

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

void AddGramsOf(int32_t n, std::string_view text, CWordTable& table)
{
    // Testing n first keeps a negative length from turning into a huge size_t in the cast.
    if (n <= 0 || text.size() <= static_cast<size_t>(n))
        return;
    const size_t length = static_cast<size_t>(n);
    std::string gram;
    // With n 6 and "abcdefgh" the starts are 0 and 1, giving "abcdef" and "bcdefg"; start 2 fails
    // since 2 + 6 is not below 8.
    for (size_t start = 0; start + length < text.size(); ++start) {
        gram.assign(text.substr(start, length));
        table.Increment(gram.c_str(), 1);
    }
}

std::string PreparedSender(std::string_view address)
{
    std::string prepared;
    prepared.reserve(address.size());
    for (const char c : address) {
        if (c != ';' && c != ':' && !(c >= '0' && c <= '9'))
            prepared += c;
    }
    return prepared;
}

void AddSenderGrams(int32_t n, std::string_view address, CWordTable& table)
{
    const std::string prepared = PreparedSender(address);
    const std::string_view text(prepared);
    const std::string_view local = AddressLocalText(text);
    if (local.size() == text.size()) {
        AddGramsOf(n, text, table);
        return;
    }
    AddGramsOf(n, local, table);
    AddGramsOf(n, text.substr(local.size()), table);
}

std::string PreparedBoundary(std::string_view boundary)
{
    // Without a separator find_first_of gives npos, and substr then keeps the whole boundary.
    boundary = boundary.substr(0, boundary.find_first_of(";:"));
    std::string shaped;
    shaped.reserve(boundary.size());
    for (size_t i = 0; i < boundary.size(); ++i) {
        if (!IsHexDigit(boundary[i])) {
            shaped += boundary[i];
            continue;
        }
        // Hex letters inside words count as well: "--=_Part_12AB" becomes "--=_P9rt_9".
        shaped += '9';
        while (i + 1 < boundary.size() && IsHexDigit(boundary[i + 1]))
            ++i;
    }
    constexpr std::string_view kTrimmed = " \t\r\n";
    const size_t first = shaped.find_first_not_of(kTrimmed);
    if (first == std::string::npos)
        return {};
    shaped = shaped.substr(first, shaped.find_last_not_of(kTrimmed) + 1 - first);
    // Quotes go after the trimming, so blanks just inside a quoted boundary stay part of its
    // shape.
    shaped.erase(std::remove(shaped.begin(), shaped.end(), '"'), shaped.end());
    return shaped;
}

void AddBoundaryGrams(int32_t n, std::string_view boundary, CWordTable& table)
{
    AddGramsOf(n, PreparedBoundary(boundary), table);
}
