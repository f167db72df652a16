/*
 * Copies data to out byte by byte, replacing the special ones. Only '&' needs a look ahead: the
 * bytes left after it decide whether it already begins a reference, so text that is partly escaped
 * does not get those references escaped again.
 */
#include "message/html_escape.h"

#include "foundation/codecs/html_entities.h"

#include <initializer_list>
#include <strings.h>

namespace {

// Whether one of names (without regard to case) starts at p.
bool StartsWithOneOf(const char* p, int32_t available, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const int32_t n = static_cast<int32_t>(std::strlen(name));
        // The length is tested first, so the comparison stays within data, which need not end with
        // a NUL.
        if (n <= available && strncasecmp(p, name, n) == 0)
            return true;
    }
    return false;
}

}  // namespace

void AppendHTMLEscaped(CBinStr& out, int mode, int32_t length, const char* data, bool blanksAsNbsp)
{
    if (!data || length <= 0)
        return;
    for (int32_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 128 up compare as 128 to 255 and not as negative numbers.
        const unsigned char c = data[i];
        const char* rest = data + i + 1;
        const int32_t available = length - i - 1;
        switch (c) {
        case ' ':
            if (blanksAsNbsp)
                out.AppendSz("&nbsp;");
            else
                out.AppendChar(' ');
            continue;
        case '"': out.AppendSz("&quot;"); continue;
        case '<': out.AppendSz("&lt;"); continue;
        case '>': out.AppendSz("&gt;"); continue;
        case '&':
            if (StartsWithOneOf(rest, available, {"#", "nbsp;", "gt;", "lt;", "apos;", "quot;"})) {
                out.AppendChar('&');
            } else if (StartsWithOneOf(rest, available, {"amp;"}) &&
                       StartsWithOneOf(rest + 4, available - 4, {"#", "gt;", "lt;", "quot;", "amp;", "apos;"})) {
                // "&amp;lt;" becomes "&lt;": the '&' is written, i moves over "amp;", and the loop
                // goes on at "lt;".
                out.AppendChar('&');
                i += 4;
            } else {
                out.AppendSz("&amp;");
            }
            continue;
        default: break;
        }
        const HtmlEntity* entity = c >= 160 && mode != kHtmlEscapeAscii ? EntityByCode(c) : nullptr;
        if (entity) {
            out.AppendChar('&');
            out.AppendSz(entity->name);
            out.AppendChar(';');
        } else {
            out.AppendChar(static_cast<char>(c));
        }
    }
}
