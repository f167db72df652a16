/*
 * Strings are copied into buckets chosen by their first byte, and a search walks the text once,
 * comparing at each position only the strings of the two buckets that byte selects. Adding a
 * string marks the filter stale; preparing rebuilds it, and a search then asks it first whether
 * the walk is needed at all. A string's index in its bucket and the byte that led there form the
 * code from which the same string is looked up again, so an index must not change once handed out.
 */
#include "foundation/text/substring_set.h"

#include "foundation/text/ascii_case.h"

#include <cstdlib>
#include <cstring>

namespace {

// char may be signed: byte 0xE9 would index a bucket array at -23, while the cast gives 233.
unsigned char ByteValue(char c)
{
    return static_cast<unsigned char>(c);
}

}  // namespace

int CSubstringSet::Add(const char* text, int caseSensitive)
{
    if (!text || !*text)
        return 0;
    char* copy = strdup(text);
    if (!copy)
        return 0;
    // Folding comes before the bucket is chosen, so "Abc" is filed under 'a', where Find looks for
    // both 'A' and 'a'.
    if (!caseSensitive)
        for (char* c = copy; *c; ++c)
            *c = AsciiToLower(*c);
    std::unique_ptr<CSZList>& bucket = (caseSensitive ? exact_ : folded_)[ByteValue(*copy)];
    if (!bucket)
        bucket = std::make_unique<CSZList>(1);
    // The limit keeps indexes within 0 to 65535, the upper 16 bits of a match code. A refused copy
    // is freed here because no list holds it.
    if (bucket->count >= kMaxPerBucket || bucket->Add(&copy) < 0) {
        std::free(copy);
        return 0;
    }
    ++count;
    // A filter built without the new string would reject texts that hold it.
    filterReady_ = false;
    return 1;
}

void CSubstringSet::Prepare()
{
    // Starting from an empty automaton keeps a repeated Prepare from adding the same strings
    // twice.
    filter_ = CPatternAutomaton();
    for (const Buckets* buckets : {&exact_, &folded_})
        for (const std::unique_ptr<CSZList>& bucket : *buckets)
            for (int32_t i = 0; bucket && i < bucket->count; ++i)
                if (bucket->items[i])
                    filter_.Add(bucket->items[i]);
    filter_.Build();
    filterReady_ = true;
}

// The first string of bucket that matches at, whose first byte is known to
// match; its index goes to *index.
const char* CSubstringSet::FindAt(const CSZList* bucket, const char* at, bool folded, int32_t* index)
{
    for (int32_t i = 0; i < bucket->count; ++i) {
        const char* candidate = bucket->items[i];
        // The bucket already settled byte 0. Against the text "abd", "abc" stops at j = 2 with 'c'
        // left and fails, while "ab" reaches its NUL and matches.
        size_t j = 1;
        // The candidate holds no NUL, so the text's NUL ends the comparison.
        if (folded) {
            while (candidate[j] && candidate[j] == AsciiToLower(at[j]))
                ++j;
        } else {
            while (candidate[j] && candidate[j] == at[j])
                ++j;
        }
        if (!candidate[j]) {
            *index = i;
            return candidate;
        }
    }
    return nullptr;
}

const char* CSubstringSet::Find(const char* text, const char** position, uint32_t* matchCode) const
{
    if (!text)
        return nullptr;
    // The filter can only rule a text out: it ignores case, so a case-sensitive "ABC" lets the
    // text "abc" through to the walk.
    if (filterReady_ && !filter_.Occurs(text, static_cast<int32_t>(std::strlen(text))))
        return nullptr;
    for (const char* at = text; *at; ++at) {
        unsigned char byte = ByteValue(*at);
        int32_t index = 0;
        const char* found = nullptr;
        uint32_t code = 0;
        if (const CSZList* bucket = exact_[byte].get(); bucket && (found = FindAt(bucket, at, false, &index)))
            code = byte;
        else if (const CSZList* folded = folded_[ByteValue(AsciiToLower(*at))].get();
                 folded && (found = FindAt(folded, at, true, &index)))
            code = static_cast<uint32_t>(byte) << 8;
        if (found) {
            if (position)
                *position = at;
            // At index 2, a case-insensitive match on 'A' gives 0x24100, a case-sensitive one
            // 0x20041.
            if (matchCode)
                *matchCode = (static_cast<uint32_t>(index) << 16) + code;
            return found;
        }
    }
    return nullptr;
}

const char* CSubstringSet::GetAt(uint32_t matchCode) const
{
    // No stored string is empty, so a low byte of 0 can only mean a case-insensitive one.
    unsigned char low = matchCode & 0xFF;
    const CSZList* bucket =
        low ? exact_[low].get() : folded_[ByteValue(AsciiToLower(static_cast<char>((matchCode >> 8) & 0xFF)))].get();
    return bucket ? bucket->GetItem(static_cast<int32_t>(matchCode >> 16)) : nullptr;
}

const char* CSubstringSet::GetByIndex(int32_t index) const
{
    if (index < 0)
        return nullptr;
    for (const Buckets* buckets : {&exact_, &folded_}) {
        for (const std::unique_ptr<CSZList>& bucket : *buckets) {
            if (!bucket)
                continue;
            if (index < bucket->count)
                return bucket->items[index];
            // With buckets of 3 and 2 strings, index 4 becomes 1, the second bucket's second
            // string.
            index -= bucket->count;
        }
    }
    return nullptr;
}

int32_t CSubstringSet::MemoryUsed() const
{
    // String lengths do not count: three strings in one bucket give 2064 + 28 = 2092.
    int32_t bytes = 2064;
    for (const Buckets* buckets : {&exact_, &folded_})
        for (const std::unique_ptr<CSZList>& bucket : *buckets)
            if (bucket)
                bytes += 4 * bucket->count + 16;
    return bytes;
}
