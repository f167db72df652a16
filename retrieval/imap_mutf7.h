// The modified UTF-7 of IMAP mailbox names (RFC 3501, section 5.1.3):
// printable ASCII as itself ("&" as "&-"), every other character as UTF-16
// in base64 runs between "&" and "-" with "," in place of "/".
#pragma once

#include <string>
#include <string_view>

// UTF-8 text (a byte that starts no well-formed sequence counts as the
// ISO-8859-1 character of its value) to modified UTF-7. Characters beyond
// the BMP are written as their surrogate pair.
std::string EncodeModifiedUTF7(std::string_view utf8);
// Modified UTF-7 to UTF-8. A run ends at "-"; any other character that is
// not of the base64 alphabet ends it too and is copied. "&" followed by a
// character that opens no run is copied as it is. Lone surrogate halves
// are dropped, so the result is always well-formed UTF-8 where the runs
// were.
std::string DecodeModifiedUTF7(std::string_view encoded);
