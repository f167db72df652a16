// Matching the string against lists of names and flag names.
#include "foundation/rules/name_match.h"

#include "foundation/text/ascii_case.h"

#include <string_view>

namespace {

constexpr std::string_view kFlagSeparators = "+,.-_|& ;:()\"";
// Covers bits 0 to 23. Bit 0 is among them although no single name can set it, since names[0] maps
// to bit 1.
constexpr uint32_t kAllFlags = 0xFFFFFF;

}  // namespace

int32_t IndexOfNameIn(const char* data, int32_t length, int count, const char* const* names)
{
    if (!data || length <= 0 || !names)
        return 0;
    std::string_view text(data, length);
    for (int i = 0; i < count; ++i) {
        if (names[i] && AsciiEqualNoCase(text, names[i]))
            return i;
    }
    // A match on names[0] gives 0 as well, so a caller cannot tell it from no match.
    return 0;
}

uint32_t ParseFlagNamesIn(const char* data, int32_t length, int count, const char* const* names)
{
    if (!data || length <= 0)
        return 0;
    std::string_view text(data, length);
    if (AsciiEqualNoCase(text, "All"))
        return kAllFlags;
    if (AsciiEqualNoCase(text, "None") || !names)
        return 0;
    // Names beyond the 31st have no bit of their own.
    int usable = count < 31 ? count : 31;
    uint32_t flags = 0;
    while (!text.empty()) {
        size_t end = text.find_first_of(kFlagSeparators);
        std::string_view piece = text.substr(0, end);
        for (int i = 0; i < usable && !piece.empty(); ++i) {
            // The loop goes on after a match, so duplicates set their bits too. With the names Red
            // and Blue, "red|blue" gives 2 | 4 = 6.
            if (names[i] && AsciiEqualNoCase(piece, names[i]))
                flags |= uint32_t{1} << (i + 1);
        }
        // The last piece has no separator behind it, and npos + 1 would wrap to 0, remove nothing
        // and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return flags;
}
