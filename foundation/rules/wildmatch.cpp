// Wildcard matchers.
//
// One matcher serves both pattern forms: it walks pattern and text together and
// remembers only the last '*' seen; on a mismatch it lets that '*' swallow one
// more text character and resumes just after it. Every other token matches
// exactly one character, which makes the single back-tracking point enough for
// a correct answer in O(pattern x text) steps.
#include "foundation/rules/wildmatch.h"

#include "foundation/text/ascii_case.h"

#include <array>
#include <string_view>

namespace {

constexpr std::string_view kAllSeparator = " + ";

// ASCII lower case of every byte, for the case-insensitive compares.
constexpr std::array<char, 256> MakeLowerTable()
{
    std::array<char, 256> table{};
    for (int i = 0; i < 256; i++)
        table[i] = AsciiToLower(static_cast<char>(i));
    return table;
}

constexpr std::array<char, 256> kLower = MakeLowerTable();

class Matcher {
public:
    // escapes: the '?' form, where "**" and "*?" stand for a literal '*' or '?'.
    Matcher(bool caseSensitive, bool escapes) : caseSensitive_(caseSensitive), escapes_(escapes) {}

    bool Match(std::string_view pattern, std::string_view text) const
    {
        // The tokens before the first star match the start of the text, one each.
        size_t p = 0;
        size_t t = 0;
        while (p < pattern.size() && !IsStar(pattern, p)) {
            if (t == text.size() || !MatchesOne(pattern, p, text[t]))
                return false;
            p += TokenWidth(pattern, p);
            t++;
        }
        if (p == pattern.size())
            return t == text.size();
        // The tokens after the last star can only match the end of the text:
        // checking them there first settles most address patterns at once.
        size_t afterLastStar = pattern.rfind('*') + 1;
        size_t tailTokens = pattern.size() - afterLastStar;
        if (escapes_) {
            for (size_t q = p; q < pattern.size(); q += TokenWidth(pattern, q)) {
                if (IsStar(pattern, q)) {
                    afterLastStar = q + 1;
                    tailTokens = 0;
                } else {
                    tailTokens++;
                }
            }
        }
        if (tailTokens > text.size() - t)
            return false;
        size_t tailStart = text.size() - tailTokens;
        return MatchesEach(pattern.substr(afterLastStar), text.substr(tailStart)) &&
               MatchWithStars(pattern.substr(p, afterLastStar - p), text.substr(t, tailStart - t));
    }

private:
    // A pattern without stars against a text with one character per token.
    bool MatchesEach(std::string_view pattern, std::string_view text) const
    {
        for (size_t p = 0, t = 0; p < pattern.size(); p += TokenWidth(pattern, p), t++) {
            if (!MatchesOne(pattern, p, text[t]))
                return false;
        }
        return true;
    }

    bool MatchWithStars(std::string_view pattern, std::string_view text) const
    {
        size_t p = 0;
        size_t t = 0;
        size_t resumePattern = 0;
        size_t resumeText = 0;
        bool haveStar = false;
        while (t < text.size()) {
            if (IsStar(pattern, p)) {
                haveStar = true;
                resumePattern = ++p;
                resumeText = t;
                continue;
            }
            if (p < pattern.size() && MatchesOne(pattern, p, text[t])) {
                p += TokenWidth(pattern, p);
                t++;
                continue;
            }
            if (!haveStar)
                return false;
            p = resumePattern;
            t = ++resumeText;
        }
        while (IsStar(pattern, p))
            p++;
        return p == pattern.size();
    }

    bool IsEscape(std::string_view pattern, size_t p) const
    {
        return escapes_ && pattern[p] == '*' && p + 1 < pattern.size() &&
               (pattern[p + 1] == '*' || pattern[p + 1] == '?');
    }

    bool IsStar(std::string_view pattern, size_t p) const
    {
        return p < pattern.size() && pattern[p] == '*' && !IsEscape(pattern, p);
    }

    size_t TokenWidth(std::string_view pattern, size_t p) const { return IsEscape(pattern, p) ? 2 : 1; }

    // Whether the token at p (not a star) matches one text character.
    bool MatchesOne(std::string_view pattern, size_t p, char c) const
    {
        char want = pattern[p];
        if (IsEscape(pattern, p))
            want = pattern[p + 1];
        else if (want == '?')
            return true;
        return want == c ||
               (!caseSensitive_ && kLower[static_cast<unsigned char>(want)] == kLower[static_cast<unsigned char>(c)]);
    }

    bool caseSensitive_;
    bool escapes_;
};

bool MatchOne(std::string_view pattern, std::string_view text, int caseSensitive)
{
    bool escapes = pattern.find('?') != std::string_view::npos;
    return Matcher(caseSensitive != 0, escapes).Match(pattern, text);
}

bool MatchAll(std::string_view pattern, std::string_view text, int caseSensitive)
{
    if (pattern.find(kAllSeparator) == std::string_view::npos)
        return MatchOne(pattern, text, caseSensitive);
    bool anyPart = false;
    while (!pattern.empty()) {
        size_t cut = pattern.find(kAllSeparator);
        std::string_view part = pattern.substr(0, cut);
        if (!part.empty()) {
            if (!MatchOne(part, text, caseSensitive))
                return false;
            anyPart = true;
        }
        if (cut == std::string_view::npos)
            break;
        pattern.remove_prefix(cut + kAllSeparator.size());
    }
    // A pattern made of separators alone has nothing to require: it matches nothing.
    return anyPart;
}

}  // namespace

int WildMatch(const char* pattern, const char* text, int caseSensitive)
{
    if (!pattern || !text)
        return 0;
    return MatchOne(pattern, text, caseSensitive) ? 1 : 0;
}

int WildMatchQ(const char* pattern, const char* text, int caseSensitive)
{
    if (!pattern || !text)
        return 0;
    return Matcher(caseSensitive != 0, true).Match(pattern, text) ? 1 : 0;
}

int WildMatchAll(const char* pattern, const char* text, int caseSensitive)
{
    if (!pattern || !text)
        return 0;
    return MatchAll(pattern, text, caseSensitive) ? 1 : 0;
}

int WildMatchAllN(const char* pattern, const char* text, int32_t textLength, int caseSensitive)
{
    if (!pattern || !text || textLength < 0)
        return 0;
    return MatchAll(pattern, std::string_view(text, textLength), caseSensitive) ? 1 : 0;
}

int WildMatchAny(const char* patterns, const char* text, const char* separators, int caseSensitive)
{
    if (!patterns || !text)
        return 0;
    std::string_view rest(patterns);
    std::string_view subject(text);
    for (;;) {
        size_t cut = separators ? rest.find_first_of(separators) : std::string_view::npos;
        std::string_view part = rest.substr(0, cut);
        if (part.empty() ? subject.empty() : MatchAll(part, subject, caseSensitive))
            return 1;
        if (cut == std::string_view::npos)
            return 0;
        rest.remove_prefix(cut + 1);
    }
}
