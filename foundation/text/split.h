// Splitting counted text into an owning string list of either family: the
// functions over a CBinStr below and the splitting members of CSZBuf are
// built on the first two.
#pragma once

#include "foundation/text/search.h"  // MemFinder

#include <cstdint>

class CBinStr;
class CSZList;
class CSZListBase;

// Adds copies of the pieces of data[0 .. length) between the occurrences of
// separator that find reports, empty pieces included; the piece after the
// last separator only when it is not empty or keepEmptyLast is set.
void SplitIntoList(CSZListBase& list, const char* data, int32_t length, const char* separator,
                   MemFinder find, bool keepEmptyLast);

// Adds the tokens of data[0 .. length) between delimiters; an empty token
// only with keepEmpty nonzero. A character of quoteChars opens a quoted
// stretch up to the next quote character (with pairedQuotes nonzero the same
// one); inside it a backslash escapes the next byte and delimiters belong to
// the token. With unquote nonzero, tokens that held a quoted stretch and the
// last token go through Unquote. Returns the number of tokens added.
int32_t TokenizeIntoList(CSZListBase& list, const char* data, int32_t length, const char* delimiters,
                         const char* quoteChars, int unquote, int pairedQuotes, int keepEmpty);

// New lists of heap copies (null for an empty text or separator) of the
// pieces of text between exact occurrences of separator, empty pieces
// included; the piece after the last separator only when it is not empty.
CSZList* SplitToList(const CBinStr& text, const char* separator, int32_t initialCapacity);
// The same with the separator found ignoring case; the last piece is always
// added.
CSZList* SplitToListNoCase(const CBinStr& text, const char* separator, int32_t initialCapacity);
// TokenizeIntoList of text into list; 0 for a null list.
int32_t TokenizeInto(const CBinStr& text, CSZList* list, const char* delimiters, const char* quoteChars,
                     int unquote, int pairedQuotes, int keepEmpty);
// A new list filled by TokenizeInto; null when the text or the delimiters are
// empty.
CSZList* Tokenize(const CBinStr& text, const char* delimiters, int32_t initialCapacity, const char* quoteChars,
                  int unquote, int pairedQuotes, int keepEmpty);
