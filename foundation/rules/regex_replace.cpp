/*
 * Finds and replaces matches of a regular expression in a counted string. Each call compiles its
 * own CRegExp, runs Exec from a byte offset and reads the match from group 0, which has to happen
 * before another Exec. Replacing builds a second string from unmatched stretches and expansions
 * and moves it into the text only at the end, so a result that came out incomplete leaves the text
 * as it was.
 */
#include "foundation/rules/regex_replace.h"

#include "foundation/rules/regexp.h"
#include "foundation/text/binstr.h"
#include "foundation/text/binstr_take.h"

#include <cstdlib>
#include <cstring>

namespace {

bool Compile(CRegExp& expression, const char* pattern, int flags)
{
    expression.caseSensitive = (flags & kRegexNoCase) ? 0 : 1;
    return pattern && expression.Compile(pattern);
}

int32_t MatchLength(const CRegExp& expression)
{
    return static_cast<int32_t>(expression.groupEnd[0] - expression.groupStart[0]);
}

}  // namespace

int RegexReplace(CBinStr& text, const char* pattern, const char* replacement, int flags)
{
    CRegExp expression;
    if (!text.data || !Compile(expression, pattern, flags))
        return 0;
    // The result is built beside the text, which every search keeps seeing
    // whole, so '^' stays anchored to the real start.
    CStr result;
    // The length the result should reach. Append's outcome is not looked at here, so a shortfall
    // at the end is what shows that one failed.
    int64_t expected = 0;
    auto add = [&](int32_t count, const char* bytes) {
        expected += count;
        result.Append(count, bytes);
    };
    // Searches see the text up to its first NUL, as CRegExp reads it.
    int32_t searched = static_cast<int32_t>(strnlen(text.data, text.length));
    int replaced = 0;
    int32_t copied = 0;
    int32_t from = 0;
    // The end itself is searched too, since an empty match can lie there: "x*" replaced by "-" in
    // "abc" gives "-a-b-c-", four matches.
    while (from <= searched) {
        int at = expression.Exec(text.data, from, searched);
        if (at < 0)
            break;
        int32_t matchLength = MatchLength(expression);
        char* expansion = expression.Substitute(replacement ? replacement : "");
        // Matches replaced so far still count, and the rest is copied unchanged below.
        if (!expansion)
            break;
        add(at - copied, text.data + copied);
        add(static_cast<int32_t>(std::strlen(expansion)), expansion);
        std::free(expansion);
        ++replaced;
        copied = at + matchLength;
        // An empty match moves on one byte, or it would be found again.
        from = copied + (matchLength == 0 ? 1 : 0);
    }
    if (replaced == 0)
        return 0;
    // Uses the full length, so bytes after a NUL are kept although they were not searched.
    add(text.length - copied, text.data + copied);
    if (result.length != expected)
        return 0;
    TakeBuffer(text, result);
    return replaced;
}

const char* RegexFind(const CBinStr& text, const char* pattern, int32_t* position, int32_t* matchLength,
                      const char* from, int flags)
{
    if (position)
        *position = 0;
    if (matchLength)
        *matchLength = 0;
    CRegExp expression;
    const char* data = text.data;
    if (!data || (from && (from < data || from > data + text.length)) ||
        !Compile(expression, pattern, flags))
        return nullptr;
    // Passing an offset, not a shifted pointer, keeps the result relative to the start of the
    // text.
    int at = expression.Exec(data, from ? static_cast<int32_t>(from - data) : 0);
    if (at < 0)
        return nullptr;
    if (position)
        *position = at;
    if (matchLength)
        *matchLength = MatchLength(expression);
    return data + at;
}
