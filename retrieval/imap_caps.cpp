/*
 * Turns a server's capability announcement into a protocol level and a searchable word list. Parse
 * finds the announcement and fills the list, and Has looks names up in it without regard to case.
 */
#include "retrieval/imap_caps.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"

#include <string>

namespace {

// Position just after needle in text (any case), or npos.
size_t FindAfter(std::string_view text, std::string_view needle)
{
    const char* found = MemFindNoCase(text.data(), static_cast<int32_t>(text.size()), needle.data(),
                                      static_cast<int32_t>(needle.size()));
    return found ? static_cast<size_t>(found - text.data()) + needle.size() : std::string_view::npos;
}

}  // namespace

bool CIMAPCaps::Has(const char* name) const
{
    for (int32_t i = 0; i < count; ++i)
        if (const char* item = GetItem(i); item && AsciiCompareNoCase(item, name) == 0)
            return true;
    return false;
}

bool CIMAPCaps::Parse(std::string_view text, CStr& level)
{
    // A response code also ends at its bracket, so the "]" is added to the stop set in that case.
    const char* ends = "\r\n";
    size_t start = FindAfter(text, "* CAPABILITY ");
    if (start == std::string_view::npos) {
        start = FindAfter(text, "[CAPABILITY ");
        if (start == std::string_view::npos)
            return false;
        ends = "\r\n]";
    }
    std::string_view rest = text.substr(start);
    rest = rest.substr(0, rest.find_first_of(ends));
    // Emptied after a marker was found, so a failed call keeps the old list.
    Empty();
    level.Set(0, "");
    bool first = true;
    size_t i = 0;
    // "IMAP4rev1 IDLE STARTTLS" gives level IMAP4rev1 and the list IDLE, STARTTLS; runs of spaces
    // yield no empty words.
    while (i < rest.size()) {
        if (rest[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = rest.find(' ', i);
        if (end == std::string_view::npos)
            end = rest.size();
        const std::string word(rest.substr(i, end - i));
        i = end;
        if (first) {
            level.Set(static_cast<int32_t>(word.size()), word.data());
            first = false;
        } else if (count < kMaxCaps) {
            AddCopy(word.c_str());
        }
    }
    return true;
}
