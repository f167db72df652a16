// A set of plain patterns looked for in one pass over a text, without regard
// to ASCII case: an Aho-Corasick automaton turned into a full transition
// table over the byte classes the patterns use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CPatternAutomaton {
public:
    // Adds a pattern; an empty one is ignored. Patterns added after Build
    // take effect at the next Build.
    void Add(std::string_view pattern);
    // Makes the transition table of the patterns added so far.
    void Build();
    // Index (in the order added) of the pattern whose first occurrence in
    // the text ends first; among patterns ending at the same byte, the
    // lowest index. -1 when none occurs or nothing was built.
    int32_t Find(const char* text, int32_t length) const;
    // found becomes Count() flags, found[i] 1 when pattern i occurs in the
    // text (looked for in one pass, which ends once every pattern was seen);
    // returns how many patterns occur.
    int32_t FindAll(const char* text, int32_t length, std::vector<uint8_t>& found) const;
    // Whether any pattern occurs in the text: FindAll's pass, ended at the
    // first occurrence it sees.
    bool Occurs(const char* text, int32_t length) const;
    // Patterns added, empty ones not counted.
    int32_t Count() const { return static_cast<int32_t>(patterns_.size()); }
    // Length of the longest pattern added; 0 without patterns.
    int32_t LongestPattern() const { return longest_; }

private:
    std::vector<std::string> patterns_;  // folded to small letters
    int32_t longest_ = 0;
    // Byte value (after folding) to class; class 0 stands for every byte that
    // no pattern holds.
    std::array<uint16_t, 256> classOf_{};
    int32_t classCount_ = 0;
    // Puts the states that end a pattern last and turns the table's states
    // into row offsets.
    // ends: the patterns that end in each state of the trie, its suffixes'
    // included.
    void Renumber(const std::vector<std::vector<int32_t>>& ends);
    // FindAll's pass, ended once enough patterns (at least 1) were seen;
    // returns how many were.
    int32_t Walk(const char* text, int32_t length, std::vector<uint8_t>& found, int32_t enough) const;

    // next_[offset + class] is the row offset (state * classCount_) of the
    // next state; the root is at offset 0.
    std::vector<int32_t> next_;
    // Lowest index of a pattern that ends in the state, -1 for none.
    std::vector<int32_t> match_;
    // Every pattern that ends in state s: outputs_[outputStart_[s]] up to
    // outputs_[outputStart_[s + 1]].
    std::vector<int32_t> outputStart_;
    std::vector<int32_t> outputs_;
    // Row offset of the first state that ends a pattern.
    int32_t firstMatchOffset_ = 0;
};
