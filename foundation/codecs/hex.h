// Hexadecimal digit pairs, as percent and equals escapes write bytes.
#pragma once

// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

// The byte of two hexadecimal digits of either case. The digits are not
// checked: callers test them first.
unsigned char HexPairToByte(char high, char low);
