// The English dictionary of the spam blocker: common words of four and five
// letters with a supplement of names and abbreviations mail often holds, by
// which ordinary text is told from made-up words.
#pragma once

#include "foundation/text/word_set.h"

class CEnglishDictionary : public CWordSet {
public:
    // Filled from the list compiled into the program
    // (spam/data/english_words.txt, made by scripts/make-english-words).
    CEnglishDictionary();

    // Add the built-in technical acronyms ("voip", "imap" ...) and brand
    // names ("lego", "rolex" ...) to the set.
    void AddAcronyms();
    void AddBrands();
};
