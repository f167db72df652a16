/*
 * Converts between byte encodings and 16-bit text, which serves as the common form: each encoding
 * has one function into it and one out of it. The functions append to out and keep what it already
 * holds. Several write through a raw pointer for speed; they first make room for the longest
 * possible result and set the true length at the end. The table-driven pairs take their mappings
 * from the caller, and some of them also read or write HTML character references.
 */
#include "foundation/codecs/ucs2_codec.h"

#include "foundation/codecs/charset_map.h"
#include "foundation/codecs/entity_code_set.h"
#include "foundation/codecs/file_table.h"
#include "foundation/codecs/hex.h"
#include "foundation/codecs/html_entities.h"
#include "foundation/foundation_result.h"

#include <cstdio>

namespace {

bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The reference "&#N;" or "&#xH;" at p (at most maxDecimal decimal or
// maxHex hexadecimal digits, value up to 0xFFFF): its length with the value
// in *value, or 0 when p holds none.
int32_t ReadNumericReference(const unsigned char* p, int32_t available, int maxDecimal, int maxHex,
                             uint32_t* value)
{
    // The shortest reference, such as "&#9;", has four bytes.
    if (available < 4 || p[0] != '&' || p[1] != '#')
        return 0;
    int32_t i = 2;
    const bool hex = p[i] == 'x' || p[i] == 'X';
    const int base = hex ? 16 : 10;
    const int maxDigits = hex ? maxHex : maxDecimal;
    if (hex)
        ++i;
    uint32_t v = 0;
    int digits = 0;
    while (i < available && digits < maxDigits) {
        const int d = HexDigitValue(static_cast<char>(p[i]));
        // HexDigitValue also accepts letters, so the base test is what ends a decimal number at
        // one.
        if (d < 0 || d >= base)
            break;
        v = v * base + d;
        ++digits;
        ++i;
    }
    // Five decimal digits reach 99999, hence the range test. A number with more digits than
    // allowed fails too, because the next byte is then a digit and not ';'.
    if (!digits || i >= available || p[i] != ';' || v > 0xFFFF)
        return 0;
    *value = v;
    return i + 1;
}

// Room at the end of a UCS-2 text for at most a given number of values,
// written through a pointer and then cut to what was written.
class CUcs2Room {
public:
    // start_ must be taken before the resize, as it marks where the new values begin.
    CUcs2Room(std::u16string& out, int32_t most) : out_(out), start_(out.size()) { out.resize(start_ + most); }
    // The pointer holds only as long as the string is not resized by other means.
    char16_t* At() { return out_.data() + start_; }
    // Has to be called at the end, or the unused room stays in the text as zero values.
    void Finish(const char16_t* end) { out_.resize(end - out_.data()); }

private:
    std::u16string& out_;
    size_t start_;
};

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // Must be negative, because Utf7ToUcs2 ends its digit loop on a value below 0.
    return kFoundationNotFound;
}

// Characters UTF-7 writes as themselves.
bool IsUtf7Direct(char16_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // '+' is absent because it opens a base64 run; '\' and '~' are absent too and so get encoded.
    switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '\'': case '(': case ')': case ',': case '-':
    case '.': case '/': case ':': case '?': case '!': case '"': case '#': case '$': case '%':
    case '&': case '*': case ';': case '<': case '=': case '>': case '@': case '[': case ']':
    case '^': case '_': case '`': case '{': case '|': case '}':
        return true;
    default:
        return false;
    }
}

}  // namespace

void Utf8ToUcs2(const unsigned char* p, int32_t length, std::u16string& out)
{
    // One value per input byte is enough: even a four-byte sequence gives just two.
    CUcs2Room room(out, length);
    char16_t* w = room.At();
    int32_t i = 0;
    while (i < length) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            *w++ = b;
            ++i;
            continue;
        }
        // A continuation byte in lead position gets need 1 and so is never whole.
        int32_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        bool whole = need > 1 && i + need <= length;
        for (int32_t k = 1; whole && k < need; ++k)
            whole = IsContinuation(p[i + k]);
        // A broken or cut-off sequence gives its first byte as a value of its own, and reading
        // resumes at the next byte. A lone 0xE9 becomes 0x00E9.
        if (!whole) {
            *w++ = b;
            ++i;
        } else if (need == 2) {
            *w++ = static_cast<char16_t>((b & 0x1F) << 6 | (p[i + 1] & 0x3F));
            i += 2;
        } else if (need == 3) {
            *w++ = static_cast<char16_t>((b & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F));
            i += 3;
        } else {
            // F0 9F 98 80 gives 0x1F600. Less 0x10000 this is 0xF600, whose upper and lower ten
            // bits make the pair D83D DE00. A code outside 0x10000 to 0x10FFFF writes nothing.
            const uint32_t code = (b & 0x07) << 18 | (p[i + 1] & 0x3F) << 12 | (p[i + 2] & 0x3F) << 6 | (p[i + 3] & 0x3F);
            if (code >= 0x10000 && code <= 0x10FFFF) {
                *w++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                *w++ = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            }
            i += 4;
        }
    }
    room.Finish(w);
}

void Ucs2ToUtf8(const std::u16string& text, CBinStr& out)
{
    // Three bytes per value are the most needed, as a surrogate pair takes four for two values;
    // one more is for the NUL.
    out.Reserve(out.length + static_cast<int32_t>(text.size()) * 3 + 1, 0);
    char* w = out.data + out.length;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate pair is one character of four bytes; a lone half is dropped.
            if (c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600.
                const uint32_t code = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                *w++ = static_cast<char>(0xF0 | code >> 18);
                *w++ = static_cast<char>(0x80 | (code >> 12 & 0x3F));
                *w++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
                *w++ = static_cast<char>(0x80 | (code & 0x3F));
                // Steps over the second half, which would otherwise be visited again as a lone
                // one.
                ++i;
            }
        } else if (c < 0x80) {
            *w++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *w++ = static_cast<char>(0xC0 | c >> 6);
            *w++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *w++ = static_cast<char>(0xE0 | c >> 12);
            *w++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *w++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    *w = 0;
    out.length = static_cast<int32_t>(w - out.data);
}

void Ucs2BytesToText(const unsigned char* p, int32_t length, std::u16string& out)
{
    int32_t i = 0;
    // Without a byte order mark the text is read as little-endian. The mark itself is not passed
    // on.
    bool bigEndian = false;
    if (length >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        i = 2;
    } else if (length >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        i = 2;
        bigEndian = true;
    }
    out.reserve(out.size() + length / 2);
    // A single byte left over at the end is ignored.
    for (; i + 1 < length; i += 2)
        out.push_back(bigEndian ? static_cast<char16_t>(p[i] << 8 | p[i + 1])
                                : static_cast<char16_t>(p[i] | p[i + 1] << 8));
}

// Writes the low byte first and adds no byte order mark, which matches the order Ucs2BytesToText
// assumes when there is none.
void Ucs2TextToBytes(const std::u16string& text, CBinStr& out)
{
    out.Reserve(out.length + static_cast<int32_t>(text.size()) * 2 + 2, 0);
    char* w = out.data + out.length;
    for (char16_t c : text) {
        *w++ = static_cast<char>(c & 0xFF);
        *w++ = static_cast<char>(c >> 8);
    }
    *w = 0;
    out.length = static_cast<int32_t>(w - out.data);
}

void Utf7ToUcs2(const unsigned char* p, int32_t length, std::u16string& out)
{
    int32_t i = 0;
    while (i < length) {
        if (p[i] != '+') {
            out.push_back(p[i++]);
            continue;
        }
        ++i;
        if (i < length && p[i] == '-') {
            out.push_back('+');
            ++i;
            continue;
        }
        uint32_t bits = 0;
        int count = 0;
        int v;
        while (i < length && (v = Base64Value(p[i])) >= 0) {
            // At most 15 bits wait from before and six are added, so 24 bits hold them all. For
            // "+AOk-" the digits 0, 14 and 36 make 0x3A4 in 18 bits; without the lowest two it is
            // 0xE9.
            bits = (bits << 6 | v) & 0xFFFFFF;
            count += 6;
            if (count >= 16) {
                count -= 16;
                out.push_back(static_cast<char16_t>(bits >> count & 0xFFFF));
            }
            ++i;
        }
        // A '-' belongs to the run and is consumed; another character that ends the run is read as
        // text. Bits short of a full value are dropped.
        if (i < length && p[i] == '-')
            ++i;
    }
}

void Ucs2ToUtf7(const std::u16string& text, CBinStr& out)
{
    size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == '+') {
            out.AppendRaw(2, "+-");
            ++i;
            continue;
        }
        if (IsUtf7Direct(c)) {
            out.AppendChar(static_cast<char>(c));
            ++i;
            continue;
        }
        out.AppendChar('+');
        uint32_t bits = 0;
        int count = 0;
        // Neighbouring characters that need encoding share one run. The test for '+' leaves that
        // character to the outer loop, which writes it as "+-".
        for (; i < text.size() && text[i] != '+' && !IsUtf7Direct(text[i]); ++i) {
            bits = bits << 16 | text[i];
            count += 16;
            while (count >= 6) {
                count -= 6;
                out.AppendChar(kBase64Digits[bits >> count & 0x3F]);
            }
            // Keeps just the bits not yet written, five at most, so the next shift by 16 cannot
            // overflow.
            bits &= (1u << count) - 1;
        }
        // The last digit is filled up with zero bits. For 0x00E9, "AO" is written first and the
        // four bits 9 remain; shifted by two they give 36, 'k', so the result is "+AOk-".
        if (count)
            out.AppendChar(kBase64Digits[bits << (6 - count) & 0x3F]);
        out.AppendChar('-');
    }
}

void SingleByteToUcs2(const CCharsetMap& map, const unsigned char* p, int32_t length, bool references,
                      std::u16string& out)
{
    CUcs2Room room(out, length);
    char16_t* w = room.At();
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char b = p[i];
        // Zero bytes are left out of the text.
        if (!b)
            continue;
        uint32_t value = 0;
        int32_t n;
        // A reference whose code is not in the entity set is left alone: its '&' goes through the
        // map like other bytes.
        if (b == '&' && references && (n = ReadNumericReference(p + i, length - i, 5, 4, &value)) &&
            IsEntityCode(value)) {
            *w++ = static_cast<char16_t>(value);
            // One less than the reference length, because the loop adds the last step.
            i += n - 1;
            continue;
        }
        *w++ = map.forward[b];
    }
    room.Finish(w);
}

void Ucs2ToSingleByte(const CCharsetMap& map, const std::u16string& text, bool entities, CBinStr& out)
{
    out.Reserve(out.length + static_cast<int32_t>(text.size()) + 1, 0);
    for (char16_t c : text) {
        if (entities) {
            // Names come before the charset's own bytes, so with entities on even '&' becomes
            // "&amp;", and a letter with a name is written as such although the charset may hold
            // it.
            if (const HtmlEntity* entity = EntityByCode(c)) {
                out.AppendChar('&');
                out.AppendSz(entity->name);
                out.AppendChar(';');
                continue;
            }
        }
        // Zero means the charset has no byte for c; it then becomes a numeric reference or,
        // without entities, is dropped.
        if (const uint8_t b = map.reverse[c]) {
            out.AppendChar(static_cast<char>(b));
        } else if (entities && c > 127) {
            // The longest reference, "&#65535;", has eight characters and a NUL, which fits.
            char reference[16];
            const int n = std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(c));
            out.AppendRaw(n, reference);
        }
    }
}

void MultibyteToUcs2(const CFileTable& table, int32_t charset, const unsigned char* p, int32_t length,
                     std::u16string& out)
{
    // Filled once per call, so the main loop asks a local array and not IsLeadByte for each byte.
    bool lead[256];
    for (int b = 0; b < 256; ++b)
        lead[b] = IsLeadByte(charset, static_cast<unsigned char>(b));
    CUcs2Room room(out, length);
    char16_t* w = room.At();
    int32_t i = 0;
    while (i < length) {
        const unsigned char b = p[i];
        uint32_t value = 0;
        if (b == '&') {
            // Unlike SingleByteToUcs2, this takes references without a switch and without testing
            // the entity set.
            if (const int32_t n = ReadNumericReference(p + i, length - i, 5, 4, &value)) {
                *w++ = static_cast<char16_t>(value);
                i += n;
                continue;
            }
        }
        uint32_t code = b;
        // A lead byte at the very end has no partner and is looked up by itself.
        if (lead[b] && i + 1 < length) {
            code = b << 8 | p[i + 1];
            i += 2;
        } else {
            ++i;
        }
        // Zero marks a code without a character, which is dropped.
        if (const uint16_t v = table.forward[code])
            *w++ = v;
    }
    room.Finish(w);
}

void Ucs2ToMultibyte(const CFileTable& table, const std::u16string& text, CBinStr& out)
{
    out.Reserve(out.length + static_cast<int32_t>(text.size()) * 2 + 1, 0);
    char* w = out.data + out.length;
    for (char16_t c : text) {
        const uint16_t code = table.reverse[c];
        // Codes above 0xFF go out as two bytes, high byte first, in the order MultibyteToUcs2
        // joins them. Code 0 writes nothing.
        if (code > 0xFF)
            *w++ = static_cast<char>(code >> 8);
        if (code)
            *w++ = static_cast<char>(code & 0xFF);
    }
    *w = 0;
    out.length = static_cast<int32_t>(w - out.data);
}
