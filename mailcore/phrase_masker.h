// Masking of disallowed phrases: finds every occurrence of the phrases of a
// phrase list in a text and replaces each by a hide text.
//
// A phrase becomes a regular expression in which '*' stands for any run of
// characters, '?' for exactly one character, and every other character for
// itself (the expression characters of a phrase are escaped), without
// regard to ASCII case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CPhraseList;

// The expression of a stored phrase: its '*' at both ends dropped, then '*'
// written ".*", '?' written "." and the expression characters escaped.
std::string PhraseMaskPattern(std::string_view phrase);

class CPhraseMasker {
public:
    explicit CPhraseMasker(const CPhraseList& phrases) : phrases_(phrases) {}

    // Repeats while a phrase of the list is found in text[begin, end):
    // notes every match of its expression there and overwrites the matched
    // bytes of text with '_' so that they are not found again; stops when a
    // pass notes nothing. The index of the last phrase found, -1 for none.
    int32_t Mark(std::string& text, int32_t begin, int32_t end);
    // original with every noted span replaced by hide (spans that overlap
    // count as one).
    std::string Apply(std::string_view original, std::string_view hide) const;
    // True when a span was noted.
    bool Any() const { return !spans_.empty(); }

private:
    struct Span {
        int32_t offset;
        int32_t length;
    };

    const CPhraseList& phrases_;
    std::vector<Span> spans_;
};
