// Searching counted data and zero-terminated text, exact and ASCII-case-
// insensitive (only the letters A-Z/a-z fold; other bytes compare exactly).
//
// Results point into the searched data, or are null. Lengths are byte counts;
// a null pointer or an empty pattern finds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A finder over counted data, the shape shared by MemFind and the skip searches.
typedef const char* (*MemFinder)(const char* data, int32_t length, const char* pattern,
                                 int32_t patternLength);

// A Quick Search skip table: 256 entries indexed by byte value.
constexpr int kSkipTableSize = 256;

const char* MemFind(const char* data, int32_t length, const char* pattern, int32_t patternLength);
const char* MemFindNoCase(const char* data, int32_t length, const char* pattern,
                          int32_t patternLength);
// The offset of pattern in text at or after from, ASCII case folded; npos
// when it is not there (also for an empty pattern or from past the end).
size_t FindNoCaseFrom(std::string_view text, std::string_view pattern, size_t from = 0);
const char* StrFindNoCase(const char* text, const char* pattern, int32_t patternLength);
// Finder form (see StrFinder in binstr.h).
const char* StrFindNoCaseSz(const char* text, const char* pattern);
const char* MemFindLast(const char* data, int32_t length, const char* pattern,
                        int32_t patternLength);
const char* MemFindLastNoCase(const char* data, int32_t length, const char* pattern,
                              int32_t patternLength);

const char* MemFindChar(const char* data, int32_t length, char character);
const char* MemFindCharNoCase(const char* data, int32_t length, char character);
const char* StrFindCharNoCase(const char* text, char character);
const char* MemFindLastChar(const char* data, int32_t length, char character);
// The last character of text that occurs in set.
const char* StrRPBrk(const char* text, const char* set);

// Every entry becomes patternLength + 1, then table[pattern[i]] = patternLength - i,
// so the last occurrence of a byte wins. The no-case form uses upper-cased bytes.
void BuildSkipTable(const char* pattern, int32_t patternLength, int32_t* table);
void BuildSkipTableNoCase(const char* pattern, int32_t patternLength, int32_t* table);
// Quick Search with a table from BuildSkipTable(NoCase); a null table is built per call.
const char* SkipSearch(const char* data, int32_t length, const char* pattern,
                       int32_t patternLength, const int32_t* table);
const char* SkipSearchNoCase(const char* data, int32_t length, const char* pattern,
                             int32_t patternLength, const int32_t* table);
const char* SkipSearchCallback(const char* data, int32_t length, const char* pattern,
                               int32_t patternLength);
const char* SkipSearchNoCaseCallback(const char* data, int32_t length, const char* pattern,
                                     int32_t patternLength);

// First occurrence with the start of text or a delimiter before it and the end
// of text, a NUL or a delimiter after it.
const char* FindWholeWord(const char* text, int32_t length, const char* pattern,
                          int32_t patternLength, int caseSensitive, const char* delimiters);
// Case-insensitive search that skips the characters of ignoreSet in both text and
// pattern (except the pattern's first character), so "v.i.a" is found for "via".
const char* FindLooseNoCase(const char* text, const char* pattern, const char* ignoreSet);
const char* FindLooseNoCaseSz(const char* text, const char* pattern, const char* ignoreSet);
// FindLooseNoCase with ignoreSet characters trimmed off both ends of the pattern.
const char* FindIgnoringChars(const char* text, const char* pattern, const char* ignoreSet);
// The end of the header block at the start of data: data itself when it
// begins with CR LF; else the first blank line, CR LF CR LF or LF LF,
// whichever comes first, so the answer never depends on how much of a
// message length covers. Null when there is none.
const char* FindHeaderEnd(const char* data, int32_t length);

// Bytes of data that occur in set, counting up to max (-1: no limit).
int32_t CountCharsOf(const char* data, int32_t length, const char* set, int32_t max);
int32_t CountCharsOfSz(const char* text, const char* set, int32_t max);
// Exact occurrences, overlapping ones included, counting up to max (-1: no limit).
int32_t CountOccurrences(const char* data, int32_t length, int32_t patternLength,
                         const char* pattern, int32_t max);
int HasDigit(const char* text);

enum : int { kCharClassLetter = 1, kCharClassDigit = 2, kCharClassOther = 4 };
// The classes met in text; the scan stops once letters and digits, or digits
// and others, have both been seen.
int CharClasses(const char* text);

int32_t CommonPrefixLength(const char* a, const char* b);
int32_t CommonPrefixLengthNoCase(const char* a, const char* b);
