// The character and substring tests of the CSZBuf string family.
//
// This family was written against the run-time library's multibyte string
// functions (_mbscmp, _mbsicmp, _mbsnbicmp, _mbschr, _mbsstr, _mbspbrk), which
// keep the lead and trail bytes of a double-byte code page together. quarn's
// ANSI code page is Windows-1252, a single-byte code page, where every byte is
// a whole character: those functions then behave exactly as their single-byte
// forms. Case folding follows the rest of the foundation library and folds
// ASCII letters only. Keeping the family's own names lets a double-byte code
// page be supported in one place.
#pragma once

#include <cstddef>
#include <cstdint>

// _mbscmp: byte order, as strcmp.
int MbsCompare(const char* a, const char* b);
// _mbsicmp: ASCII-case-insensitive order ('_' sorts before letters).
int MbsCompareNoCase(const char* a, const char* b);
// _mbsnbcmp and _mbsnbicmp: the same over at most length bytes.
int MbsCompareN(const char* a, const char* b, size_t length);
int MbsCompareNoCaseN(const char* a, const char* b, size_t length);
// _mbschr: the first occurrence of character in text; a character of 0 finds
// the terminator, as strchr does.
const char* MbsFindChar(const char* text, char character);
// _mbsstr: the first occurrence of pattern in text (an empty pattern is found
// at the start).
const char* MbsFind(const char* text, const char* pattern);
// _mbspbrk: the first character of text that occurs in set.
const char* MbsFindCharOf(const char* text, const char* set);

// The family's case-insensitive finder (StrFinder form, for ReplaceAll): the
// first occurrence of pattern in text ignoring ASCII case, with the pattern's
// own length. Null when either is null or the pattern is empty.
const char* StrFindNoCaseSzMb(const char* text, const char* pattern);
