// Whole-word lookups in the "processed" meta value.
#include "mailcore/pipeline/processed_sections.h"

#include <cstring>
#include <strings.h>

namespace {

// Finds a section name in a text by trying each position, ignoring case, and accepting a match
// only with a delimiter or an end of the text on both sides.
bool IsWordDelimiter(unsigned char c)
{
    static constexpr char kDelimiters[] = " \r\n\t.?!\"'`$;:,%^*+=@~#/|\\(){}[]\x92\xA3\x80\xAC";
    return c == 0 || std::memchr(kDelimiters, c, sizeof kDelimiters - 1) != nullptr;
}

}  // namespace

bool HasProcessedSection(const char* processed, const char* section)
{
    if (!processed || !section || !*section)
        return false;
    const size_t length = std::strlen(section);
    for (const char* at = processed; *at; ++at) {
        if (strncasecmp(at, section, length) != 0)
            continue;
        const bool startsWord = at == processed || IsWordDelimiter(static_cast<unsigned char>(at[-1]));
        // With section "spam", "antispam,spam" is refused at offset 4, after the 'i', and accepted
        // at offset 9, between the comma and the closing zero.
        if (startsWord && IsWordDelimiter(static_cast<unsigned char>(at[length])))
            return true;
    }
    return false;
}
