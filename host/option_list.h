// The option list that -help prints: each option's line under the heading
// of what it is for.
#pragma once

#include <string>
#include <utility>
#include <vector>

// What a command-line option is for. A program offers some groups of
// options (CApp::OffersOptions); an option of another group is unknown to it.
enum class OptionGroup { Running, Administration, Archive, TestsAndTools, WindowsOnly };

class COptionList {
public:
    // Adds "  <name>  <summary>" to the group's lines, in the order added.
    void Add(OptionGroup group, const char* name, const char* summary);
    // Every group with lines, in the enum's order: its heading, then its
    // lines with the summaries lined up in one column.
    std::string Text() const;

private:
    std::vector<std::pair<OptionGroup, std::string>> lines;
};
