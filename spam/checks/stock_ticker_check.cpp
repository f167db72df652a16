/*
 * Spots stock promotion by scanning a text for a ticker-like run of capitals, then searching the
 * whole text for stock terms. CheckStockTicker drives it: FindTickerSymbol walks the runs, drops
 * dictionary words and asks HasStockVocabulary about the first run left. Only a symbol that passes
 * both tests reaches the context's word table.
 */
#include "spam/checks/stock_ticker_check.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/text/word_set.h"
#include "message/word_table.h"
#include "spam/checks/text_char_sets.h"
#include "spam/spam_context.h"

#include <cstring>

namespace {

// One term of stock vocabulary: found as a whole word, or with anywhere as
// a substring; with also, that second substring must be there too. Case is
// ignored.
struct StockTerm {
    const char* text;
    bool anywhere;
    const char* also;
};

// A whole-word term such as "Symbol" passes over "symbolic", while a substring term such as
// "equity" also matches inside "inequity".
constexpr StockTerm kStockTerms[] = {
    {"Symbol", false, nullptr},         {"Symm:", false, nullptr},          {"Symb0l", false, nullptr},
    {"Prev. close", false, nullptr},    {"Sy-m-b", true, nullptr},          {"st0ck", true, nullptr},
    {"stock market", true, nullptr},    {"low-risk", true, nullptr},        {"sell order", false, nullptr},
    {"smallcap", false, nullptr},       {"small cap", false, nullptr},      {"microcap", false, nullptr},
    {"micro-cap", false, nullptr},      {"micro cap", false, nullptr},      {"wall street", false, nullptr},
    {"wallstreet", false, nullptr},     {"equity", true, nullptr},          {"explode", true, "watch"},
    {"grow", true, "invest"},           {"exciting stock", true, nullptr},  {"Current Price", true, nullptr},
    {"strong buy", false, nullptr},     {"Investor", false, nullptr},       {"Investing", false, nullptr},
    {"traders", false, nullptr},        {"explosive growth", false, nullptr}, {"trading", false, nullptr},
};

bool IsStockDelimiter(char c)
{
    // As '<' does not delimit, "trading" in "trading</td>" is no whole word.
    return kSpamSeparators.Has(c) && c != '<' && c != '>' && c != '&' && c != '_';
}

bool HasStockWord(const char* text, const char* word)
{
    const size_t length = std::strlen(word);
    // Restarting one byte on keeps a hit inside a longer word from hiding a later whole one:
    // "nontrading trading" matches at its second word.
    for (const char* at = StrFindNoCaseSz(text, word); at; at = StrFindNoCaseSz(at + 1, word)) {
        const bool before = at == text || IsStockDelimiter(at[-1]);
        const bool after = at[length] == 0 || IsStockDelimiter(at[length]);
        if (before && after)
            return true;
    }
    return false;
}

bool HasStockVocabulary(const char* text)
{
    for (const StockTerm& term : kStockTerms) {
        const bool found = term.anywhere ? StrFindNoCaseSz(text, term.text) != nullptr : HasStockWord(text, term.text);
        if (found && (!term.also || StrFindNoCaseSz(text, term.also)))
            return true;
    }
    return false;
}

bool IsTickerDictionaryWord(const CWordSet& dictionary, std::string word)
{
    for (char& c : word)
        c = AsciiToLower(c);
    return dictionary.Contains(word.c_str());
}

bool IsTickerCapital(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool IsTickerBefore(char c)
{
    // A colon is not accepted here, so "Symbol: ABCD" yields ABCD but "Symbol:ABCD" does not.
    return c == '(' || c == '{' || c == ' ';
}

bool IsTickerAfter(char c)
{
    return c == 0 || std::strchr(")}!:. ", c) != nullptr;
}

}  // namespace

std::string FindTickerSymbol(const char* text, const CWordSet& dictionary)
{
    if (!text)
        return {};
    for (const char* at = text; *at;) {
        if (!IsTickerCapital(*at)) {
            ++at;
            continue;
        }
        const char* end = at;
        while (IsTickerCapital(*end))
            ++end;
        const size_t length = static_cast<size_t>(end - at);
        const bool alone = (at == text || IsTickerBefore(at[-1])) && IsTickerAfter(*end);
        if (alone && (length == 4 || length == 5)) {
            const std::string candidate(at, length);
            // With "bank" in the dictionary, "BANKS" is dropped even if the plural itself is not
            // listed; a four-letter run is only looked up whole.
            const bool plural = length > 4 && candidate.back() == 'S' &&
                                IsTickerDictionaryWord(dictionary, candidate.substr(0, length - 1));
            // The first unknown run settles the answer: the vocabulary is judged on the whole
            // text, so a later run could not change a missing one.
            if (!plural && !IsTickerDictionaryWord(dictionary, candidate))
                return HasStockVocabulary(text) ? candidate : std::string();
        }
        // Going on after the whole run keeps six capitals from yielding a symbol out of their last
        // five.
        at = end;
    }
    return {};
}

void CheckStockTicker(const char* text, const CWordSet& dictionary, CSpamContext& context)
{
    const std::string symbol = FindTickerSymbol(text, dictionary);
    if (symbol.empty())
        return;
    context.GetWords().Increment("xtwgxticker", 1);
    context.GetWords().Increment(("_sym_" + symbol).c_str(), 1);
}
