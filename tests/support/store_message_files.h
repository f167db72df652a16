// Counting the message files that quarn keeps in one of its store folders
// (emailqueue/, emailretry/, emailsent/ ...), for the tests' checks.
#pragma once

#include <filesystem>
#include <string>

// The message files (".twml") directly in folder; 0 when it does not exist.
inline int MessageFilesIn(const std::string& folder)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        count += entry.path().extension() == ".twml";
    return count;
}
