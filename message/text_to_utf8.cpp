/*
 * Brings text of a named charset to UTF-8, trying the cheapest way first. Plain ASCII in a
 * compatible charset is copied, other text goes through the code tables, and if that conversion
 * fails the text is read as ISO-8859-1. Every way but the ASCII copy ends in ValidUtf8; the copy
 * needs no such check, since PlainAscii has already ruled out NUL and high bytes.
 */
#include "message/text_to_utf8.h"

#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "foundation/text/utf8_sequence.h"
#include "message/html_markup.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

std::string ValidUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        if (p[i] < 0x80) {
            out.push_back(p[i] == 0 ? ' ' : static_cast<char>(p[i]));
            ++i;
            continue;
        }
        uint32_t code = 0;
        // At most 4 bytes are offered, the longest UTF-8 sequence, and fewer near the end, so the
        // read stays inside the text.
        int length = ReadUtf8Sequence(p + i, static_cast<int32_t>(std::min<size_t>(bytes.size() - i, 4)), &code);
        if (length == 0) {
            out.push_back(' ');
            // Only one byte is given up, so a good character right after a broken one survives: 41
            // C3 28 becomes "A", a blank and "(". The result is as long as the input.
            ++i;
        } else {
            out.append(bytes.substr(i, static_cast<size_t>(length)));
            i += static_cast<size_t>(length);
        }
    }
    return out;
}


bool AsciiCompatibleCharset(int32_t index)
{
    switch (index) {
    case kCharsetLatin1:
    case kCharsetUsAscii:
    case kCharsetUtf8:
    case kCharsetGreek:
    case kCharsetGreekIso:
    case kCharsetHebrew:
    case kCharsetHebrewIso:
    case kCharsetArabic:
    case kCharsetArabicIso:
    case kCharsetCyrillic:
    case kCharsetKoi8:
    case kCharsetCyrillicIso:
    case kCharsetThai:
    case kCharsetCentralEuropean:
    case kCharsetCentralEuropeanIso:
    case kCharsetTurkish:
    case kCharsetCyrillicDos:
    case kCharsetVietnamese:
    case kCharsetBaltic:
    case kCharsetBalticIso:
    case kCharsetIbm850:
    case kCharsetWindows1252:
    case kCharsetCentralEuropean2:
        return true;
    // A charset not listed merely takes the slower conversion, whereas one listed wrongly would
    // have its bytes passed on unconverted.
    default:
        return false;
    }
}

namespace {

// Every byte of text is printable or control ASCII, none NUL.
bool PlainAscii(const CStr& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data);
    for (int32_t i = 0; i < text.length; ++i)
        if (p[i] == 0 || p[i] >= 0x80)
            return false;
    return true;
}

}  // namespace

std::string TextToUtf8(CStr& text, const char* charset)
{
    static const int32_t utf8 = GetCharsetIndex("UTF-8");
    int32_t from = GetCharsetIndex(charset && *charset ? charset : "ISO-8859-1");
    if (from < 0)
        from = GetCharsetIndex("ISO-8859-1");
    // Most mail text is ASCII, which such a charset leaves as it is: no
    // conversion and no check to run.
    if (AsciiCompatibleCharset(from) && PlainAscii(text))
        return std::string(text.data ? text.data : "", static_cast<size_t>(text.length));
    // Text already in UTF-8 skips the conversion and is only checked at the end.
    if (from != utf8) {
        CStr converted;
        if (TextCodeTables().ConvertBuffer(from, utf8, text.data, text.length, converted) == kCharsetOk)
            return ValidUtf8(std::string_view(converted.data ? converted.data : "", static_cast<size_t>(converted.length)));
        ConvertLatin1ToUTF8(text, "iso-8859-1");
    }
    return ValidUtf8(std::string_view(text.data ? text.data : "", static_cast<size_t>(text.length)));
}

