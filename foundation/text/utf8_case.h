// Lower-casing of names and addresses that may hold UTF-8: every letter with
// a lower-case form is folded, not only A-Z.
#pragma once

#include <string>
#include <string_view>

// text lower-cased. Well-formed UTF-8 is folded by the Unicode rules
// (language-neutral); text that is not UTF-8 (8-bit code page text) has its
// ASCII letters folded and every other byte kept.
std::string LowerUtf8(std::string_view text);

// Whether text holds a byte above 0x7F.
bool HasNonAscii(std::string_view text);
