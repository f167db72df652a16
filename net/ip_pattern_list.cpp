/*
 * Parses address patterns once, in the constructor, and matches addresses against the result in
 * list order. Parsing also chooses the mode for the whole list: whole-text comparison while every
 * pattern is four plain numbers, or term by term as soon as one is not. Terms point into the text
 * stored beside them, so that text must stay unchanged while the terms are in use.
 */
#include "net/ip_pattern_list.h"

#include "foundation/rules/wildmatch.h"
#include "net/net_result.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The pieces of a dotted text cut at its first three dots; the last piece
// runs to the end. False when the text has fewer than three dots.
struct Octets {
    // The pieces point into the split text and are not null-terminated, so each needs its length.
    // In "1.2.3.4.5" the last piece is "4.5".
    const char* start[4];
    int32_t length[4];
};

bool SplitOctets(const char* text, Octets& out)
{
    const char* piece = text;
    for (int i = 0; i < 3; ++i) {
        const char* dot = std::strchr(piece, '.');
        if (!dot)
            return false;
        out.start[i] = piece;
        out.length[i] = static_cast<int32_t>(dot - piece);
        piece = dot + 1;
    }
    out.start[3] = piece;
    out.length[3] = static_cast<int32_t>(std::strlen(piece));
    return true;
}

bool IsPlainNumber(const char* text, int32_t length)
{
    // An empty piece, as in "1..2.3", is no number and so puts the list into octet mode.
    if (length <= 0)
        return false;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The number at the start of a piece, read as atoi reads it (blanks, a
// sign, digits), but held within 32 bits however many digits follow.
int32_t PieceValue(const char* text, int32_t length)
{
    char buffer[24];
    // The piece usually runs on into a dot and further text, so it is copied and terminated before
    // strtol sees it. Only the first 23 characters count.
    const int32_t n = length < 23 ? length : 23;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    const long value = std::strtol(buffer, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The order of the tests decides mixed terms. The dash comes first, so "1*-5" is the range 1 to 5,
// because reading "1*" as a number stops at the star.
CIPPatternList::Term ParseTerm(const char* text, int32_t length)
{
    CIPPatternList::Term term;
    const char* dash = static_cast<const char*>(std::memchr(text, '-', length));
    const char* star = static_cast<const char*>(std::memchr(text, '*', length));
    if (dash) {
        term.kind = CIPPatternList::kRange;
        term.number = PieceValue(text, static_cast<int32_t>(dash - text));
        // For "16-31" the dash is at offset 2, which leaves 5 - 2 - 1 = 2 characters for the end.
        // A missing side reads as 0, so "-5" means 0 to 5.
        term.rangeEnd = PieceValue(dash + 1, static_cast<int32_t>(text + length - dash - 1));
    } else if (length > 0 && text[0] == '*') {
        if (length == 1) {
            term.kind = CIPPatternList::kAny;
        } else {
            term.kind = CIPPatternList::kSuffix;
            term.text = text + 1;
            term.textLength = length - 1;
        }
    } else if (star && star == text + length - 1) {
        term.kind = CIPPatternList::kPrefix;
        term.text = text;
        term.textLength = length - 1;
    } else if (star || std::memchr(text, '?', length)) {
        term.kind = star ? CIPPatternList::kWildcard : CIPPatternList::kQuestion;
        term.text = text;
        term.textLength = length;
    } else {
        term.kind = CIPPatternList::kNumber;
        term.number = PieceValue(text, length);
    }
    return term;
}

bool TermMatches(const CIPPatternList::Term& term, const char* octet, int32_t length, int32_t value)
{
    switch (term.kind) {
    case CIPPatternList::kNumber:
        return value == term.number;
    case CIPPatternList::kRange:
        return value >= term.number && value <= term.rangeEnd;
    case CIPPatternList::kAny:
        return true;
    case CIPPatternList::kPrefix:
        return length >= term.textLength && std::memcmp(octet, term.text, term.textLength) == 0;
    case CIPPatternList::kSuffix:
        // The length must exceed the suffix, so "*5" matches "15" but not "5", whereas the prefix
        // "1*" does match "1".
        return length > term.textLength &&
               std::memcmp(octet + length - term.textLength, term.text, term.textLength) == 0;
    case CIPPatternList::kWildcard:
    case CIPPatternList::kQuestion: {
        char pattern[32];
        char piece[32];
        // WildMatch gets terminated copies, so both texts must fit with their final null; a text
        // of 32 characters or more does not match.
        if (term.textLength >= static_cast<int32_t>(sizeof pattern) ||
            length >= static_cast<int32_t>(sizeof piece))
            return false;
        std::memcpy(pattern, term.text, term.textLength);
        pattern[term.textLength] = 0;
        std::memcpy(piece, octet, length);
        piece[length] = 0;
        return WildMatch(pattern, piece, 1) == 1;
    }
    case CIPPatternList::kNever:
        break;
    }
    return false;
}

}  // namespace

CIPPatternList::CIPPatternList(int32_t count, const char* const* texts)
{
    if (count <= 0 || !texts)
        return;
    patterns_.reset(new (std::nothrow) Pattern[count]);
    if (!patterns_)
        return;
    for (int32_t i = 0; i < count; ++i) {
        if (!texts[i])
            continue;
        // The slot is taken only when count_ goes up below, so a text that is not stored leaves it
        // for the next one. Indexes therefore count stored patterns: if texts[0] is null, texts[1]
        // gets index 0.
        Pattern& pattern = patterns_[count_];
        const auto length = static_cast<int32_t>(std::strlen(texts[i]));
        if (pattern.text.Set(length, texts[i]) != length)
            continue;
        ++count_;
        Octets octets;
        if (!SplitOctets(pattern.text.data ? pattern.text.data : "", octets)) {
            // The pattern keeps its index and text, but its terms stay kNever, so it matches
            // nothing in octet mode.
            octetMode_ = true;
            continue;
        }
        for (int t = 0; t < 4; ++t) {
            // Terms are parsed even while the list still compares whole texts, because a later
            // pattern may switch every earlier one to octet mode.
            pattern.terms[t] = ParseTerm(octets.start[t], octets.length[t]);
            if (!IsPlainNumber(octets.start[t], octets.length[t]))
                octetMode_ = true;
        }
    }
}

CIPPatternList::~CIPPatternList() = default;

int32_t CIPPatternList::Find(const char* address) const
{
    if (!address)
        return kNetNotFound;
    if (!octetMode_) {
        for (int32_t i = 0; i < count_; ++i)
            if (std::strcmp(patterns_[i].text.data ? patterns_[i].text.data : "", address) == 0)
                return i;
        return kNetNotFound;
    }
    Octets octets;
    if (!SplitOctets(address, octets))
        return kNetNotFound;
    // The values are read once per address, before the patterns are walked. "010" reads as 10, so
    // in octet mode it equals the number term "10".
    int32_t values[4];
    for (int t = 0; t < 4; ++t)
        values[t] = PieceValue(octets.start[t], octets.length[t]);
    for (int32_t i = 0; i < count_; ++i) {
        const Term* terms = patterns_[i].terms;
        int t = 0;
        // Stops at the first term that fails, so t reaches 4 only when all four match.
        while (t < 4 && TermMatches(terms[t], octets.start[t], octets.length[t], values[t]))
            ++t;
        if (t == 4)
            return i;
    }
    return kNetNotFound;
}

int64_t CIPPatternList::GetMemorySize() const
{
    int64_t size = sizeof *this;
    for (int32_t i = 0; i < count_; ++i)
        size += sizeof(Pattern) + static_cast<int64_t>(patterns_[i].text.length);
    return size;
}
