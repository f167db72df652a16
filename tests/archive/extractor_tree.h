// The folder trees that the import tests' stand-in extractors copy out, as
// readpst would write them.
#pragma once

#include "tests/support/temp_folder.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Makes tree (a path below folder) anew, holding just files: each a path
// below tree and its text.
inline void ReplaceTree(const TempFolder& folder, const std::string& tree,
                        const std::vector<std::pair<std::string, std::string>>& files)
{
    std::filesystem::remove_all(folder.Path(tree));
    std::filesystem::create_directories(folder.Path(tree));
    for (const auto& [path, text] : files)
        folder.Write(tree + "/" + path, text);
}
