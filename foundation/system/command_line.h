// Splitting a command-line text into program arguments.
#pragma once

#include <cstdint>

class CSZListBase;

// Adds to list (either string family) copies of the arguments of a command
// line, read by the rules Windows programs apply to theirs, so texts written
// for them keep their meaning: blanks and tabs separate arguments; double
// quotes group, and are removed; backslashes are literal except before a
// double quote, where 2n of them give n and the quote groups, and 2n + 1 give
// n and a literal double quote. "" gives an empty argument. Returns the
// number of arguments added; a null text adds none.
int32_t SplitCommandLine(const char* text, CSZListBase* list);
