#include "message/html_external_links.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "message/html_text.h"

#include <string>
#include <string_view>

namespace {

bool EndsAddress(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '<' || c == '>';
}

// text with the characters that could end an attribute or start markup
// written as entities; an address, already HTML text, only gets its double
// quotes written so ('&' already starts its references).
std::string Escaped(std::string_view text, bool address = false)
{
    std::string out;
    for (char c : text) {
        // An address holding "&amp;" keeps it as it is; the switch below would make "&amp;amp;" of
        // it.
        if (address && c != '"') {
            out += c;
            continue;
        }
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One pass over text for the addresses that begin with scheme.
std::string Wrap(const std::string& text, std::string_view scheme, bool blanks, int flags, const std::string& target)
{
    std::string out;
    size_t at = 0;
    for (size_t found; (found = FindNoCaseFrom(text, scheme, at)) != std::string::npos;) {
        size_t end = found;
        while (end < text.size() && !EndsAddress(text[end]))
            ++end;
        const std::string address = Escaped(std::string_view(text).substr(found, end - found), true);
        out.append(text, at, found - at);
        out += blanks ? " <a " : "<a ";
        if ((flags & kExternalLinkTarget) && !target.empty())
            out += "target=\"" + Escaped(target) + "\" ";
        if (flags & kExternalLinkWarning)
            out += "title=\"WARNING EXTERNAL LINK\" href=\"";
        else
            out += "title=\"" + address + "\" href=\"";
        out += address + "\">" + address + (blanks ? "</a> " : "</a>");
        at = end;
    }
    // The rest behind the last address, or the whole text when none was found.
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace

int MarkExternalLinks(CHTMLText& document, int flags, const char* target)
{
    if (document.text.length <= 0 || !document.text.data)
        return 0;
    const std::string name = target ? target : "";
    // Built from the length, so a NUL byte inside the text does not cut it short.
    std::string text(document.text.data, static_cast<size_t>(document.text.length));
    text = Wrap(text, "http://", true, flags, name);
    text = Wrap(text, "https://", false, flags, name);
    document.text.Set(static_cast<int32_t>(text.size()), text.data());
    // Set even when no address was found, as long as the text was not empty.
    document.flags |= kHtmlTextIsHtml;
    return 0;
}
