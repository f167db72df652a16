/*
 * Tests and edits on texts held as a pointer and a length. The two conversions build their result
 * in a second string and move it into text at the end, so the source bytes stay readable
 * meanwhile. The removals are single calls to CBinStr that differ in their delimiters.
 */
#include "message/html_markup.h"

#include "foundation/text/search.h"

#include <strings.h>

namespace {

bool IsMarkupBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

int LooksLikeHTML(const CBinStr& text, int* flags)
{
    int found = 0;
    if (text.length > 0 && text.data) {
        found |= kLooksNotEmpty;
        // The pattern has no '>', so a tag with attributes is found too.
        if (MemFindNoCase(text.data, text.length, "<html", 5))
            found |= kLooksHtml | kLooksHtmlTag;
        if (MemFindNoCase(text.data, text.length, "<body", 5))
            found |= kLooksHtml | kLooksBodyTag;
    }
    if (flags)
        *flags |= found;
    return found & kLooksHtml;
}

bool ConvertFromUTF8(CStr& text, const char* charset)
{
    if (!charset || (strcasecmp(charset, "utf-8") != 0 && strcasecmp(charset, "utf8") != 0))
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data);
    const int32_t n = text.length;
    CStr out(n + 1);
    out.Set(0, "");
    int32_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i++];
        if (lead < 0x80) {
            out.AppendChar(static_cast<char>(lead));
            continue;
        }
        int extra;
        uint32_t code;
        if (lead < 0xC0) {
            // No continuation bytes are read for it, and the test of extra below turns it into
            // '?'.
            extra = -1;  // stray continuation byte
            code = 0;
        } else if (lead < 0xE0) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead < 0xF0) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead < 0xF8) {
            extra = 3;
            code = lead & 0x07;
        } else if (lead < 0xFC) {
            extra = 4;
            code = lead & 0x03;
        } else {
            // The longest form holds 1 + 5 * 6 = 31 bits, so code cannot overflow.
            extra = 5;
            code = lead & 0x01;
        }
        int taken = 0;
        // A byte that does not continue the sequence is left for the next round: C3 41 gives "?A".
        while (taken < extra && i < n && (p[i] & 0xC0) == 0x80) {
            code = code << 6 | (p[i++] & 0x3F);
            ++taken;
        }
        const bool whole = extra > 0 && taken == extra;
        // C3 A9 gives 3 * 64 + 41 = 233, which is written as one byte; E2 82 AC gives 8364 and
        // becomes '?'. A code of 0 becomes '?' as well, so no sequence of several bytes puts a NUL
        // into the text.
        out.AppendChar(whole && code > 0 && code < 256 ? static_cast<char>(code) : '?');
    }
    text.MoveFrom(out);
    return true;
}

bool ConvertLatin1ToUTF8(CStr& text, const char* charset)
{
    if (!charset)
        return false;
    int32_t nameLength = 0;
    if (strncasecmp(charset, "iso-8859-1", 10) == 0)
        nameLength = 10;
    else if (strncasecmp(charset, "ISO88591", 8) == 0)
        nameLength = 8;
    // Keeps out names such as "iso-8859-15", whose first ten characters match.
    if (!nameLength || (charset[nameLength] >= '0' && charset[nameLength] <= '9'))
        return false;
    CStr out(text.length * 2 + 1);
    out.Set(0, "");
    for (int32_t i = 0; i < text.length; ++i) {
        const unsigned char b = text.data[i];
        if (b < 0x80) {
            out.AppendChar(static_cast<char>(b));
        } else {
            // For E9, the top two bits give C3 and the low six give A9.
            const char pair[2] = {static_cast<char>(0xC0 + (b >> 6)), static_cast<char>(0x80 + (b & 0x3F))};
            out.AppendRaw(2, pair);
        }
    }
    text.MoveFrom(out);
    return true;
}

int GetHTMLTitle(const CBinStr& text, int enabled, CStr& out)
{
    if (!enabled || !text.data)
        return 0;
    const char* open = MemFindNoCase(text.data, text.length, "<title>", 7);
    if (!open)
        return 0;
    const char* begin = open + 7;
    const char* end = MemFindNoCase(begin, static_cast<int32_t>(text.data + text.length - begin), "</title>", 8);
    if (!end)
        return 0;
    while (begin < end && IsMarkupBlank(*begin))
        ++begin;
    // A title of blanks alone ends with begin equal to end: out becomes empty and the result is
    // still 1.
    while (end > begin && IsMarkupBlank(end[-1]))
        --end;
    out.Set(static_cast<int32_t>(end - begin), begin);
    return 1;
}

int32_t RemoveStyleBlocks(CBinStr& text)
{
    // The numbers are the lengths of the delimiters and must change with them. The opening one
    // lacks its '>', so that attributes may follow.
    return text.RemoveBetween(6, "<style", 8, "</style>", 0, 0);
}

int32_t RemoveFrames(CBinStr& text)
{
    return text.RemoveBetween(16, "<frame><noframes", 8, "</frame>", 0, 0);
}

int32_t RemoveInputTags(CBinStr& text)
{
    return text.RemoveBetween(6, "<input", 1, ">", 0, 0);
}

int32_t RemoveComments(CBinStr& text)
{
    return text.RemoveBetween(4, "<!--", 3, "-->", 0, 0);
}

int32_t RemoveScripts(CBinStr& text)
{
    return text.RemoveBetween(7, "<script", 9, "</script>", ' ', 0);
}

int32_t RemoveTags(CBinStr& text)
{
    return text.RemoveBetweenChars('<', '>');
}
