/*
 * Finds out whether a folder can be used by writing a file there, deleting it and looking on the
 * disk after each step.
 */
#include "archive/folder_access_test.h"

#include <filesystem>
#include <fstream>

FolderTestResult TestFolderAccess(const std::string& folder)
{
    const std::filesystem::path file = std::filesystem::path(folder) / "test.dat";
    {
        // The inner block closes and flushes the file before it is looked for and removed.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "Tarnwick test file please delete";
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return kFolderNotWritable;
    std::filesystem::remove(file, error);
    return std::filesystem::exists(file, error) ? kFolderNotDeletable : kFolderUsable;
}
