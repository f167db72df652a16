/*
 * Builds the help text out of option lines that may be added in any order of groups. Add formats a
 * line at once and stores it with its group; Text goes through the heading table and picks out
 * each group's lines, so the table sets the order of the sections.
 */
#include "host/option_list.h"

#include <cstdio>

namespace {

struct GroupHeading {
    OptionGroup group;
    const char* heading;
};

constexpr GroupHeading kHeadings[] = {
    {OptionGroup::Running, "Running the service"},
    {OptionGroup::Administration, "Administration"},
    {OptionGroup::Archive, "Archive"},
    {OptionGroup::TestsAndTools, "Tests and tools"},
    {OptionGroup::WindowsOnly, "Windows only (not available on this platform)"},
};

}  // namespace

void COptionList::Add(OptionGroup group, const char* name, const char* summary)
{
    char line[512];
    // The name is padded to 34 characters but not cut, so a longer one pushes its summary to the
    // right.
    std::snprintf(line, sizeof line, "  %-34s %s\n", name, summary);
    lines.emplace_back(group, line);
}

std::string COptionList::Text() const
{
    std::string text;
    for (const GroupHeading& heading : kHeadings) {
        bool first = true;
        for (const auto& [group, line] : lines) {
            if (group != heading.group)
                continue;
            // The heading waits for the group's first line, so a group without lines leaves no
            // trace.
            if (first)
                text += std::string(text.empty() ? "" : "\n") + heading.heading + ":\n";
            first = false;
            text += line;
        }
    }
    return text;
}
