// Header text with MIME encoded words, decoded and converted to one charset.
#pragma once

#include "foundation/text/binstr.h"

class CCharsetStr : public CStr {
public:
    using CStr::CStr;

    // Decodes the encoded words of the text in place and converts the result
    // to target (a MIME charset name; null means "ISO-8859-1"). When every
    // word names one charset of the charset table (or there are no words:
    // UTF-8 when the text's 8-bit bytes are well-formed UTF-8, else
    // ISO-8859-1), the whole decoded text is converted from it through
    // TextCodeTables(); a name not in the table or a refused pair leaves the
    // decoded text as it is. Otherwise each word is converted from its own
    // charset (through the code tables, or iconv for charsets the table does
    // not name) and the text between words is kept; a word in a charset
    // neither knows stays as written, said at Debug (foundation/system/notice.h).
    // Nothing happens to an empty text. Returns the CharsetResult
    // (kCharsetOk when no conversion was needed; kCharsetRefused when a word
    // stayed as written).
    int ConvertTo(const char* target);
};
