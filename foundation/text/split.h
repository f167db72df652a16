// Splitting counted text into an owning string list of either family. The
// splitting members of CBinStr and CSZBuf are built on these.
#pragma once

#include "foundation/text/search.h"  // MemFinder

#include <cstdint>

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
