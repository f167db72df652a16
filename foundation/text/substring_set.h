// A set of search strings that finds, in one pass over a text, the string
// that occurs earliest in it.
//
// Strings are filed by their first byte: each byte value has a bucket of
// case-sensitive strings and one of case-insensitive strings (stored in lower
// case; ASCII letters fold). At each position of the text only the strings
// of that byte's buckets are compared: case-sensitive first, then
// case-insensitive, each in the order they were added.
//
// A match is named by a match code: (index in its bucket) << 16, plus the
// first byte for a case-sensitive string, or the text's byte where a
// case-insensitive string matched << 8 (low byte 0).
#pragma once

#include "foundation/text/pattern_automaton.h"
#include "foundation/containers/sz_list.h"

#include <array>
#include <cstdint>
#include <memory>

class CSubstringSet {
public:
    // Strings added.
    int32_t count = 0;

    CSubstringSet() = default;
    CSubstringSet(const CSubstringSet&) = delete;
    CSubstringSet& operator=(const CSubstringSet&) = delete;
    virtual ~CSubstringSet() = default;

    // Files a copy of text. 0, with nothing changed, for a null or empty text
    // or when its bucket already holds as many strings as a match code can
    // name; else 1.
    int Add(const char* text, int caseSensitive);
    // Builds a one-pass filter of the strings added so far: a Find in a
    // text that holds none of them then costs one look at each byte.
    // Strings added later drop the filter until the next Prepare.
    void Prepare();
    // The string that starts earliest in text, or null. *position receives
    // where it starts in text and *matchCode its code; either may be null.
    const char* Find(const char* text, const char** position, uint32_t* matchCode) const;
    // The string a match code names, or null.
    const char* GetAt(uint32_t matchCode) const;
    // The string at a running index over the case-sensitive buckets, then
    // the case-insensitive ones; null past the end.
    const char* GetByIndex(int32_t index) const;
    // Estimated bytes held.
    int32_t MemoryUsed() const;

private:
    // One more than the byte values; the last bucket stays empty.
    static constexpr int kBuckets = 257;
    static constexpr int32_t kMaxPerBucket = 0x10000;

    using Buckets = std::array<std::unique_ptr<CSZList>, kBuckets>;
    static const char* FindAt(const CSZList* bucket, const char* at, bool folded, int32_t* index);

    Buckets exact_;
    Buckets folded_;
    // Every string without regard to case; a text it finds nothing in holds
    // none of the strings.
    CPatternAutomaton filter_;
    bool filterReady_ = false;
};
