/*
 * Decodes the encoded words first, so the text is decoded even when no conversion follows, then
 * compares charset names, then table indexes, and converts in place only when the indexes differ.
 */
#include "foundation/charset_str.h"

#include "foundation/charset_table.h"
#include "foundation/code_tables.h"

#include <strings.h>

int CCharsetStr::ConvertTo(const char* target)
{
    if (length <= 0)
        return kCharsetOk;
    if (!target)
        target = "ISO-8859-1";
    CStr charset;
    DecodeEncodedWords(&charset);
    if (charset.length <= 0)
        charset.Set(10, "ISO-8859-1");
    // "utf-8*en": RFC 2231 puts the language after the charset.
    if (char* star = std::strchr(charset.data, '*')) {
        *star = 0;
        // The length must shrink with the cut, so that it matches the shortened name.
        charset.length = static_cast<int32_t>(star - charset.data);
    }
    if (strcasecmp(charset.data, target) == 0)
        return kCharsetOk;
    const int32_t from = GetCharsetIndex(charset.data);
    const int32_t to = GetCharsetIndex(target);
    if (from == to)
        return kCharsetOk;
    if (from < 0 || to < 0)
        return kCharsetRefused;
    return TextCodeTables().Convert(from, to, *this);
}
