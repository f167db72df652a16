// Sets of words looked up without regard to case, the built-in sets of
// common English words (function words, common verbs and the ordinal day
// numbers "1ST" to "31ST") and of e-mail stop words, and the blanking of
// known words in a text.
#pragma once

#include "foundation/containers/hash_table.h"

#include <span>

// Words are held lower-cased, each as a named item without data. Adding does
// not look for duplicates: a word added twice is held twice.
class CWordSet : public CHashTable {
public:
    explicit CWordSet(uint32_t bucketCount) : CHashTable(bucketCount) {}
    // Holding words, added in order.
    CWordSet(uint32_t bucketCount, std::span<const char* const> words);

    using CHashTable::Add;
    // Adds a copy of the word; nothing for a null word.
    CNamedItem* Add(const char* word);
    // Adds the day names (eight, Sunday again last), the abbreviated and the
    // full month names of each date language, Norwegian, English and German.
    void AddDateNames();
    bool Contains(const char* word) const { return Find(word) != nullptr; }
};

// Filled with the 161 common words at construction.
class CCommonWordSet : public CWordSet {
public:
    explicit CCommonWordSet(uint32_t bucketCount);
};

// Stop words of e-mail text, 512 buckets: the common words, then words of
// greetings and headers ("REGARDS", "SUBJECT", "MAILTO" ...), then the day
// names and the abbreviated and full month names in Norwegian, English and
// German.
class CEmailStopWordSet : public CCommonWordSet {
public:
    CEmailStopWordSet();
};

// Walks text word by word and overwrites with blanks every word found in
// first or in second (either may be null), so that the text keeps its length
// and the other words their places. A word is a run of ASCII letters and
// digits and of bytes from 0x80 up, so that the letters of UTF-8 and Latin-1
// text belong to the word they stand in; a word that only contains a known
// word is not touched.
void BlankKnownWords(char* text, int32_t length, const CWordSet* first, const CWordSet* second);
