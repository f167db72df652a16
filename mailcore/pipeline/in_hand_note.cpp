// The note of the message in hand.
#include "mailcore/pipeline/in_hand_note.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

// Keeps one message name in a file next to a folder: Note overwrites it, Clear empties it through
// the same open descriptor, and TakeNoted reads it back by path. Trailing slashes are dropped here
// so that the ending lands beside the folder, not inside it.
std::string FileBesideFolder(const std::string& folder, const char* ending)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path + ending;
}

bool CInHandNote::Note(const std::string& folder, const char* name)
{
    const std::string wanted = FileBesideFolder(folder, kEnding);
    if (wanted != path || file.descriptor < 0) {
        file.Close();
        path = wanted;
        if (!file.OpenIndex(path.c_str(), kOpenReadWriteCreate))
            return false;
    }
    const std::string line = std::string(name ? name : "") + "\n";
    // Set before the write, so that Clear also empties a file which a failed write left half
    // changed.
    noted = true;
    // If the end comes between the two calls when "ab" replaces "longer", the file holds "ab",
    // then "ger" on a second line, and TakeNoted still reads "ab".
    return pwrite(file.descriptor, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()) &&
           ftruncate(file.descriptor, static_cast<off_t>(line.size())) == 0;
}

void CInHandNote::Clear()
{
    if (!noted || file.descriptor < 0)
        return;
    if (ftruncate(file.descriptor, 0) == 0)
        noted = false;
}

std::string CInHandNote::TakeNoted(const std::string& folder)
{
    const std::string notePath = FileBesideFolder(folder, kEnding);
    std::string name;
    {
        std::ifstream in(notePath, std::ios::binary);
        if (!in)
            return name;
        std::getline(in, name);
    }
    // Emptied, never removed: the processor may hold the file open.
    if (!name.empty())
        truncate(notePath.c_str(), 0);
    return name;
}
