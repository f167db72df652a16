// A list of IPv4 address patterns from the settings: plain addresses, or four
// dot-separated terms each of which may be a number, a range "16-31", "*", a
// prefix "1*", a suffix "*5" or a wildcard "1*5" / "1?2".
//
// When every pattern is four plain numbers the list compares whole texts
// (so "010.0.0.1" is not "10.0.0.1"); otherwise it compares octet by octet,
// the value of an octet read with atoi.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>

// The characters between the patterns of an address list setting.
inline constexpr char kIPListSeparators[] = ", +|\\/";

class CIPPatternList {
public:
    // How one term of a pattern matches an octet.
    enum TermKind : uint8_t {
        kNever = 0,       // the pattern has fewer than three dots
        kWildcard = 1,    // "*" inside the term
        kAny = 2,         // "*"
        kSuffix = 4,      // "*5": longer than the suffix and ending with it
        kPrefix = 8,      // "1*": beginning with the prefix
        kQuestion = 16,   // "?" without "*"
        kRange = 32,      // "a-b", a <= value <= b
        kNumber = 64,     // the value equals the number
    };

    struct Term {
        TermKind kind = kNever;
        int32_t number = 0;    // the number, or the start of a range
        int32_t rangeEnd = 0;
        const char* text = nullptr;  // prefix, suffix or wildcard; points into the pattern
        int32_t textLength = 0;
    };

    struct Pattern {
        CStr text;  // copy of the setting
        Term terms[4];
    };

    // Parses count texts, keeping their order; null texts are skipped.
    CIPPatternList(int32_t count, const char* const* texts);
    CIPPatternList(const CIPPatternList&) = delete;
    CIPPatternList& operator=(const CIPPatternList&) = delete;
    virtual ~CIPPatternList();

    // Index of the first pattern that matches the dotted address, or -1.
    int32_t Find(const char* address) const;
    // Bytes held: the object, and per pattern its entry and its text.
    int64_t GetMemorySize() const;

    int32_t Count() const { return count_; }
    // The setting text of pattern index (0 to Count() - 1).
    const char* TextAt(int32_t index) const { return patterns_[index].text.data; }
    bool ComparesOctets() const { return octetMode_; }

private:
    std::unique_ptr<Pattern[]> patterns_;
    int32_t count_ = 0;
    bool octetMode_ = false;
};
