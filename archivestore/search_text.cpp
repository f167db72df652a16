// Search words, FTS5 quoting and party tokens.
#include "archivestore/search_text.h"

#include "archivestore/store_key.h"
#include "foundation/text/ascii_case.h"
#include "message/email_address.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace {

// Whether the tokenizer finds a token in word: an ASCII letter or digit,
// or any byte of a multi-byte character.
bool HasTokenCharacter(std::string_view word)
{
    return std::any_of(word.begin(), word.end(), [](char c) {
        // std::isalnum is undefined for negative values, which a plain char of a multi-byte
        // character may have.
        auto b = static_cast<unsigned char>(c);
        return b >= 0x80 || std::isalnum(b);
    });
}

std::string HashToken(char prefix, std::string_view text)
{
    // Lower-casing makes spellings that differ only in ASCII case share a token. The prefix letter
    // keeps an address and a domain apart, and letters and digits alone need no FTS5 quoting.
    return prefix + StoreKeyHex(StoreKeyOf(AsciiLowerCopy(text))).substr(0, 20);
}

void AddSearchWord(std::string_view word, bool quoted, SearchWords& words)
{
    // A star inside quotes is ordinary text, and a lone star is not a prefix but goes to the
    // marks. The word foo* becomes "foo" followed by a star outside the quotes, where FTS5 reads
    // it as the prefix operator.
    bool prefix = !quoted && word.size() > 1 && word.back() == '*';
    if (prefix)
        word.remove_suffix(1);
    // An empty quoted group ends here and asks for nothing.
    if (word.empty())
        return;
    // A phrase in which the tokenizer finds no token could not be looked up in the index, so the
    // word is set aside as a mark.
    if (!HasTokenCharacter(word)) {
        words.marks.emplace_back(word);
        return;
    }
    words.phrases.push_back(QuoteFts(word) + (prefix ? " *" : ""));
}

}  // namespace

SearchWords ReadSearchWords(std::string_view text, bool commas)
{
    SearchWords words;
    size_t i = 0;
    // Blanks and control bytes (a NUL would end the expression) separate words.
    auto separator = [&](char c) { return static_cast<unsigned char>(c) <= ' ' || (commas && c == ','); };
    while (i < text.size()) {
        if (separator(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '"') {
            // A group that is never closed runs to the next control byte or the end of text.
            // Commas and blanks inside it stay part of the phrase.
            size_t end = i + 1;
            while (end < text.size() && text[end] != '"' && static_cast<unsigned char>(text[end]) >= ' ')
                ++end;
            AddSearchWord(text.substr(i + 1, end - i - 1), true, words);
            // Skips the closing quote or control byte; after an unclosed group this is past the
            // end, which the loop condition allows for.
            i = end + 1;
            continue;
        }
        size_t end = i;
        // A quote ends a bare word even without a blank, so ab"c d" gives the two phrases "ab" and
        // "c d".
        while (end < text.size() && !separator(text[end]) && text[end] != '"')
            ++end;
        AddSearchWord(text.substr(i, end - i), false, words);
        i = end;
    }
    return words;
}

std::string QuoteFts(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string ColumnMatch(const std::string& columns, const std::vector<std::string>& phrases)
{
    if (phrases.empty())
        return "";
    // The phrases are inserted as they are and must already be quoted by QuoteFts. The brackets
    // make the column filter cover all of them, not just the first.
    std::string out = "{" + columns + "} : (";
    for (size_t i = 0; i < phrases.size(); ++i)
        out += (i ? " AND " : "") + phrases[i];
    return out + ")";
}

std::string AddressToken(std::string_view address)
{
    return HashToken('p', address);
}

std::string DomainToken(std::string_view domain)
{
    return HashToken('d', domain);
}

std::string PartyText(const std::vector<std::string>& addresses)
{
    // The set drops repeats: two addresses at one domain give three tokens, the shared domain
    // token first because 'd' sorts before 'p'.
    std::set<std::string> tokens;
    for (const std::string& address : addresses) {
        if (address.empty())
            continue;
        tokens.insert(AddressToken(address));
        const std::string_view domain = AddressDomainText(address);
        if (!domain.empty())
            tokens.insert(DomainToken(domain));
    }
    std::string out;
    for (const std::string& token : tokens)
        out += (out.empty() ? "" : " ") + token;
    return out;
}

std::string RestrictMatch(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items) {
        // The first item opens the bracket and later ones are joined by OR, so no items leave out
        // empty and no bracket is opened.
        out += out.empty() ? "{party} : (" : " OR ";
        out += item[0] == '@' ? DomainToken(std::string_view(item).substr(1)) : AddressToken(item);
    }
    return out.empty() ? out : out + ")";
}
