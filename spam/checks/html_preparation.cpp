// The edits the spam blocker makes to a message's HTML between its checks.
#include "spam/checks/html_preparation.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/text/text_shape.h"
#include "message/html_markup.h"
#include "spam/checks/tag_attribute.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Whether style holds name followed, after blanks, tabs, line breaks and
// ':', by value (without regard to case).
bool StyleSays(std::string_view style, std::string_view name, std::string_view value)
{
    // Each position is tried, so a name with another value does not end the search. The ':' counts
    // as skippable like a blank, and value need only be a prefix: "DISPLAY : none;" matches
    // display and none.
    for (size_t at = 0; at < style.size(); ++at) {
        if (!AsciiStartsWithNoCase(style.substr(at), name))
            continue;
        size_t p = at + name.size();
        while (p < style.size() && std::string_view(" \t\r\n:").find(style[p]) != std::string_view::npos)
            ++p;
        if (AsciiStartsWithNoCase(style.substr(p), value))
            return true;
    }
    return false;
}

}  // namespace

void FlattenHTMLBreaks(CStr& text)
{
    text.ReplaceAllSz(6, "&nbsp;", " ", StrFindNoCaseSz);
    text.ReplaceAllSz(4, "<BR>", "\r\n", StrFindNoCaseSz);
    text.ReplaceAllSz(5, "</TR>", " \r\n", StrFindNoCaseSz);
    // The blank goes outside the tag, so it still parts the words on either side when
    // MakePlainText later removes the tag.
    text.ReplaceAllSz(3, "<p ", " <p ", StrFindNoCaseSz);
}

void RemoveEmptyMarkers(CStr& text)
{
    text.RemoveAllNoCase(7, "<b></b>");
    text.RemoveAllNoCase(4, "</n>");
}

bool RemoveHiddenSpans(CStr& text)
{
    bool removed = false;
    size_t at = 0;
    while (text.data && at < static_cast<size_t>(text.length)) {
        // The view is taken anew in each round because Splice changes the text it points into.
        const std::string_view view = text.View();
        const char* found = MemFindNoCase(view.data() + at, static_cast<int32_t>(view.size() - at), "<span", 5);
        if (!found)
            break;
        const size_t start = static_cast<size_t>(found - view.data());
        const size_t tagEnd = std::min(view.find('>', start), view.size());
        const CStr style = SpamTagAttribute(view.data() + start, static_cast<int32_t>(tagEnd - start), "style");
        const char* close = MemFindNoCase(view.data() + start, static_cast<int32_t>(view.size() - start), "</span", 6);
        if (!close || (!StyleSays(style.View(), "display", "none") && !StyleSays(style.View(), "float", "right"))) {
            // Steps over "<span" only, so a span nested in one that stays is still examined.
            at = start + 5;
            continue;
        }
        size_t end = static_cast<size_t>(close - view.data()) + 6;
        // Without a '>' after "</span" the end is the end of the text, and all from the span on is
        // removed.
        end = std::min(view.find('>', end), view.size());
        if (end < view.size())
            ++end;
        while (end < view.size() && view[end] == ' ')
            ++end;
        text.Splice(static_cast<int32_t>(end - start), static_cast<int32_t>(start), 0, nullptr);
        removed = true;
        // The text after the span has moved to start, so the search resumes there; going further
        // could miss a span that directly followed.
        at = start;
    }
    return removed;
}

void MakePlainText(CStr& text, const CStr& tableText)
{
    // The table text is appended before the tags are removed, so its own mark-up goes too.
    if (tableText.length) {
        text.Append(2, "\r\n");
        text.Append(tableText.length, tableText.data);
    }
    RemoveTags(text);
    for (const char* marker : {"Received: from", "Message-ID: <", "X-Message-Info: "})
        text.RemoveAllNoCase(static_cast<int32_t>(std::strlen(marker)), marker);
    // This comes last to tidy the gaps the removals leave. It works in the buffer itself, so the
    // length it returns must be stored in the string.
    text.length = NormalizeWhitespace(text.data);
}
