// Header text with MIME encoded words, decoded and converted to one charset.
#pragma once

#include "foundation/binstr.h"

class CCharsetStr : public CStr {
public:
    using CStr::CStr;

    // Decodes the encoded words of the text in place and converts the result
    // from their charset (ISO-8859-1 when there are none) to target (a MIME
    // charset name; null means "ISO-8859-1") through TextCodeTables(). When
    // either name is not in the charset table or the pair is refused, the
    // decoded text stays as it is. Nothing happens to an empty text. Returns
    // the conversion's CharsetResult (kCharsetOk when none was needed).
    int ConvertTo(const char* target);
};
