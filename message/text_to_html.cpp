/*
 * Scans plain text once from left to right and builds an HTML page in a second buffer, which
 * replaces the text at the end. At each position a line end is tried first, then an address, and
 * any other byte is escaped or copied. The helpers that measure a line end or an address return
 * its length in bytes, or 0 for none, and the main loop moves on by that length.
 */
#include "message/text_to_html.h"

#include <strings.h>

namespace {

bool EndsAddress(unsigned char c)
{
    // Other punctuation does not end an address, so a full stop right after one becomes part of
    // the link.
    switch (c) {
    case ' ': case '\r': case '\n': case '\t': case '"': case '\'': case '{': case '}':
    case '[': case ']': case '(': case ')': case '<': case '>':
        return true;
    default:
        return false;
    }
}

// The length of the linkable address at p, or 0.
int32_t AddressLength(const char* p, int32_t available)
{
    static const char* const kSchemes[] = {"file://", "http://", "https://", "mailto://"};
    for (const char* scheme : kSchemes) {
        const int32_t len = static_cast<int32_t>(std::strlen(scheme));
        if (p[0] != scheme[0] || available <= len || strncasecmp(p + 1, scheme + 1, len - 1) != 0)
            continue;
        int32_t end = len;
        while (end < available && !EndsAddress(static_cast<unsigned char>(p[end])))
            ++end;
        // A scheme with nothing after it is no address and stays ordinary text.
        return end > len ? end : 0;
    }
    return 0;
}

void AppendAddressEscaped(CBinStr& out, const char* p, int32_t length)
{
    // Only '&' needs escaping: EndsAddress stops at quotes and angle brackets, so none can reach
    // the attribute values.
    for (int32_t i = 0; i < length; ++i) {
        if (p[i] == '&')
            out.AppendRaw(5, "&amp;");
        else
            out.AppendChar(p[i]);
    }
}

// The length of the line end at p (CR LF, LF or CR), or 0.
int32_t LineEndLength(const char* p, int32_t available)
{
    if (p[0] == '\r')
        return available > 1 && p[1] == '\n' ? 2 : 1;
    return p[0] == '\n' ? 1 : 0;
}

}  // namespace

int TextToHTML(CStr& text)
{
    if (text.length <= 0)
        return 0;
    const char* p = text.data;
    const int32_t n = text.length;
    CStr out(n + n / 4 + 64);
    out.Set(0, "");
    out.AppendSz("<html>\r\n<body>\r\n");
    bool paragraph = false;
    int32_t i = 0;
    while (i < n) {
        const char c = p[i];
        if (const int32_t first = LineEndLength(p + i, n - i)) {
            // Line ends are taken in pairs, so of three in a row the first two open a paragraph
            // and the third becomes a line break.
            const int32_t second = i + first < n ? LineEndLength(p + i + first, n - i - first) : 0;
            if (second) {
                if (paragraph)
                    out.AppendSz("</p>\r\n");
                out.AppendSz("<p>");
                paragraph = true;
                i += first + second;
            } else {
                out.AppendSz("<br/>\r\n");
                i += first;
            }
            continue;
        }
        // These letters must cover the first letter of every entry in kSchemes, or that scheme is
        // never tried.
        if (const int32_t address = (c == 'f' || c == 'h' || c == 'm') ? AddressLength(p + i, n - i) : 0) {
            for (int k = 0; k < 3; ++k) {
                static const char* const kParts[] = {"<a href=\"", "\" title=\"", "\">"};
                out.AppendSz(kParts[k]);
                AppendAddressEscaped(out, p + i, address);
            }
            out.AppendSz("</a>");
            i += address;
            continue;
        }
        switch (c) {
        case '\t': out.AppendSz("&nbsp;&nbsp;&nbsp;&nbsp;"); break;
        case '&': out.AppendSz("&amp;"); break;
        case '<': out.AppendSz("&lt;"); break;
        case '>': out.AppendSz("&gt;"); break;
        default: out.AppendChar(c); break;
        }
        ++i;
    }
    if (paragraph)
        out.AppendSz("</p>\r\n");
    out.AppendSz("\r\n</body>\r\n</html>\r\n");
    text.MoveFrom(out);
    return 0;
}
