/*
 * Hands each call on to the function that does the work, with the caller's arguments in the order
 * they came, and returns that function's result untouched. No state is kept and no argument is
 * checked or copied here, so null handling, limits and ownership of returned memory are whatever
 * the called function defines. Only the two span finders add arguments of their own, because they
 * share one target. The argument order differs from helper to helper, so check it before adding a
 * call: neighbouring arguments of the same type can be swapped without a compile error.
 */
#include "foundation/text/mb_helpers.h"

#include "foundation/codecs/base64.h"
#include "foundation/text/binstr.h"
#include "foundation/text/format.h"
#include "foundation/codecs/latin_entities.h"
#include "foundation/files/path_names.h"
#include "foundation/text/quoting.h"
#include "foundation/text/search.h"
#include "foundation/text/text_remove.h"
#include "foundation/text/text_shape.h"
#include "foundation/text/tokens.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/rules/wildmatch.h"
#include "foundation/containers/xsz_list.h"

// The va_list is passed on, not copied. A caller must treat args as used up afterwards, and take a
// va_copy beforehand if it needs the arguments twice.
int32_t FormatBufVMb(char* buffer, int32_t size, const char* format, va_list args)
{
    return FormatBufV(buffer, size, format, args);
}

int32_t Base64EncodeMb(const void* data, int32_t length, char** out, int lineBreaks)
{
    return Base64Encode(data, length, out, lineBreaks);
}

int32_t Base64DecodeMb(const char* text, char** out)
{
    return Base64Decode(text, out);
}

int32_t Base64DecodeExMb(const char* text, char** out, int32_t* consumed)
{
    return Base64DecodeEx(text, out, consumed);
}

// Length comes first here, the reverse of Base64EncodeMb.
char* URLEncodeMb(int32_t length, const void* data)
{
    return URLEncode(length, data);
}

int32_t URLDecodeNMb(int32_t length, char* buffer, int plusIsSpace)
{
    return URLDecodeN(length, buffer, plusIsSpace);
}

int32_t DecodeLatinEntitiesMb(int32_t length, char* buffer, const unsigned char* table)
{
    return DecodeLatinEntities(length, buffer, table);
}

const char* MemFindMb(const char* data, int32_t length, const char* pattern, int32_t patternLength)
{
    return MemFind(data, length, pattern, patternLength);
}

const char* MemFindLastMb(const char* data, int32_t length, const char* pattern, int32_t patternLength)
{
    return MemFindLast(data, length, pattern, patternLength);
}

const char* MemFindNoCaseMb(const char* data, int32_t length, const char* pattern, int32_t patternLength)
{
    return MemFindNoCase(data, length, pattern, patternLength);
}

const char* MemFindLastNoCaseMb(const char* data, int32_t length, const char* pattern, int32_t patternLength)
{
    return MemFindLastNoCase(data, length, pattern, patternLength);
}

const char* MemFindLastCharMb(const char* data, int32_t length, char character)
{
    return MemFindLastChar(data, length, character);
}

const char* MemFindCharNoCaseMb(const char* data, int32_t length, char character)
{
    return MemFindCharNoCase(data, length, character);
}

// Takes no length, unlike MemFindCharNoCaseMb, so the end of the search can only come from the
// text itself.
const char* MemFindCharNoCaseMb2(const char* text, char character)
{
    return StrFindCharNoCase(text, character);
}

const char* StrFindNoCaseMb2(const char* text, const char* pattern, int32_t patternLength)
{
    return StrFindNoCase(text, pattern, patternLength);
}

const char* StrRPBrkMb(const char* text, const char* set)
{
    return StrRPBrk(text, set);
}

int32_t CountCharsOfMb(const char* data, int32_t length, const char* set, int32_t max)
{
    return CountCharsOf(data, length, set, max);
}

// The pattern's length stands before the pattern, unlike in MemFindMb. It follows length directly
// and has the same type, so swapping the two still compiles.
int32_t CountOccurrencesMb(const char* data, int32_t length, int32_t patternLength, const char* pattern,
                           int32_t max)
{
    return CountOccurrences(data, length, patternLength, pattern, max);
}

int FindSpanMb(const char* data, int32_t size, int32_t from, int32_t startLength, const char* start,
               int32_t endLength, const char* end, int caseSensitive, int32_t* spanStart, int32_t* spanEnd)
{
    // The two nulls fill the skip-table arguments, which this form does not offer; the caller's
    // choice of case goes through unchanged.
    return FindSpan(data, size, from, startLength, start, endLength, end, caseSensitive, nullptr, nullptr,
                    spanStart, spanEnd);
}

int FindSpanSkipMb(const char* data, int32_t size, int32_t from, int32_t startLength, const char* start,
                   int32_t endLength, const char* end, const int32_t* startTable, const int32_t* endTable,
                   int32_t* spanStart, int32_t* spanEnd)
{
    // The 0 is the caseSensitive argument, so this form has no case-sensitive variant; use
    // FindSpanMb for that. startTable and endTable share a type, so their order matters.
    return FindSpan(data, size, from, startLength, start, endLength, end, 0, startTable, endTable, spanStart,
                    spanEnd);
}

// The pattern comes before the text in the three wildcard helpers, the reverse of the search
// helpers above. Both are const char*, so a swapped call compiles.
int WildMatchMb(const char* pattern, const char* text, int caseSensitive)
{
    return WildMatch(pattern, text, caseSensitive);
}

int WildMatchQMb(const char* pattern, const char* text, int caseSensitive)
{
    return WildMatchQ(pattern, text, caseSensitive);
}

int WildMatchAllMb(const char* pattern, const char* text, int caseSensitive)
{
    return WildMatchAll(pattern, text, caseSensitive);
}

// Nothing is remembered in this layer between calls. What carries over goes through state, so two
// scans under way at once need a state variable each.
char* NextTokenMb(char* text, const char* delimiters, char** state)
{
    return NextToken(text, delimiters, state);
}

int SplitBySubstringMb(const char* text, const char* separator, CXSZList* list)
{
    return SplitBySubstring(text, separator, list);
}

// cursor is the address of the caller's own pointer, so the called function can move it; reread it
// after the call.
const char* SkipPrefixMb(const char** cursor, int32_t length, const char* prefix, int repeat)
{
    return SkipPrefix(cursor, length, prefix, repeat);
}

const char* SkipCharsMb(const char** cursor, const char* set)
{
    return SkipChars(cursor, set);
}

const char* SkipToCharsOutsideQuotesMb(const char** cursor, const char* stopSet, const char* quoteSet)
{
    return SkipToCharsOutsideQuotes(cursor, stopSet, quoteSet);
}

// Takes the address of the text pointer, where UnquoteMb takes the buffer itself. The called
// function can therefore replace the pointer, so use *text afterwards and not an older copy of it.
int32_t QuoteEscapeMb(int32_t length, char** text)
{
    return QuoteEscape(length, text);
}

int32_t UnquoteMb(int32_t length, char* buffer)
{
    return Unquote(length, buffer);
}

char* GetFileExtensionMb(const char* text)
{
    return GetFileExtension(text);
}

int CollapseDotSegmentsMb(char* text)
{
    return CollapseDotSegments(text);
}

// A number other than zero or a word such as "Yes" gives 1; null, empty text and "off" give 0.
int ParseBoolMb(const char* text)
{
    return ParseBool(text);
}

// Eight digits fill the whole result, so "FFFFFFFF" comes back as -1.
int32_t HexToLongMb(const char* text)
{
    return HexToLong(text);
}

int32_t ParseLongGroupedMb(const char* text)
{
    return ParseLongGrouped(text);
}

char* StrLowerNMb(int32_t length, char* buffer)
{
    return StrLowerN(length, buffer);
}

char* StrUpperNMb(int32_t length, char* buffer)
{
    return StrUpperN(length, buffer);
}

char* CapitalizeMb(char* text, int lowerRest)
{
    return Capitalize(text, lowerRest);
}

int32_t TrimBlanksMb(int32_t length, char* buffer)
{
    return TrimBlanks(length, buffer);
}

int32_t TrimCharsOfMb(int32_t length, char* buffer, const char* set)
{
    return TrimCharsOf(length, buffer, set);
}

int32_t NormalizeWhitespaceMb(char* text)
{
    return NormalizeWhitespace(text);
}

int32_t SqueezeCharsMb(char* text, const char* set, char with)
{
    return SqueezeChars(text, set, with);
}

int32_t ReplaceCharMb(int32_t length, char* buffer, char from, char to)
{
    return ReplaceChar(length, buffer, from, to);
}

int32_t ReplaceCharsOfMb(int32_t length, char* buffer, const char* set, char to)
{
    return ReplaceCharsOf(length, buffer, set, to);
}

// The bounds travel as int, so 0x80 arrives as 128; in a signed char it would be -128.
int32_t ReplaceByteRangeMb(int32_t length, char* buffer, int low, int high, char with)
{
    return ReplaceByteRange(length, buffer, low, high, with);
}

int32_t RemoveCharsOfMb(int32_t length, char* buffer, const char* set)
{
    return RemoveCharsOf(length, buffer, set);
}

int32_t StrRemoveAllMb(char* text, int32_t count, const char* pattern)
{
    return StrRemoveAll(text, count, pattern);
}

// flags is not interpreted here.
int TruncateAtCharsOfMb(char* text, const char* set, int flags)
{
    return TruncateAtCharsOf(text, set, flags);
}
