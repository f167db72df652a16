// The built-in set of personal names: common given names and family names,
// English and Norwegian, blanked out of texts whose language is identified.
#pragma once

#include "foundation/text/word_set.h"

// Filled at construction from the name list compiled into the program
// (foundation/data/proper_names.txt), 1200 buckets. Names are held in small
// letters, the Latin-1 letters of UTF-8 names (Æ, Ø, Å …) folded too, so a
// text folded with Utf8LatinLowerN finds them.
class CProperNameSet : public CWordSet {
public:
    CProperNameSet();
};
