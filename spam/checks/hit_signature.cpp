/*
 * Packs the hit flags of a check run into two words and adds them to a word table with two more
 * words that carry the hit counts. One bit buffer runs through both record ranges, so the first
 * must be folded before the second.
 */
#include "spam/checks/hit_signature.h"

#include "foundation/text/binstr.h"
#include "message/word_table.h"

namespace {

constexpr int32_t kSignatureFirstEnd = 57;
constexpr int32_t kSignatureSecondEnd = 81;

// Appends the signature characters of records first to last to word,
// carrying bits over from the previous range; returns the number of hits.
int32_t AppendSignatureRange(const SpamHitRecords& records, int32_t first, int32_t last, uint32_t& bits, CStr& word)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    int32_t hits = 0;
    for (int32_t i = first; i <= last; ++i) {
        if (records.records[static_cast<size_t>(i)].hit > 0) {
            bits |= 1u << (i % 4);
            ++hits;
        }
        // A digit closes at each index divisible by 4, so record 0 fills one alone and records 1
        // to 4 share the next.
        if (i % 4 == 0) {
            word.AppendChar(kHexDigits[bits]);
            bits = 0;
        }
    }
    // The bits are not reset here: a hit of record 57 gives 'C', and its 2 goes on into the next
    // range.
    word.AppendChar(static_cast<char>('A' + bits));
    return hits;
}

}  // namespace

void AddHitSignature(const SpamHitRecords& records, CWordTable& words)
{
    uint32_t bits = 0;
    CStr first("~");
    const int32_t firstHits = AppendSignatureRange(records, 0, kSignatureFirstEnd, bits, first);
    words.Increment(first.data, 1);
    CStr second("+");
    const int32_t secondHits =
        AppendSignatureRange(records, kSignatureFirstEnd + 1, kSignatureSecondEnd, bits, second);
    words.Increment(second.data, 1);
    CStr count;
    count.Format("xtwgxmmtg%ld", static_cast<long>(secondHits));
    words.Increment(count.data, 1);
    count.Format("xtwgxmmtb%ld", static_cast<long>(firstHits));
    words.Increment(count.data, 1);
}
