// The built-in set of personal names.
#include "foundation/text/proper_name_set.h"

#include "foundation/text/text_shape.h"

#include <string>
#include <string_view>

// Loads a newline-separated name list into the set once, at construction. Each line loses trailing
// blanks and CRs, is skipped when empty or starting with '#', and is folded before Add.
extern const unsigned char kProperNames[];
extern const int32_t kProperNamesLength;

CProperNameSet::CProperNameSet() : CWordSet(1200)
{
    std::string_view list(reinterpret_cast<const char*>(kProperNames), kProperNamesLength);
    std::string name;
    while (!list.empty()) {
        size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        // A last line without a newline takes the whole rest, so the loop ends.
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        name.assign(line);
        Utf8LatinLowerN(static_cast<int32_t>(name.size()), name.data());
        Add(name.c_str());
    }
}
