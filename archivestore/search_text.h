// Search text as the full-text index reads it: the user's words become
// quoted FTS5 strings (a quoted group one phrase, a trailing '*' a prefix),
// so no typed operator, column filter or bracket is ever read as syntax;
// and the tokens that stand for addresses and domains in the "party"
// column, so that a restriction to addresses joins the text query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct SearchWords {
    // Quoted FTS5 phrases, each to be required; empty when none.
    std::vector<std::string> phrases;
    // Words without a letter or digit, which the tokenizer cannot see;
    // matched as substrings where a column allows it.
    std::vector<std::string> marks;
};

// Splits text at blanks and control bytes outside double quotes (and, with
// commas, at commas outside them too) into the phrases and marks above; a
// control byte also ends a quoted group.
SearchWords ReadSearchWords(std::string_view text, bool commas = false);

// "{columns} : (p1 AND p2 ...)" for the phrases, "" when there are none.
std::string ColumnMatch(const std::string& columns, const std::vector<std::string>& phrases);

// A quoted FTS5 string of text (inner '"' doubled).
std::string QuoteFts(std::string_view text);

// The party token of an address ("p" + 20 hex digits of SHA-256 of its
// lower-case form) and of a domain ("d" + the same of the domain).
std::string AddressToken(std::string_view address);
std::string DomainToken(std::string_view domain);

// The party column of a message: a token per distinct address and per
// distinct domain among addresses, blank-separated.
std::string PartyText(const std::vector<std::string>& addresses);

// The match of a restriction: "{party} : (t1 OR t2 ...)" where an item
// "@domain" gives its domain token and any other item its address token.
std::string RestrictMatch(const std::vector<std::string>& items);
