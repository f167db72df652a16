// Hexadecimal digit pairs, as percent and equals escapes write bytes.
#pragma once

#include <string>
#include <string_view>

// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

// The byte of two hexadecimal digits of either case. The digits are not
// checked: callers test them first.
unsigned char HexPairToByte(char high, char low);

// Appends each byte of bytes to out as two lower-case hexadecimal digits.
void AppendLowerHex(std::string& out, std::string_view bytes);
// The bytes of an even run of lower-case hexadecimal digits (as
// AppendLowerHex writes them) into bytes; false for anything else (an odd
// count, an upper-case or other character), bytes then unspecified.
bool ParseLowerHex(std::string_view text, std::string& bytes);
