// A case-insensitive list of phrases looked for anywhere in a text, as a
// wildcard sub-list matches them, with the plain phrases found in one pass
// over the text and the wildcard phrases tried after them.
#pragma once

#include "foundation/text/pattern_automaton.h"
#include "foundation/rules/wild_list.h"

#include <cstdint>
#include <memory>
#include <vector>

class CSZList;

class CPhraseList {
public:
    // The non-empty items of phrases (the list is emptied); null when none
    // is left.
    static std::unique_ptr<CPhraseList> Take(CSZList& phrases);

    // Index of a phrase found in text, kMailcoreNotFound for none: the plain phrase whose
    // first occurrence ends first, else the first wildcard phrase that
    // matches.
    int32_t Find(const char* text, int32_t length) const;
    // The phrase at index as stored (lower case; a wildcard phrase wrapped
    // in '*'), null out of range.
    const char* Phrase(int32_t index) const;
    int32_t Count() const { return phrases_.count; }
    // Length of the longest phrase.
    int32_t Longest() const { return longest_; }
    const CWildSubList& List() const { return phrases_; }

private:
    CPhraseList();

    CWildSubList phrases_;
    CPatternAutomaton plain_;
    std::vector<int32_t> plainIndex_;  // automaton index to list index
    CWildSubList wild_;
    std::vector<int32_t> wildIndex_;   // wildcard list index to list index
    int32_t longest_ = 0;
};
