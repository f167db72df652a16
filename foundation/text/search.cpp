// Search functions over counted data and zero-terminated text.
//
// The substring searches jump from candidate to candidate with memchr on the
// pattern's rarest byte (RareByteScanner) and compare whole windows only there.
// When candidates come too densely they finish with a search whose time is
// bounded: memmem for exact searches, Quick Search for the others.
#include "foundation/text/search.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/byte_set.h"
#include "foundation/text/rare_byte_scanner.h"

#include <algorithm>
#include <cstring>

namespace {

// Average distance between candidates below which Quick Search beats jumping.
constexpr int64_t kQuickSearchBreakEven = 32;

// Only letters have two different ASCII cases, so a differing fold identifies them.
bool IsAsciiLetter(char c)
{
    return AsciiToLower(c) != AsciiToUpper(c);
}

// First byte in [from, from + count) equal to c ignoring case.
const char* FindByteNoCase(const char* from, size_t count, char c)
{
    const char lower = AsciiToLower(c);
    const char upper = AsciiToUpper(c);
    const char* hit = static_cast<const char*>(std::memchr(from, lower, count));
    if (lower == upper)
        return hit;
    // The other case matters only before the first hit of this one.
    size_t before = hit ? static_cast<size_t>(hit - from) : count;
    // For 'a' in "xxAa" the first scan hits offset 3; this one looks at the three bytes before it
    // and finds the 'A' at 2, which is the earlier match.
    const char* other = static_cast<const char*>(std::memchr(from, upper, before));
    return other ? other : hit;
}

template <bool NoCase>
bool WindowEquals(const char* window, const char* pattern, int32_t patternLength)
{
    if (NoCase)
        return AsciiEqualNoCase(window, pattern, patternLength);
    // Most failing windows differ in the first or last byte: test those before memcmp.
    const int32_t last = patternLength - 1;
    // Needs a pattern of at least one byte. With exactly one, last is 0 and memcmp compares
    // nothing.
    return window[0] == pattern[0] && window[last] == pattern[last] &&
           std::memcmp(window + 1, pattern + 1, last) == 0;
}

// Quick Search with a skip table. With a scanner, each window to try is taken
// from it (windows it passes over cannot match) for as long as it pays.
template <bool NoCase>
const char* QuickSearch(const char* data, int32_t length, const char* pattern,
                        int32_t patternLength, const int32_t* table, RareByteScanner* scanner)
{
    // Callers that resume behind a failed window may pass a rest shorter than the pattern.
    if (length < patternLength)
        return nullptr;
    const char* const lastStart = data + (length - patternLength);
    const char* s = data;
    for (;;) {
        if (scanner) {
            s = scanner->Next(s);
            if (!s)
                return nullptr;
            // Dropping the scanner is final: from here on the search moves by table steps alone.
            if (!scanner->Paying(s))
                scanner = nullptr;
        }
        if (WindowEquals<NoCase>(s, pattern, patternLength))
            return s;
        // Must come before the read below: at lastStart the byte after the window would be
        // data[length], outside the data.
        if (s >= lastStart)
            return nullptr;
        char after = s[patternLength];
        // The byte behind the window is part of every later window that covers it, so it decides
        // the step. For "abc", a following 'b' gives 2, which lines the two b's up; a byte not in
        // the pattern gives 4, which passes it altogether.
        int32_t step = table[static_cast<unsigned char>(NoCase ? AsciiToUpper(after) : after)];
        // A malformed table must not stall or run the search backwards.
        if (step <= 0)
            step = 1;
        // Compared with the distance left before s moves, so s never passes the last window.
        if (step > lastStart - s)
            return nullptr;
        s += step;
    }
}

// Tells whether a caller's table is the one BuildSkipTable would make, by building that one and
// comparing all entries.
bool IsPlainSkipTable(const int32_t* table, const char* pattern, int32_t patternLength)
{
    int32_t plain[kSkipTableSize];
    BuildSkipTable(pattern, patternLength, plain);
    return std::memcmp(plain, table, sizeof plain) == 0;
}

}  // namespace

// Returns the first exact occurrence or null. Null arguments, an empty pattern and one longer than
// the data all find nothing, which the other functions here rely on instead of checking for
// themselves.
const char* MemFind(const char* data, int32_t length, const char* pattern, int32_t patternLength)
{
    if (!data || !pattern || patternLength <= 0 || patternLength > length)
        return nullptr;
    if (patternLength == 1)
        return static_cast<const char*>(std::memchr(data, pattern[0], length));
    const char* const end = data + length;
    // memmem skips about a pattern's length per step, so it wins sooner for long patterns.
    RareByteScanner scanner(data, length, pattern, patternLength, false,
                            std::max<int64_t>(kQuickSearchBreakEven, 6 * int64_t{patternLength}));
    // s is at most the last window start, so s + 1 stays within what Next accepts.
    for (const char* s = scanner.Next(data); s; s = scanner.Next(s + 1)) {
        if (WindowEquals<false>(s, pattern, patternLength))
            return s;
        // Judged from the 32nd candidate on: with a distance of 32, the search must by then have
        // come at least 32 * 32 = 1024 bytes far. Windows up to s are already ruled out, so memmem
        // starts behind it.
        if (!scanner.Paying(s + 1))
            return static_cast<const char*>(memmem(s + 1, end - (s + 1), pattern, patternLength));
    }
    return nullptr;
}

// Works like MemFind, but finishes with Quick Search, as memmem cannot ignore case.
const char* MemFindNoCase(const char* data, int32_t length, const char* pattern,
                          int32_t patternLength)
{
    if (!data || !pattern || patternLength <= 0 || patternLength > length)
        return nullptr;
    const char* const end = data + length;
    RareByteScanner scanner(data, length, pattern, patternLength, true, kQuickSearchBreakEven);
    for (const char* s = scanner.Next(data); s; s = scanner.Next(s + 1)) {
        if (AsciiEqualNoCase(s, pattern, patternLength))
            return s;
        if (!scanner.Paying(s + 1)) {
            // The table is filled only once the scanner stops paying, so searches that end early
            // do not bear its cost.
            int32_t table[kSkipTableSize];
            BuildSkipTableNoCase(pattern, patternLength, table);
            return QuickSearch<true>(s + 1, static_cast<int32_t>(end - (s + 1)), pattern, patternLength, table,
                                     nullptr);
        }
    }
    return nullptr;
}

// Returns an index counted from the start of text, not from the position the search began at. A
// start at or behind the end gives npos, and so does an empty pattern.
size_t FindNoCaseFrom(std::string_view text, std::string_view pattern, size_t from)
{
    if (from >= text.size())
        return std::string_view::npos;
    const char* found = MemFindNoCase(text.data() + from, static_cast<int32_t>(text.size() - from), pattern.data(),
                                      static_cast<int32_t>(pattern.size()));
    return found ? static_cast<size_t>(found - text.data()) : std::string_view::npos;
}

// Only the text must be zero-terminated; the pattern is counted.
const char* StrFindNoCase(const char* text, const char* pattern, int32_t patternLength)
{
    if (!text)
        return nullptr;
    return MemFindNoCase(text, static_cast<int32_t>(std::strlen(text)), pattern, patternLength);
}

// An empty pattern gives null here, unlike strstr, which returns the text itself.
const char* StrFindNoCaseSz(const char* text, const char* pattern)
{
    if (!pattern)
        return nullptr;
    return StrFindNoCase(text, pattern, static_cast<int32_t>(std::strlen(pattern)));
}

// Looks backwards for the pattern's first byte and compares the rest there. For "abc" in "abcabd"
// span starts at 4; the 'a' at 3 fails, span becomes 3, and the 'a' at 0 matches.
const char* MemFindLast(const char* data, int32_t length, const char* pattern,
                        int32_t patternLength)
{
    if (!data || !pattern || patternLength <= 0 || patternLength > length)
        return nullptr;
    // Candidates are the starts in [data, data + span).
    size_t span = static_cast<size_t>(length - patternLength) + 1;
    while (span > 0) {
        const char* p = static_cast<const char*>(memrchr(data, pattern[0], span));
        if (!p)
            return nullptr;
        if (std::memcmp(p + 1, pattern + 1, patternLength - 1) == 0)
            return p;
        // Leaves only the starts before p, so each round shrinks span and the loop ends.
        span = p - data;
    }
    return nullptr;
}

const char* MemFindLastNoCase(const char* data, int32_t length, const char* pattern,
                              int32_t patternLength)
{
    if (!data || !pattern || patternLength <= 0 || patternLength > length)
        return nullptr;
    // Tries every window from the last one back, testing the first byte before comparing the rest.
    for (const char* p = data + (length - patternLength); p >= data; p--) {
        if (AsciiEqualNoCase(*p, pattern[0]) && AsciiEqualNoCase(p + 1, pattern + 1, patternLength - 1))
            return p;
    }
    return nullptr;
}

// Counted search: a NUL is a byte like any other and does not end it.
const char* MemFindChar(const char* data, int32_t length, char character)
{
    if (!data || length <= 0)
        return nullptr;
    return static_cast<const char*>(std::memchr(data, character, length));
}

const char* MemFindCharNoCase(const char* data, int32_t length, char character)
{
    if (!data || length <= 0)
        return nullptr;
    return FindByteNoCase(data, length, character);
}

const char* StrFindCharNoCase(const char* text, char character)
{
    if (!text)
        return nullptr;
    const char lower = AsciiToLower(character);
    const char upper = AsciiToUpper(character);
    // Anything but a letter has one form. Character 0 comes this way too and gives the position of
    // the terminator, as strchr does.
    if (lower == upper)
        return std::strchr(text, character);
    // One strpbrk pass for both cases stops at whichever comes first; two strchr calls might each
    // run through the whole text.
    const char both[3] = {lower, upper, 0};
    return std::strpbrk(text, both);
}

const char* MemFindLastChar(const char* data, int32_t length, char character)
{
    if (!data || length <= 0)
        return nullptr;
    return static_cast<const char*>(memrchr(data, character, length));
}

const char* StrRPBrk(const char* text, const char* set)
{
    // An empty text has to leave here, since the loop starts at the last character.
    if (!text || !set || !*text || !*set)
        return nullptr;
    ByteSet members(set);
    for (const char* p = text + std::strlen(text) - 1; p >= text; p--) {
        if (members.Has(*p))
            return p;
    }
    return nullptr;
}

// Gives for each byte how far the window may move when that byte follows it. The table needs room
// for kSkipTableSize entries.
void BuildSkipTable(const char* pattern, int32_t patternLength, int32_t* table)
{
    for (int i = 0; i < kSkipTableSize; i++)
        table[i] = patternLength + 1;
    // Going left to right lets the last occurrence of a byte win, which is its smallest step; a
    // larger one could jump over a match. For "abcb" the steps are a 4, b 1, c 2 and any other
    // byte 5.
    for (int32_t i = 0; i < patternLength; i++)
        table[static_cast<unsigned char>(pattern[i])] = patternLength - i;
}

// Files the steps under capital letters only, so a search must fold a byte with AsciiToUpper
// before looking it up. Small letters keep the full step of patternLength + 1, which makes this
// table wrong for a case-sensitive search.
void BuildSkipTableNoCase(const char* pattern, int32_t patternLength, int32_t* table)
{
    for (int i = 0; i < kSkipTableSize; i++)
        table[i] = patternLength + 1;
    for (int32_t i = 0; i < patternLength; i++)
        table[static_cast<unsigned char>(AsciiToUpper(pattern[i]))] = patternLength - i;
}

const char* SkipSearch(const char* data, int32_t length, const char* pattern,
                       int32_t patternLength, const int32_t* table)
{
    if (!data || !pattern || patternLength <= 0 || patternLength > length)
        return nullptr;
    // With the table BuildSkipTable makes, Quick Search finds the first
    // occurrence, which MemFind finds faster. Checking a caller's table costs
    // about as much as searching a short text, so short texts just use it.
    constexpr int32_t kCheckTableFrom = 4096;
    // Without a table, or with the plain one, the answer is the same as MemFind's. Any other table
    // is followed as given, and its steps may pass over an occurrence that MemFind would report.
    if (!table || (length >= kCheckTableFrom && IsPlainSkipTable(table, pattern, patternLength)))
        return MemFind(data, length, pattern, patternLength);
    RareByteScanner scanner(data, length, pattern, patternLength, false, kQuickSearchBreakEven);
    return QuickSearch<false>(data, length, pattern, patternLength, table, &scanner);
}

// A table passed in must be filed under capital letters, as BuildSkipTableNoCase does it.
const char* SkipSearchNoCase(const char* data, int32_t length, const char* pattern,
                             int32_t patternLength, const int32_t* table)
{
    if (!data || !pattern || patternLength <= 0 || patternLength > length)
        return nullptr;
    // Declared outside the branch because table may point to it until the search ends.
    int32_t ownTable[kSkipTableSize];
    if (!table) {
        BuildSkipTableNoCase(pattern, patternLength, ownTable);
        table = ownTable;
    }
    RareByteScanner scanner(data, length, pattern, patternLength, true, kQuickSearchBreakEven);
    return QuickSearch<true>(data, length, pattern, patternLength, table, &scanner);
}

// Has the signature of a finder without a table; the null table makes SkipSearch use MemFind.
const char* SkipSearchCallback(const char* data, int32_t length, const char* pattern,
                               int32_t patternLength)
{
    return SkipSearch(data, length, pattern, patternLength, nullptr);
}

// Builds a new skip table on each call, unlike a caller that keeps one for SkipSearchNoCase.
const char* SkipSearchNoCaseCallback(const char* data, int32_t length, const char* pattern,
                                     int32_t patternLength)
{
    return SkipSearchNoCase(data, length, pattern, patternLength, nullptr);
}

// Finds the first occurrence bounded on both sides by a delimiter or an end of the text. For "cat"
// in "concat cat" with a blank as delimiter, the hit at 3 follows an 'n' and is rejected; the
// search goes on at 6 and returns the hit at 7.
const char* FindWholeWord(const char* text, int32_t length, const char* pattern,
                          int32_t patternLength, int caseSensitive, const char* delimiters)
{
    if (!text || !pattern || patternLength <= 0 || patternLength > length)
        return nullptr;
    ByteSet delimiter(delimiters);
    // Long texts searched without case use one skip table for every step.
    constexpr int32_t kSkipSearchFrom = 1024;
    int32_t table[kSkipTableSize];
    const bool useTable = !caseSensitive && length >= kSkipSearchFrom;
    // Otherwise the table stays unfilled, and the choice below does not read it.
    if (useTable)
        BuildSkipTableNoCase(pattern, patternLength, table);
    const char* end = text + length;
    for (const char* from = text; from < end;) {
        const int32_t rest = static_cast<int32_t>(end - from);
        const char* hit = caseSensitive ? MemFind(from, rest, pattern, patternLength)
                          : useTable    ? SkipSearchNoCase(from, rest, pattern, patternLength, table)
                                        : MemFindNoCase(from, rest, pattern, patternLength);
        if (!hit)
            return nullptr;
        const char* after = hit + patternLength;
        // The order of the tests matters: hit[-1] exists only when hit is not the start, and
        // *after only when it is not the end.
        const bool boundedBefore = hit == text || delimiter.Has(hit[-1]);
        // A NUL within the counted length ends a word as well.
        const bool boundedAfter = after == end || *after == 0 || delimiter.Has(*after);
        if (boundedBefore && boundedAfter)
            return hit;
        from = after;
    }
    return nullptr;
}

namespace {

// FindLooseNoCase over the pattern [pattern, patternEnd).
const char* FindLoose(const char* text, const char* pattern, const char* patternEnd,
                      const char* ignoreSet)
{
    // Without this test an empty pattern would have its first byte read from behind its end.
    if (pattern >= patternEnd || !*text)
        return nullptr;
    ByteSet ignored(ignoreSet);
    // The first pattern character anchors each attempt and must occur in the text, even when it
    // belongs to the ignored set. FindIgnoringChars trims the pattern beforehand for that reason.
    const char first = pattern[0];
    for (const char* start = StrFindCharNoCase(text, first); start;
         start = StrFindCharNoCase(start + 1, first)) {
        const char* t = start + 1;
        const char* p = pattern + 1;
        for (;;) {
            // Ignored characters are passed over on both sides before each comparison, so they may
            // stand anywhere in either. With "- " ignored, "abc" matches all of "a-b c", and the
            // result points to the 'a'.
            while (*t && ignored.Has(*t))
                t++;
            while (p < patternEnd && ignored.Has(*p))
                p++;
            // Tested before the end of the text, so a match that uses up the text's last character
            // still counts.
            if (p == patternEnd)
                return start;
            if (!*t)
                return nullptr;  // too little text left for any later start as well
            if (!AsciiEqualNoCase(*t, *p))
                break;
            t++;
            p++;
        }
    }
    return nullptr;
}

}  // namespace

const char* FindLooseNoCase(const char* text, const char* pattern, const char* ignoreSet)
{
    if (!text || !pattern)
        return nullptr;
    return FindLoose(text, pattern, pattern + std::strlen(pattern), ignoreSet);
}

const char* FindLooseNoCaseSz(const char* text, const char* pattern, const char* ignoreSet)
{
    if (!text || !pattern)
        return nullptr;
    // Gives the same result as FindLooseNoCase with the same arguments.
    return FindLooseNoCase(text, pattern, ignoreSet);
}

const char* FindIgnoringChars(const char* text, const char* pattern, const char* ignoreSet)
{
    if (!text || !pattern)
        return nullptr;
    ByteSet ignored(ignoreSet);
    const char* begin = pattern;
    const char* end = pattern + std::strlen(pattern);
    // Ignored characters at the front must go, or FindLoose would demand the first of them in the
    // text. A pattern made up of nothing else shrinks to empty and finds nothing.
    while (begin < end && ignored.Has(*begin))
        begin++;
    while (end > begin && ignored.Has(end[-1]))
        end--;
    return FindLoose(text, begin, end, ignoreSet);
}

// Returns where the blank-line sequence begins, not where the body starts: for "A: b" followed by
// CR LF CR LF that is offset 4, and the caller has to step over the line ends itself.
const char* FindHeaderEnd(const char* data, int32_t length)
{
    if (!data || length <= 0)
        return nullptr;
    // A CRLF right at the start means there are no header lines, so the header ends at once.
    if (length >= 2 && data[0] == '\r' && data[1] == '\n')
        return data;
    const char* crlf = MemFind(data, length, "\r\n\r\n", 4);
    // LF LF is looked for only before the CRLF pair, so the earlier of the two endings wins.
    const char* lf = MemFind(data, crlf ? static_cast<int32_t>(crlf - data) : length, "\n\n", 2);
    return lf ? lf : crlf;
}

int32_t CountCharsOf(const char* data, int32_t length, const char* set, int32_t max)
{
    if (!data || !set)
        return 0;
    ByteSet members(set);
    int32_t count = 0;
    for (int32_t i = 0; i < length; i++) {
        // A negative max means no limit; a max of 0 stops before the first byte and gives 0.
        if (max >= 0 && count >= max)
            break;
        if (members.Has(data[i]))
            count++;
    }
    return count;
}

int32_t CountCharsOfSz(const char* text, const char* set, int32_t max)
{
    if (!text)
        return 0;
    return CountCharsOf(text, static_cast<int32_t>(std::strlen(text)), set, max);
}

int32_t CountOccurrences(const char* data, int32_t length, int32_t patternLength,
                         const char* pattern, int32_t max)
{
    int32_t count = 0;
    // With null data both pointers are null; MemFind then finds nothing and the count is 0.
    const char* end = data ? data + length : nullptr;
    for (const char* from = data; max < 0 || count < max; count++) {
        const char* hit = MemFind(from, static_cast<int32_t>(end - from), pattern, patternLength);
        if (!hit)
            break;
        // Moves on by one byte only, so overlapping occurrences count: "aaa" holds "aa" twice. The
        // replacing functions step over the whole pattern instead.
        from = hit + 1;
    }
    return count;
}

// Returns exactly 1 or 0; a null text counts as having no digit.
int HasDigit(const char* text)
{
    return text && std::strpbrk(text, "0123456789") ? 1 : 0;
}

// Collects the classes as flags; a null or empty text gives 0.
int CharClasses(const char* text)
{
    int classes = 0;
    if (!text)
        return 0;
    for (; *text; text++) {
        if (IsAsciiLetter(*text))
            classes |= kCharClassLetter;
        else if (*text >= '0' && *text <= '9')
            classes |= kCharClassDigit;
        else
            classes |= kCharClassOther;
        // Stops as soon as a digit has met exactly one other class, so a flag not set then does
        // not prove the class absent: "a1-" returns letter and digit only. "a-1" returns all
        // three, because letter with other does not stop the loop.
        if (classes == (kCharClassLetter | kCharClassDigit) ||
            classes == (kCharClassDigit | kCharClassOther))
            break;
    }
    return classes;
}

int32_t CommonPrefixLength(const char* a, const char* b)
{
    if (!a || !b)
        return 0;
    int32_t n = 0;
    // b needs no end test of its own: its NUL differs from the nonzero a[n] and stops the loop.
    while (a[n] && a[n] == b[n])
        n++;
    return n;
}

int32_t CommonPrefixLengthNoCase(const char* a, const char* b)
{
    if (!a || !b)
        return 0;
    int32_t n = 0;
    // Folding case maps no other byte to NUL, so the end of b stops this loop too.
    while (a[n] && AsciiEqualNoCase(a[n], b[n]))
        n++;
    return n;
}
