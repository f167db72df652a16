// The free text helpers of the CSZBuf family. Each is named after its
// counterpart of the CBinStr family with the ending "Mb" and behaves as that
// counterpart (see search.h, text_shape.h, tokens.h, quoting.h, path_names.h,
// wildmatch.h, base64.h, url_escape.h, latin_entities.h, format.h, binstr.h).
//
// The family's code was written for multibyte code pages, whose lead bytes a
// character or substring test must not split (mb_text.h). quarn's code page,
// Windows-1252, is single-byte, so every helper forwards to its counterpart;
// the names keep the family's code in one place should a double-byte code
// page ever be needed.
#pragma once

#include <cstdarg>
#include <cstdint>

class CXSZList;

// Formatting and encodings
int32_t FormatBufVMb(char* buffer, int32_t size, const char* format, va_list args);
int32_t Base64EncodeMb(const void* data, int32_t length, char** out, int lineBreaks);
int32_t Base64DecodeMb(const char* text, char** out);
int32_t Base64DecodeExMb(const char* text, char** out, int32_t* consumed);
char* URLEncodeMb(int32_t length, const void* data);
int32_t URLDecodeNMb(int32_t length, char* buffer, int plusIsSpace);
int32_t DecodeLatinEntitiesMb(int32_t length, char* buffer, const unsigned char* table);

// Searching and counting
const char* MemFindMb(const char* data, int32_t length, const char* pattern, int32_t patternLength);
const char* MemFindLastMb(const char* data, int32_t length, const char* pattern, int32_t patternLength);
const char* MemFindNoCaseMb(const char* data, int32_t length, const char* pattern, int32_t patternLength);
const char* MemFindLastNoCaseMb(const char* data, int32_t length, const char* pattern, int32_t patternLength);
const char* MemFindLastCharMb(const char* data, int32_t length, char character);
const char* MemFindCharNoCaseMb(const char* data, int32_t length, char character);
// Over zero-terminated text (StrFindCharNoCase, StrFindNoCase).
const char* MemFindCharNoCaseMb2(const char* text, char character);
const char* StrFindNoCaseMb2(const char* text, const char* pattern, int32_t patternLength);
const char* StrRPBrkMb(const char* text, const char* set);
int32_t CountCharsOfMb(const char* data, int32_t length, const char* set, int32_t max);
int32_t CountOccurrencesMb(const char* data, int32_t length, int32_t patternLength, const char* pattern,
                           int32_t max);
// The span finders behind RemoveBetween (text_remove.h FindSpan): plain
// searches, and case-insensitive searches with the callers' skip tables.
int FindSpanMb(const char* data, int32_t size, int32_t from, int32_t startLength, const char* start,
               int32_t endLength, const char* end, int caseSensitive, int32_t* spanStart, int32_t* spanEnd);
int FindSpanSkipMb(const char* data, int32_t size, int32_t from, int32_t startLength, const char* start,
                   int32_t endLength, const char* end, const int32_t* startTable, const int32_t* endTable,
                   int32_t* spanStart, int32_t* spanEnd);

// Wildcards
int WildMatchMb(const char* pattern, const char* text, int caseSensitive);
int WildMatchQMb(const char* pattern, const char* text, int caseSensitive);
int WildMatchAllMb(const char* pattern, const char* text, int caseSensitive);

// Tokens, cursors, quoting and names
char* NextTokenMb(char* text, const char* delimiters, char** state);
int SplitBySubstringMb(const char* text, const char* separator, CXSZList* list);
const char* SkipPrefixMb(const char** cursor, int32_t length, const char* prefix, int repeat);
const char* SkipCharsMb(const char** cursor, const char* set);
const char* SkipToCharsOutsideQuotesMb(const char** cursor, const char* stopSet, const char* quoteSet);
int32_t QuoteEscapeMb(int32_t length, char** text);
int32_t UnquoteMb(int32_t length, char* buffer);
char* GetFileExtensionMb(const char* text);
int CollapseDotSegmentsMb(char* text);

// Numbers
int ParseBoolMb(const char* text);
int32_t HexToLongMb(const char* text);
int32_t ParseLongGroupedMb(const char* text);

// Shaping
char* StrLowerNMb(int32_t length, char* buffer);
char* StrUpperNMb(int32_t length, char* buffer);
char* CapitalizeMb(char* text, int lowerRest);
int32_t TrimBlanksMb(int32_t length, char* buffer);
int32_t TrimCharsOfMb(int32_t length, char* buffer, const char* set);
int32_t NormalizeWhitespaceMb(char* text);
int32_t SqueezeCharsMb(char* text, const char* set, char with);
int32_t ReplaceCharMb(int32_t length, char* buffer, char from, char to);
int32_t ReplaceCharsOfMb(int32_t length, char* buffer, const char* set, char to);
int32_t ReplaceByteRangeMb(int32_t length, char* buffer, int low, int high, char with);
int32_t RemoveCharsOfMb(int32_t length, char* buffer, const char* set);
int32_t StrRemoveAllMb(char* text, int32_t count, const char* pattern);
int TruncateAtCharsOfMb(char* text, const char* set, int flags);
