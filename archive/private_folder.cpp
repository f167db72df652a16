// The Archiver's and the imports' private folders.
#include "archive/private_folder.h"

#include <filesystem>

namespace fs = std::filesystem;

bool MakePrivateFolder(const std::string& folder)
{
    std::error_code error;
    if (fs::is_directory(folder, error))
        return true;
    // Success clears error, so whatever the directory test left there for a missing folder does
    // not count as a failure here.
    fs::create_directories(folder, error);
    if (error)
        return false;
    fs::permissions(folder, fs::perms::owner_all, error);
    return true;
}
