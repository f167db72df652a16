// Small text helpers shared by the contact formats: ASCII case-insensitive
// comparisons, trimming and splitting on std::string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when a and b are equal ignoring ASCII case.
bool ContactEqualNoCase(std::string_view a, std::string_view b);
// True when text begins with prefix ignoring ASCII case.
bool ContactStartsNoCase(std::string_view text, std::string_view prefix);
// The position of the first occurrence of pattern in text ignoring ASCII
// case at or after from, or npos.
size_t ContactFindNoCase(std::string_view text, std::string_view pattern, size_t from = 0);
// Case-insensitive order (negative, 0, positive) of a and b.
int ContactCompareNoCase(std::string_view a, std::string_view b);
// text split at every byte of separators; empty pieces kept.
std::vector<std::string_view> ContactSplit(std::string_view text, std::string_view separators);
// ASCII upper or lower case copy.
std::string ContactUpper(std::string_view text);
std::string ContactLower(std::string_view text);
// The extension of a file name (the text after the last '.' that follows
// the last path separator), or empty.
std::string_view ContactFileExtension(std::string_view path);
