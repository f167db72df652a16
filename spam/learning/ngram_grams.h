// The character n-grams that the sender and boundary matchers count: a
// sender address or a MIME boundary prepared to its shape, then cut into
// grams of a fixed length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CWordTable;

// The gram lengths of the two matchers.
inline constexpr int32_t kSenderGramLength = 6;
inline constexpr int32_t kBoundaryGramLength = 7;

// Adds 1 to the count of every gram of length n of text: the substrings of
// length n that start at 0 to size - n - 1 (the gram that ends at the last
// character is not taken, so a text of n characters or fewer gives none).
void AddGramsOf(int32_t n, std::string_view text, CWordTable& table);

// The address without its ';', ':' and decimal digits.
std::string PreparedSender(std::string_view address);
// Adds the grams of the prepared address: with an at sign, those of the part
// before the first at sign and then those of the part from it to the end,
// each on its own; without, those of the whole.
void AddSenderGrams(int32_t n, std::string_view address, CWordTable& table);

// The boundary cut at its first ';' or ':', every run of the characters
// 0-9, A-F and a-f replaced by one "9", blanks, tabs, CR and LF trimmed at
// both ends, and every double quote removed.
std::string PreparedBoundary(std::string_view boundary);
// Adds the grams of the prepared boundary.
void AddBoundaryGrams(int32_t n, std::string_view boundary, CWordTable& table);
