// The counts of unclean ends beside a store.
#include "mailcore/pipeline/unclean_end_counts.h"

#include "foundation/files/atomic_file.h"
#include "mailcore/pipeline/in_hand_note.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

// Carries counts per message from one start to the next: the constructor fills earlier from the
// file, CountEnd puts the raised count into counted, and Save writes counted alone, so a message
// not counted this time loses its row.
CUncleanEndCounts::CUncleanEndCounts(const std::string& folder) : path(FileBesideFolder(folder, kEnding))
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == 0 || space == std::string::npos || space + 1 == line.size())
            continue;
        int32_t count = 0;
        const char* end = line.data() + space;
        const auto read = std::from_chars(line.data(), end, count);
        // The whole field before the first space must be a positive number that fits: "2x name"
        // stops at the 'x' and is dropped. The name keeps any later spaces.
        if (read.ec == std::errc() && read.ptr == end && count > 0)
            earlier[line.substr(space + 1)] = count;
    }
}

std::vector<std::string> CUncleanEndCounts::Names() const
{
    std::vector<std::string> names;
    for (const auto& [name, count] : earlier)
        names.push_back(name);
    return names;
}

int32_t CUncleanEndCounts::CountEnd(const std::string& name)
{
    const auto found = earlier.find(name);
    // Starts from earlier, not counted, so a name counted twice at one end is raised once: 1 in
    // the file gives 2 both times.
    const int32_t count = (found == earlier.end() ? 0 : found->second) + 1;
    counted[name] = count;
    return count;
}

bool CUncleanEndCounts::Save() const
{
    if (counted.empty()) {
        std::remove(path.c_str());
        return true;
    }
    std::ostringstream text;
    for (const auto& [name, count] : counted)
        text << count << ' ' << name << '\n';
    return WriteFileAtomic(path, text.str(), 0644);
}

void CUncleanEndCounts::Forget(const std::string& folder)
{
    std::remove(FileBesideFolder(folder, kEnding).c_str());
}
