// Hexadecimal digit pairs, as percent and equals escapes write bytes.
#pragma once

// The byte of two hexadecimal digits of either case. The digits are not
// checked: callers test them first.
unsigned char HexPairToByte(char high, char low);
