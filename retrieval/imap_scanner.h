// The token scanner of IMAP server data: reads atoms, quoted strings,
// parenthesized lists (nested, with quoted strings and literals inside),
// bracketed sections and literals ("{n}" CR LF and n bytes) out of the
// received text, one token at a time, and whole lines of tokens. Every
// length is bounded; a construct that is cut off or malformed is reported,
// never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

enum IMAPTokenResult : int {
    kIMAPTokenTextEnd = 0,    // nothing but line ends and blanks remained
    kIMAPTokenMore = 1,       // a token, and more follow on its line
    kIMAPTokenLineEnd = 2,    // a token, and its line (or the text) ends after it
    kIMAPTokenBroken = -2,    // cut off or malformed: the cursor stays before it
};

class CIMAPScanner {
public:
    // The largest literal a scanned line may carry; a larger count is malformed.
    static constexpr int64_t kMaxLiteralBytes = int64_t{16} << 20;
    // Tokens of one line that ReadLine keeps; the rest are read and dropped.
    static constexpr size_t kMaxLineTokens = 64;

    explicit CIMAPScanner(std::string_view text, size_t cursor = 0) : text(text), cursor(cursor) {}

    // Skips line ends, then blanks, and reads the next token (its bytes,
    // delimiters included) into token. Blanks after it are skipped too.
    IMAPTokenResult NextToken(std::string_view& token);
    // Reads tokens until the answer is no longer kIMAPTokenMore; that answer.
    IMAPTokenResult SkipLine();
    // The next token as a value: a literal's bytes, or the token itself
    // with one pair of enclosing parentheses removed when stripParentheses.
    IMAPTokenResult ReadValue(std::string_view& value, bool stripParentheses);
    // The tokens of the next complete line (one ended by LF), its line end
    // consumed. 1 for a line; 0 when no token is left and -2 when the line
    // is cut off or malformed, the cursor staying at its start for both. An
    // empty line gives 1 with no tokens.
    int ReadLine(std::vector<std::string_view>& tokens);

    size_t Cursor() const { return cursor; }
    void SetCursor(size_t position) { cursor = position; }
    bool AtEnd() const { return cursor >= text.size(); }

    // The bytes of a literal token ("{n}" CR LF bytes); other tokens as they are.
    static std::string_view LiteralContent(std::string_view token);
    // A token as a text: a literal's bytes, a quoted string unquoted, an
    // atom as it is.
    static std::string TokenText(std::string_view token);

private:
    // Moves over the construct at position; false when it is cut off or
    // malformed.
    bool SkipQuoted(size_t& position) const;
    bool SkipLiteral(size_t& position) const;

    std::string_view text;
    size_t cursor;
};
