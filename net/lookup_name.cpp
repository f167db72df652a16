/*
 * Copies a name only if it has upper-case letters, then hashes the key.
 */
#include "net/lookup_name.h"

#include "foundation/text/ascii_case.h"

#include <algorithm>

CLookupName::CLookupName(std::string_view name) : key(name)
{
    if (std::any_of(name.begin(), name.end(), [](char c) { return c != AsciiToLower(c); })) {
        lowered.assign(name);
        for (char& c : lowered)
            c = AsciiToLower(c);
        // Set before hashing, so that spellings differing in case share one hash.
        key = lowered;
    }
    hash = SeededHash(key);
}
