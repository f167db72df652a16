/*
 * Adds and removes the quotation marks and escapes of IMAP strings; folder names are converted to
 * modified UTF-7 before they are quoted.
 */
#include "retrieval/imap_quote.h"

#include "retrieval/imap_mutf7.h"

std::string QuoteString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool CanQuote(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string UnquoteString(std::string_view text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::string(text);
    std::string out;
    out.reserve(text.size() - 2);
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        // The bound keeps the closing mark from being taken as escaped: "a\" gives a\.
        if (c == '\\' && i + 2 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
            c = text[++i];
        out += c;
    }
    return out;
}

std::string EncodeFolderName(std::string_view name) { return QuoteString(EncodeModifiedUTF7(name)); }
