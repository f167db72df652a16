// The entries of an n-gram matcher's training list.
#include "spam/learning/ngram_training_list.h"

#include "foundation/text/ascii_case.h"

#include <algorithm>
#include <unordered_set>

std::vector<std::string> NGramTrainingEntries(std::string_view list)
{
    std::vector<std::string> entries;
    std::unordered_set<std::string> seen;
    size_t at = 0;
    // The bound includes size, so an empty list or a trailing separator gives one last empty
    // entry, which is skipped; at then passes size and the loop ends.
    while (at <= list.size()) {
        const size_t end = std::min(list.find_first_of(":;\r\n", at), list.size());
        const std::string_view entry = list.substr(at, end - at);
        at = end + 1;
        // An empty entry also gives npos, so one test drops both kinds.
        if (entry.find_first_not_of("0123456789") == std::string_view::npos)
            continue;
        // Only the key is lowered; "Bob@x;bob@x" yields "Bob@x" alone, in its first spelling.
        if (seen.insert(AsciiLowerCopy(entry)).second)
            entries.emplace_back(entry);
    }
    return entries;
}
