// The spam blocker's check for stock-promotion spam: a ticker symbol (four
// or five capitals standing alone) in a text that talks about stocks.
#pragma once

#include <string>

class CSpamContext;
class CWordSet;

// The symbol of text, or empty: the first run of four or five capitals that
// stands alone (after the start or one of "({ ", before the end or one of
// ")}!:. ") and is no dictionary word (nor, past four letters, the plural
// of one), provided the text holds stock vocabulary ("strong buy",
// "Symbol", "stock market" ...); when it does not, there is none.
std::string FindTickerSymbol(const char* text, const CWordSet& dictionary);

// With a symbol, counts "xtwgxticker" and "_sym_" + the symbol once each in
// the message word table.
void CheckStockTicker(const char* text, const CWordSet& dictionary, CSpamContext& context);
