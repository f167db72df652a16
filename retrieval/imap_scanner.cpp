/*
 * Cuts server text into tokens that are views into the text itself, so they are valid only while
 * its bytes stay in place. NextToken does the cutting and steps over quoted strings and literals
 * with SkipQuoted and SkipLiteral; SkipLine, ReadValue and ReadLine are built on it. The cursor is
 * the only state that changes, and a broken token leaves it where the call found it.
 */
#include "retrieval/imap_scanner.h"

#include "retrieval/imap_quote.h"

#include <string>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// Expects position on the opening quote and writes it only on success, leaving it just past the
// closing quote.
bool CIMAPScanner::SkipQuoted(size_t& position) const
{
    size_t i = position + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (IsLineEnd(c))
            return false;
        // A backslash takes the next byte with it, so an escaped quote does not end the string.
        if (c == '\\') {
            if (i + 1 >= text.size() || IsLineEnd(text[i + 1]))
                return false;
            i += 2;
            continue;
        }
        if (c == '"') {
            position = i + 1;
            return true;
        }
        ++i;
    }
    return false;
}

// Expects position on the opening brace. For "{3}" CR LF "abc" at 0, the data starts at 5 and
// position ends at 8.
bool CIMAPScanner::SkipLiteral(size_t& position) const
{
    size_t i = position + 1;
    int64_t count = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        count = count * 10 + (text[i] - '0');
        // Checked at each digit, so count is within the limit before it is multiplied again and
        // cannot overflow. The digit limit also stops long runs of leading zeros.
        if (++digits > 10 || count > kMaxLiteralBytes)
            return false;
        ++i;
    }
    if (digits == 0 || i >= text.size() || text[i] != '}')
        return false;
    ++i;
    if (i < text.size() && text[i] == '\r')
        ++i;
    if (i >= text.size() || text[i] != '\n')
        return false;
    ++i;
    // Compares with the bytes that remain; i is at most the size here, so the subtraction cannot
    // wrap.
    if (text.size() - i < static_cast<size_t>(count))
        return false;
    position = i + static_cast<size_t>(count);
    return true;
}

IMAPTokenResult CIMAPScanner::NextToken(std::string_view& token)
{
    token = {};
    size_t i = cursor;
    while (i < text.size() && IsLineEnd(text[i]))
        ++i;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i >= text.size()) {
        cursor = i;
        return kIMAPTokenTextEnd;
    }
    const size_t start = i;
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Blanks and line ends split tokens only outside parentheses, which keeps a nested list in
        // one token.
        if (depth == 0 && (IsBlank(c) || IsLineEnd(c)))
            break;
        if (c == '"') {
            if (!SkipQuoted(i))
                return kIMAPTokenBroken;
        } else if (c == '{') {
            if (!SkipLiteral(i))
                return kIMAPTokenBroken;
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            if (depth == 0)
                return kIMAPTokenBroken;
            --depth;
            ++i;
        } else if (c == '[') {
            // Runs to the first closing bracket, blanks included, so "[UNSEEN 12]" stays one
            // token.
            size_t close = i + 1;
            while (close < text.size() && text[close] != ']' && !IsLineEnd(text[close]))
                ++close;
            if (close >= text.size() || text[close] != ']')
                return kIMAPTokenBroken;
            i = close + 1;
        } else if (IsLineEnd(c)) {
            return kIMAPTokenBroken;  // a list left open at its line's end
        } else {
            ++i;
        }
    }
    if (depth > 0)
        return kIMAPTokenBroken;
    token = text.substr(start, i - start);
    // Trailing blanks go before the answer is chosen; otherwise the last token of a line ending in
    // blanks would report that more follow.
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    cursor = i;
    return i >= text.size() || IsLineEnd(text[i]) ? kIMAPTokenLineEnd : kIMAPTokenMore;
}

// Stops in front of the line end, which the following NextToken skips.
IMAPTokenResult CIMAPScanner::SkipLine()
{
    std::string_view token;
    IMAPTokenResult result;
    do
        result = NextToken(token);
    while (result == kIMAPTokenMore);
    return result;
}

IMAPTokenResult CIMAPScanner::ReadValue(std::string_view& value, bool stripParentheses)
{
    const IMAPTokenResult result = NextToken(value);
    // Relies on the enum's order: text end (0) and broken (-2) both lie below kIMAPTokenMore.
    if (result < kIMAPTokenMore)
        return result;
    // The token can be empty when blanks stand directly before a line end, hence the check ahead
    // of front().
    if (!value.empty() && value.front() == '{')
        value = LiteralContent(value);
    else if (stripParentheses && value.size() >= 2 && value.front() == '(' && value.back() == ')')
        value = value.substr(1, value.size() - 2);
    return result;
}

int CIMAPScanner::ReadLine(std::vector<std::string_view>& tokens)
{
    tokens.clear();
    const size_t start = cursor;
    // An empty line: only its line end.
    size_t i = cursor;
    // Handled apart because NextToken skips line ends and would return tokens of the following
    // line.
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i < text.size() && text[i] == '\n') {
        cursor = i + 1;
        return 1;
    }
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
        cursor = i + 2;
        return 1;
    }
    for (;;) {
        std::string_view token;
        const IMAPTokenResult result = NextToken(token);
        if (result == kIMAPTokenTextEnd && tokens.empty()) {
            cursor = start;  // blanks without a line feed: the rest may come later
            return 0;
        }
        if (result == kIMAPTokenBroken || result == kIMAPTokenTextEnd) {
            cursor = start;
            tokens.clear();
            return kIMAPTokenBroken;
        }
        // Tokens beyond the limit are still scanned, so the cursor reaches the real end of the
        // line.
        if (tokens.size() < kMaxLineTokens)
            tokens.push_back(token);
        if (result == kIMAPTokenLineEnd)
            break;
    }
    // Complete only with its line feed received.
    size_t end = cursor;
    // NextToken reports a line end at the end of the text too, so a line cut off at "* 3 EXI" is
    // caught only here.
    if (end < text.size() && text[end] == '\r')
        ++end;
    if (end >= text.size() || text[end] != '\n') {
        cursor = start;
        tokens.clear();
        return kIMAPTokenBroken;
    }
    cursor = end + 1;
    return 1;
}

std::string_view CIMAPScanner::LiteralContent(std::string_view token)
{
    if (token.empty() || token.front() != '{')
        return token;
    // The first line feed closes the "{n}" part; later ones belong to the data.
    const size_t feed = token.find('\n');
    return feed == std::string_view::npos ? std::string_view() : token.substr(feed + 1);
}

std::string CIMAPScanner::TokenText(std::string_view token)
{
    if (!token.empty() && token.front() == '{')
        return std::string(LiteralContent(token));
    return UnquoteString(token);
}
