/*
 * Builds a list of distinct random words and a table of cumulative shares, then writes text by
 * drawing shares and looking up the word rank each one falls on. All randomness comes from one
 * seeded generator, so the same calls in the same order give the same text, and an added or moved
 * draw changes everything after it. Words made for the list and junk words go into one set, which
 * keeps them all different and owns their text.
 */
#include "spam/word_list_text.h"

#include "foundation/text/ascii_case.h"

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t kWordListBuckets = 1024;
constexpr int32_t kDefaultWordCount = 50000;

// A punctuation mark by a draw of 0 to 12.
char Punctuation(int32_t draw)
{
    // Draws 0 to 6 fall to the default, so 7 of 13 marks are full stops and each other mark has
    // one chance in 13.
    switch (draw) {
    case 7: return ',';
    case 8: return '?';
    case 9: return '!';
    case 10: return ':';
    case 11: return '\'';
    case 12: return '"';
    default: return '.';
    }
}

} // namespace

CWordListText::CWordListText(uint32_t seed) : random_(seed), set_(kWordListBuckets) {}

int32_t CWordListText::Draw()
{
    // Dropping the top bit keeps the result from being negative, so the remainders taken by the
    // callers are never negative either.
    return static_cast<int32_t>(random_() & 0x7FFFFFFF);
}

const char* CWordListText::NewWord()
{
    std::string word;
    do {
        // The remainder is 0 to 9, which gives lengths of 2 to 11. A word the set already holds is
        // thrown away and both length and letters are drawn again.
        word.assign(static_cast<size_t>(2 + Draw() % 10), 'a');
        for (char& c : word)
            c = static_cast<char>('a' + Draw() % 26);
    } while (set_.Contains(word.c_str()));
    // The pointer belongs to the set, and the word list stores it as it is, so entries must stay
    // in the set as long as the list is used.
    return set_.Add(word.c_str())->name;
}

void CWordListText::LoadWordList(int32_t count)
{
    if (count <= WordCount())
        return;
    words_.reserve(static_cast<size_t>(count));
    // The sum starts at 1/2: three added words give 1/2 + 1/3 + 1/4 = 13/12. Rank 1 then gets a
    // share of 12/13, and rank 2 would bring the total to 18/13, which is capped at 1.
    double harmonic = 0;
    for (int32_t added = 1; WordCount() < count; ++added) {
        words_.push_back(NewWord());
        harmonic += 1.0 / (added + 1);
    }
    weights_.assign(kRanks, 0);
    double sum = 0;
    for (int32_t rank = 1; rank <= kRanks; ++rank) {
        sum += 1.0 / (rank * harmonic);
        // A short list's sum passes 1 early: no share is above 1.
        weights_[rank - 1] = std::min(sum, 1.0);
    }
    // Forcing the last share to 1 makes sure the search in GenerateText finds a rank for every
    // draw below 1.
    weights_[kRanks - 1] = 1;
}

double CWordListText::RankWeight(int32_t rank) const
{
    return weights_.empty() ? 0 : weights_[static_cast<size_t>(rank)];
}

void CWordListText::GenerateText(int32_t words, int32_t sentenceLength, int32_t junkWords)
{
    if (words_.empty())
        LoadWordList(kDefaultWordCount);
    const int64_t count = WordCount();
    sentenceLength = std::max(sentenceLength, 1);
    bool capital = true;
    int32_t length = Draw() % sentenceLength + sentenceLength / 2;
    for (int32_t i = 0; i < words; ++i) {
        double share = 0;
        // The product can reach about 2^46, hence the 64-bit arithmetic; the remainder divided by
        // count gives a share below 1.
        while (share == 0)
            share = static_cast<double>((static_cast<int64_t>(Draw()) * 32768 + Draw()) % count) / count;
        // The first rank whose cumulative share reaches the draw is taken, so a rank comes up in
        // proportion to the step it adds to the table.
        int64_t rank = std::lower_bound(weights_.begin(), weights_.end(), share) - weights_.begin();
        // The last rank stands for all words beyond the table. With 50,000 words it spreads evenly
        // over indexes 6999 to 49999.
        if (rank >= kRanks - 1)
            rank = count > kRanks - 1 ? kRanks - 1 + Draw() % (count - (kRanks - 1)) : count - 1;
        // The rank is moved by -1, 0 or 1, so neighbouring words mix; the lines below bring it
        // back into the list.
        rank += Draw() % 3 - 1;
        if (rank < 0)
            rank = 0;
        if (rank >= count)
            rank -= 2;
        // A short list has fewer words than ranks.
        rank = std::clamp<int64_t>(rank, 0, count - 1);
        // About two words in a hundred get a capital in the middle of a sentence.
        if (Draw() % 100 < 2)
            capital = true;
        // An offset is kept, not a pointer, because appending may move the buffer.
        const int32_t start = text.length;
        text.AppendSz(words_[static_cast<size_t>(rank)]);
        if (capital) {
            for (int32_t at = start; at < text.length; ++at)
                text.data[at] = at == start ? AsciiToUpper(text.data[at]) : AsciiToLower(text.data[at]);
            capital = false;
        }
        if (length > 0 && i % length == length - 1) {
            length = Draw() % 10 + 6;
            text.AppendChar(Punctuation(Draw() % 13));
            // Two marks in a hundred have no blank after them, so the next word is joined to the
            // mark.
            if (Draw() % 100 < 98)
                text.AppendChar(' ');
            capital = true;
        } else {
            text.AppendChar(' ');
        }
    }
    text.AppendChar(' ');
    // Junk words enter the set but not the list: Holds knows them, while WordCount and later draws
    // do not.
    for (int32_t i = 0; i < junkWords; ++i) {
        text.AppendSz(NewWord());
        text.AppendChar(' ');
    }
}
