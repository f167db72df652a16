// How many unclean ends in a row each message of a store was in hand at,
// kept in a small file beside the store's folder ("emailout/" gives
// "emailout.unclean", one "<count> <name>" line per message): the start
// after an unclean end reads it and writes it again with the messages in
// hand at this end only; a start after a clean end removes it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CUncleanEndCounts {
public:
    static constexpr char kEnding[] = ".unclean";

    // Reads the counts beside the folder; a missing file, or a line that
    // is no count and name, counts nothing.
    explicit CUncleanEndCounts(const std::string& folder);

    // The names of the messages the file counted, as read.
    std::vector<std::string> Names() const;
    // Counts this unclean end for a message in hand at it: the count of
    // unclean ends in a row it was in hand at, this one included.
    int32_t CountEnd(const std::string& name);
    // Writes the counts of the messages counted at this end, removing the
    // file when none was. False when the file could not be written.
    bool Save() const;
    const std::string& Path() const { return path; }

    // Removes the counts beside the folder (after a clean end).
    static void Forget(const std::string& folder);

private:
    std::string path;
    std::map<std::string, int32_t> earlier;  // read from the file
    std::map<std::string, int32_t> counted;  // counted at this end
};
