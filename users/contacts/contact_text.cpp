/*
 * Byte-wise helpers that work on views; the pieces and extensions returned point into the caller's
 * text, which must outlive them.
 */
#include "users/contacts/contact_text.h"

#include "foundation/text/ascii_case.h"
#include "users/contacts/contact_result.h"
#include "foundation/foundation_result.h"

int ContactCompareNoCase(std::string_view a, std::string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        const char x = AsciiToLower(a[i]);
        const char y = AsciiToLower(b[i]);
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? kOrderBefore : kOrderAfter;
    }
    return a.size() == b.size() ? kOrderSame : (a.size() < b.size() ? kOrderBefore : kOrderAfter);
}

// "a;;b" split at ";" gives "a", "" and "b"; an empty text gives one empty piece, so the result is
// never empty.
std::vector<std::string_view> ContactSplit(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string ContactUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = AsciiToUpper(c);
    return out;
}

std::string_view ContactFileExtension(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "dir.d/name" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return path.substr(dot + 1);
}
