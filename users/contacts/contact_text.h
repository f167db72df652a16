// Small text helpers shared by the contact formats: an ASCII case-insensitive
// order of views, splitting, upper case and file extensions (the other case
// folding is foundation/text/ascii_case.h and search.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Case-insensitive order (kOrderBefore, kOrderSame, kOrderAfter) of a and b.
int ContactCompareNoCase(std::string_view a, std::string_view b);
// text split at every byte of separators; empty pieces kept.
std::vector<std::string_view> ContactSplit(std::string_view text, std::string_view separators);
// A copy with the ASCII letters in capitals.
std::string ContactUpper(std::string_view text);
// The extension of a file name (the text after the last '.' that follows
// the last path separator), or empty.
std::string_view ContactFileExtension(std::string_view path);
