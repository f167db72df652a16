// Re-wrapping of long text lines.
#include "message/rewrap_text.h"

#include <string>
#include <string_view>

namespace {

// Cuts text at CR and LF and rebuilds it in a separate string, passing lines that fit straight
// through and handing longer ones to WrapLine. WrapLine takes a line as pieces, each some
// separators followed by a word, and this predicate decides where the pieces divide. The caller's
// text is replaced only at the end, because the views used until then point into it.
bool IsWrapSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>';
}

// Appends one line longer than width, cut into pieces that start with the
// separators before them.
void WrapLine(std::string& out, std::string_view line, size_t width)
{
    size_t used = 0;  // characters on the current output line
    size_t i = 0;
    while (i < line.size()) {
        // With width 10, "aaaa bbbb cccc" splits into "aaaa", " bbbb" and " cccc"; the first two
        // make 9 characters, the third would make 14 and so opens a new line without its blank.
        size_t end = i;
        while (end < line.size() && IsWrapSeparator(line[end]))
            ++end;
        while (end < line.size() && !IsWrapSeparator(line[end]))
            ++end;
        std::string_view piece = line.substr(i, end - i);
        i = end;
        if (used + piece.size() <= width) {
            out.append(piece);
            used += piece.size();
            continue;
        }
        if (used > 0) {
            out.append("\r\n");
            used = 0;
        }
        size_t skip = 0;
        // '>' stops the skipping, so quote marks survive at the start of the new line.
        while (skip < piece.size() && IsWrapSeparator(piece[skip]) && piece[skip] != '>')
            ++skip;
        piece.remove_prefix(skip);
        while (piece.size() > width - used) {
            out.append(piece.substr(0, width - used));
            out.append("\r\n");
            piece.remove_prefix(width - used);
            used = 0;
        }
        out.append(piece);
        used += piece.size();
    }
}

}  // namespace

int RewrapText(CStr& text, int32_t width)
{
    if (!text.data || width <= 0)
        return 1;
    const std::string_view all(text.data, static_cast<size_t>(text.length));
    std::string out;
    out.reserve(all.size() + all.size() / 8 + 2);
    int unsplit = 1;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view line = all.substr(start, end - start);
        // For CR LF the next round starts at the LF and finds an empty line, which is dropped, so
        // the pair counts as one break.
        start = end + 1;
        if (line.empty())
            continue;
        if (line.size() <= static_cast<size_t>(width)) {
            out.append(line);
        } else {
            unsplit = 0;
            WrapLine(out, line, static_cast<size_t>(width));
        }
        out.append("\r\n");
    }
    text.Set(static_cast<int32_t>(out.size()), out.data());
    return unsplit;
}
