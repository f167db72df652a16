/*
 * Compares a word with a table name byte by byte, and for the whole-word kinds also requires the
 * word to end where the name does.
 */
#include "foundation/text/verb_table.h"

#include "foundation/text/ascii_case.h"

#include <cstring>

bool VerbMatches(const char* word, const char* name, VerbMatch match)
{
    if (!word || !name)
        return false;
    const size_t length = std::strlen(name);
    const bool withCase = match == VerbMatch::WholeWithCase || match == VerbMatch::PrefixWithCase;
    for (size_t i = 0; i < length; ++i) {
        // Testing for the word's NUL first keeps the later word[length] within the text.
        if (!word[i] || (withCase ? word[i] != name[i] : !AsciiEqualNoCase(word[i], name[i])))
            return false;
    }
    return match == VerbMatch::Prefix || match == VerbMatch::PrefixWithCase || word[length] == '\0';
}
