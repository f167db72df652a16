// Text into XML, HTML and script-string forms, and XML references back into
// text.
#include "foundation/text/markup_escape.h"

#include "foundation/text/binstr.h"
#include "foundation/text/utf8_sequence.h"

#include <cstring>

namespace {

// Unchanged bytes are appended as one run just before each replacement.
class CEscapeWriter {
public:
    CEscapeWriter(CBinStr& out, const char* data) : out_(out), data_(data) {}

    void Replace(int32_t at, int32_t skipped, const char* text, int32_t textLength)
    {
        Flush(at);
        out_.AppendRaw(textLength, text);
        runStart_ = at + skipped;
    }
    void Replace(int32_t at, int32_t skipped, const char* text)
    {
        Replace(at, skipped, text, static_cast<int32_t>(std::strlen(text)));
    }
    void ReplaceByte(int32_t at, int32_t skipped, char byte) { Replace(at, skipped, &byte, 1); }
    // "&#" value ";"
    void ReplaceByReference(int32_t at, int32_t skipped, uint32_t value)
    {
        char text[16];
        int n = 0;
        char digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        text[n++] = '&';
        text[n++] = '#';
        while (count)
            text[n++] = digits[--count];
        text[n++] = ';';
        Replace(at, skipped, text, n);
    }
    void Flush(int32_t end)
    {
        if (end > runStart_)
            out_.AppendRaw(end - runStart_, data_ + runStart_);
        runStart_ = end;
    }

private:
    CBinStr& out_;
    const char* data_;
    int32_t runStart_ = 0;
};

// The eight characters that both XML forms write as references; null for
// any other byte.
const char* XmlReference(unsigned char b)
{
    switch (b) {
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

const char* HtmlReference(unsigned char b)
{
    switch (b) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

const char* HtmlAttributeReference(unsigned char b)
{
    switch (b) {
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return HtmlReference(b);
    }
}

// A script string's escape written as the HTML references an attribute value
// needs: the quotes are escaped for the script and referenced for the
// attribute, so neither ends the attribute nor the string.
const char* ScriptEscape(unsigned char b)
{
    switch (b) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '"': return "\\&quot;";
    case '\'': return "\\&#39;";
    case '\\': return "\\\\";
    default: return HtmlReference(b);
    }
}

bool IsXmlChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void EscapeXml(CEscapeWriter& w, int32_t length, const unsigned char* p)
{
    for (int32_t i = 0; i < length; i++) {
        if (const char* reference = XmlReference(p[i]))
            w.Replace(i, 1, reference);
        else if (p[i] < 0x20)
            w.ReplaceByte(i, 1, ' ');
        else if (p[i] >= 0x7F)
            w.ReplaceByReference(i, 1, p[i]);
    }
}

// Well-formed UTF-8 becomes one reference per character; any other byte
// from 0x7F up is read as ISO-8859-1.
void EscapeXmlFromUtf8(CEscapeWriter& w, int32_t length, const unsigned char* p)
{
    for (int32_t i = 0; i < length; i++) {
        if (const char* reference = XmlReference(p[i])) {
            w.Replace(i, 1, reference);
        } else if (p[i] < 0x20) {
            w.ReplaceByte(i, 1, ' ');
        } else if (p[i] >= 0x7F) {
            uint32_t codePoint = p[i];
            int count = ReadUtf8Sequence(p + i, length - i, &codePoint);
            if (count == 0)
                count = 1;
            // U+FFFE and U+FFFF cannot appear in XML at all, not even as
            // references; a blank keeps the document well-formed.
            if (IsXmlChar(codePoint))
                w.ReplaceByReference(i, count, codePoint);
            else
                w.ReplaceByte(i, count, ' ');
            i += count - 1;
        }
    }
}

bool StartsWith(const unsigned char* p, int32_t available, const char* text, int32_t textLength)
{
    return available >= textLength && std::memcmp(p, text, textLength) == 0;
}

int32_t AppendUtf8(char* out, uint32_t c)
{
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | c >> 12);
        out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | c >> 18);
    out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// "&#" decimal digits and an optional ';' at p. Returns the bytes the
// reference covers, 0 when it is none or names no character (then it stays
// as it is).
int32_t ReadDecimalReference(const unsigned char* p, int32_t available, uint32_t* codePoint)
{
    int32_t i = 2;
    uint32_t value = 0;
    while (i < available && p[i] >= '0' && p[i] <= '9') {
        if (value <= 0x10FFFF)
            value = value * 10 + (p[i] - '0');
        i++;
    }
    if (i == 2 || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    if (i < available && p[i] == ';')
        i++;
    *codePoint = value;
    return i;
}

// Characters up to U+00FF become single bytes; other characters keep (or
// get) their UTF-8 form. Without references, only the UTF-8 is narrowed: a
// parser has already decoded the references once.
void DecodeXml(CEscapeWriter& w, int32_t length, const unsigned char* p, bool references)
{
    static const struct {
        const char* name;
        int32_t nameLength;
        char byte;
    } kNamed[] = {{"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};
    for (int32_t i = 0; i < length; i++) {
        if (references && p[i] == '&' && length - i > 3) {
            const unsigned char* rest = p + i + 1;
            int32_t available = length - i - 1;
            bool named = false;
            for (const auto& entry : kNamed) {
                if (StartsWith(rest, available, entry.name, entry.nameLength)) {
                    w.ReplaceByte(i, entry.nameLength + 1, entry.byte);
                    i += entry.nameLength;
                    named = true;
                    break;
                }
            }
            uint32_t codePoint = 0;
            int32_t covered = 0;
            if (!named && rest[0] == '#' && (covered = ReadDecimalReference(p + i, length - i, &codePoint)) > 0) {
                char bytes[4];
                int32_t count = codePoint <= 0xFF ? 1 : AppendUtf8(bytes, codePoint);
                if (count == 1)
                    bytes[0] = static_cast<char>(codePoint);
                w.Replace(i, covered, bytes, count);
                i += covered - 1;
            }
        } else if (p[i] >= 0x80) {
            uint32_t codePoint = 0;
            int count = ReadUtf8Sequence(p + i, length - i, &codePoint);
            if (count > 0 && codePoint <= 0xFF)
                w.ReplaceByte(i, count, static_cast<char>(codePoint));
            // Other sequences, and bytes that are no UTF-8, stay as they are.
            if (count > 0)
                i += count - 1;
        }
    }
}

}  // namespace

int32_t AppendEscaped(CBinStr& out, int32_t count, const char* bytes, int mode)
{
    if (!bytes || count <= 0)
        return out.length;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    CEscapeWriter w(out, bytes);
    switch (mode) {
    case kEscapeXml:
        EscapeXml(w, count, p);
        break;
    case kDecodeXml:
    case kNarrowUtf8:
        DecodeXml(w, count, p, mode == kDecodeXml);
        break;
    case kEscapeXmlFromUtf8:
        EscapeXmlFromUtf8(w, count, p);
        break;
    case kEscapeHtml:
    case kEscapeScriptString:
        for (int32_t i = 0; i < count; i++) {
            if (const char* text = mode == kEscapeHtml ? HtmlReference(p[i]) : ScriptEscape(p[i]))
                w.Replace(i, 1, text);
            else if (p[i] >= 0x80)
                w.ReplaceByReference(i, 1, p[i]);
        }
        break;
    case kEscapeHtmlAttribute:
        for (int32_t i = 0; i < count; i++)
            if (const char* text = HtmlAttributeReference(p[i]))
                w.Replace(i, 1, text);
        break;
    case kCrLfLineBreaks:
        for (int32_t i = 0; i < count; i++)
            if (p[i] == '\n' && (i == 0 || p[i - 1] != '\r'))
                w.Replace(i, 1, "\r\n", 2);
        break;
    default:
        break;
    }
    w.Flush(count);
    return out.length;
}
