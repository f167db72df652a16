// Sets of words looked up without regard to case, and the built-in set of
// common English words (function words, common verbs and the ordinal day
// numbers "1ST" to "31ST") that serves as a stop-word list.
#pragma once

#include "foundation/hash_table.h"

// Words are held lower-cased, each as a named item without data. Adding does
// not look for duplicates: a word added twice is held twice.
class CWordSet : public CHashTable {
public:
    explicit CWordSet(uint32_t bucketCount) : CHashTable(bucketCount) {}

    using CHashTable::Add;
    // Adds a copy of the word; nothing for a null word.
    CNamedItem* Add(const char* word);
    bool Contains(const char* word) const { return Find(word) != nullptr; }
};

// Filled with the 161 common words at construction.
class CCommonWordSet : public CWordSet {
public:
    explicit CCommonWordSet(uint32_t bucketCount);
};
