/*
 * Finds a free name by testing numbered variants of a path until one is not taken. The public
 * functions pass their text type to MakeUnique, which copies the path, lets FreeVariant search and
 * writes back only a changed result. Nothing is created on disk, so the answer holds for the
 * moment of the test.
 */
#include "foundation/files/unique_name.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_info.h"
#include "foundation/files/path_names.h"
#include "foundation/text/sz_buf.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// After this many taken names the folder is taken to be unusable.
constexpr long kMaxCandidates = 100000;

// Drops trailing digits and parentheses, keeping at least one character of
// the last segment.
void StripCounter(std::string& name)
{
    size_t segment = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsPathSeparator(name[i]))
            segment = i + 1;
    }
    // "dir/2024" becomes "dir/2": stopping at segment + 1 keeps one character, so a name made of
    // digits alone does not vanish and the loop does not run on into the folder part.
    while (name.size() > segment + 1 && std::strchr("()0123456789", name.back()))
        name.pop_back();
}

// The first free variant of path; path itself when it is free; "" when none.
std::string FreeVariant(const std::string& path, int underscore, bool folder)
{
    auto taken = [folder](const std::string& candidate) {
        return folder ? FileReadable(candidate.c_str()) : FileExists(candidate.c_str());
    };
    if (!taken(path))
        return path;

    std::string name = path;
    std::string trailing;
    std::string extension;
    if (folder) {
        // "logs/" is split into "logs" and "/", so that the counter lands in the name and gives
        // "logs(0)/" instead of an entry inside the folder.
        while (!name.empty() && IsPathSeparator(name.back())) {
            trailing.insert(trailing.begin(), name.back());
            name.pop_back();
        }
    } else if (char* found = GetFileExtension(name.c_str())) {
        extension = found;
        std::free(found);
        // The cut takes the point as well; it is put back with the extension when a candidate is
        // built.
        name.erase(name.rfind('.'));
    }
    StripCounter(name);

    for (long counter = 0; counter < kMaxCandidates; ++counter) {
        std::string candidate = name;
        candidate += underscore ? "_" + std::to_string(counter) : "(" + std::to_string(counter) + ")";
        if (!extension.empty())
            candidate += "." + extension;
        candidate += trailing;
        if (!taken(candidate))
            return candidate;
    }
    return std::string();
}

template <class Text>
bool MakeUnique(Text& path, int underscore, bool folder)
{
    if (!path.data || path.length == 0)
        return false;
    std::string current(path.data, path.length);
    std::string free = FreeVariant(current, underscore, folder);
    // Empty means the search failed; path keeps its old text then.
    if (free.empty())
        return false;
    if (free != current)
        path.Set(static_cast<uint32_t>(free.size()), free.data());
    return true;
}

}  // namespace

bool MakeUniqueFileName(CBinStr& path, int underscore)
{
    return MakeUnique(path, underscore, false);
}

bool MakeUniqueFileName(CSZBuf& path, int underscore)
{
    return MakeUnique(path, underscore, false);
}

bool MakeUniqueDirName(CBinStr& path, int underscore)
{
    return MakeUnique(path, underscore, true);
}

bool MakeUniqueDirName(CSZBuf& path, int underscore)
{
    return MakeUnique(path, underscore, true);
}
