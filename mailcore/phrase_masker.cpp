// Masking of disallowed phrases.
#include "mailcore/phrase_masker.h"

#include "foundation/rules/regexp.h"
#include "mailcore/phrase_list.h"

#include <algorithm>
#include <cstring>

std::string PhraseMaskPattern(std::string_view phrase)
{
    // The outer '*' only let the phrase match anywhere; kept, they would become ".*" and mask the
    // text around the phrase as well.
    while (!phrase.empty() && phrase.front() == '*')
        phrase.remove_prefix(1);
    while (!phrase.empty() && phrase.back() == '*')
        phrase.remove_suffix(1);
    std::string pattern;
    // For example, "*a.b?c*" becomes "a\.b.c".
    for (const char c : phrase) {
        if (c == '*') {
            pattern += ".*";
        } else if (c == '?') {
            pattern += '.';
        } else {
            if (std::strchr(".[]()+^$|\\", c))
                pattern += '\\';
            pattern += c;
        }
    }
    return pattern;
}

int32_t CPhraseMasker::Mark(std::string& text, int32_t begin, int32_t end)
{
    // Clamped so that neither the search nor the fill runs past the text.
    end = std::min(end, static_cast<int32_t>(text.size()));
    int32_t last = -1;
    // Each pass masks at least one match; the bound only guards against a
    // phrase the list finds but its expression never matches.
    for (int32_t pass = 0; begin < end && pass <= phrases_.Count(); ++pass) {
        const int32_t index = phrases_.Find(text.data() + begin, end - begin);
        if (index < 0)
            break;
        // Noted before compiling, so the caller learns of the phrase even if nothing gets masked.
        last = index;
        CRegExp expression;
        expression.caseSensitive = 0;
        if (!expression.Compile(PhraseMaskPattern(phrases_.Phrase(index)).c_str()))
            break;
        const char* window = text.data() + begin;
        const int32_t length = end - begin;
        bool noted = false;
        for (int32_t at = 0; at < length;) {
            const int32_t found = expression.Exec(window, at, length);
            if (found < 0)
                break;
            const int32_t matched = static_cast<int32_t>(expression.groupEnd[0] - expression.groupStart[0]);
            // An empty match would leave the position where it is and the loop would never end.
            if (matched <= 0)
                break;
            spans_.push_back({begin + found, matched});
            // Overwriting byte for byte keeps the length, so offsets noted in earlier passes stay
            // valid for Apply.
            std::fill_n(text.begin() + begin + found, matched, '_');
            noted = true;
            at = found + matched;
        }
        // With nothing masked the text is unchanged, and the next pass would find the same phrase
        // again.
        if (!noted)
            break;
    }
    return last;
}

std::string CPhraseMasker::Apply(std::string_view original, std::string_view hide) const
{
    // Works on a sorted copy, because spans are noted phrase by phrase and not in text order. The
    // original must be the text as it was before Mark, with the same offsets. With "abcdefgh",
    // hide "#" and spans (2,3) and (4,3), the first writes "ab#" and moves the cursor to 5, the
    // second only moves it to 7, and the result is "ab#h".
    std::vector<Span> spans = spans_;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
    std::string out;
    out.reserve(original.size());
    size_t cursor = 0;
    for (const Span& span : spans) {
        const size_t start = std::max(static_cast<size_t>(span.offset), cursor);
        const size_t stop = std::min(static_cast<size_t>(span.offset + span.length), original.size());
        // Skips a span wholly inside one already hidden, or beyond the end of original.
        if (stop <= start)
            continue;
        out.append(original.substr(cursor, start - cursor));
        // A span that continues one already masked adds no second hide text.
        if (static_cast<size_t>(span.offset) >= cursor)
            out.append(hide);
        cursor = stop;
    }
    if (cursor < original.size())
        out.append(original.substr(cursor));
    return out;
}
