// The server's own mail domains: exact names, wildcard patterns and the
// current entry, whose domain generated messages carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CLocalDomains {
public:
    // Replaces the exact names with the pieces of text cut at '@', ',',
    // blank, CR and LF (no quoting, empty pieces dropped); then every piece
    // holding a '*' is moved, last first, to the end of the wildcard
    // patterns, which are otherwise kept.
    void Parse(const char* text);
    // Appends a wildcard pattern ('*' and '?', matched without case).
    void AddWildcard(std::string_view pattern) { wildcards_.emplace_back(pattern); }

    // The index of domain among the exact names, ignoring case; it becomes
    // the current index. An unknown domain makes 0 current and returns 0.
    int32_t Find(const char* domain);
    // 1 when domain equals an exact name (ignoring case) or matches a
    // wildcard pattern, else 0.
    int Contains(const char* domain) const;

    // The current entry's name; empty when there are no exact names.
    const char* GetCurrent() const;
    int32_t CurrentIndex() const { return current_; }
    const std::vector<std::string>& Names() const { return names_; }
    const std::vector<std::string>& Wildcards() const { return wildcards_; }

private:
    std::vector<std::string> names_;
    std::vector<std::string> wildcards_;
    int32_t current_ = 0;
};
