// Random text from a weighted word list: words drawn by a Zipf-like rank
// distribution, sentences with punctuation and capitals, then junk words
// that are in no list. Test texts of many sizes are made with it.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/text/word_set.h"

#include <cstdint>
#include <random>
#include <vector>

class CWordListText {
public:
    // Entries of the rank table.
    static constexpr int32_t kRanks = 7000;

    CStr text;  // the text generated so far

    // seed: the same seed gives the same words and texts.
    explicit CWordListText(uint32_t seed);
    CWordListText(const CWordListText&) = delete;
    CWordListText& operator=(const CWordListText&) = delete;

    // Makes the list hold count words: new random words of 2 to 11 letters
    // a-z, each different, are added until it does, and the rank table is
    // made for the words added. Nothing when it holds count words already.
    void LoadWordList(int32_t count);

    // Appends words drawn from the list (50,000 random words are loaded
    // first when there are none), a punctuation mark and a capital after
    // sentences of about sentenceLength words (at least 1), a blank between
    // words; then a blank and junkWords new random words, each followed by a
    // blank.
    void GenerateText(int32_t words, int32_t sentenceLength, int32_t junkWords);

    int32_t WordCount() const { return static_cast<int32_t>(words_.size()); }
    // The word at index (0 to WordCount() - 1).
    const char* Word(int32_t index) const { return words_[static_cast<size_t>(index)]; }
    // The share of draws that fall on ranks up to rank (0 to kRanks - 1);
    // the last is 1. 0 before a list is loaded.
    double RankWeight(int32_t rank) const;
    // Whether the word was made by this object (list or junk words).
    bool Holds(const char* word) const { return set_.Contains(word); }

private:
    // A number from 0 to 2^31 - 1.
    int32_t Draw();
    // A random word of 2 to 11 letters a-z that the set does not hold yet,
    // added to the set; its text as the set holds it.
    const char* NewWord();

    std::mt19937 random_;
    CWordSet set_;
    std::vector<const char*> words_;  // texts of set_'s items
    std::vector<double> weights_;     // kRanks cumulative shares, empty until loaded
};
