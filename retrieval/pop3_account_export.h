// Where a fetching account saves fetched messages and their attachments as
// files, beside or instead of handing them on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CPOP3AccountExport {
    static constexpr int32_t kDefaultNameLength = 256;

    bool forward = true;           // the message is handed on as well
    bool file = false;             // the message is saved as a file
    std::string fileFolder;
    std::string fileName;          // name template (see CPOP3Export)
    std::string fileFormat;        // "Text" for a text summary, else .eml
    int32_t fileNameLength = kDefaultNameLength;
    bool attachments = false;      // matching attachments are saved
    std::string attachFolder;
    std::string attachName;
    int32_t attachNameLength = kDefaultNameLength;
    std::vector<std::string> attachMatches;  // wildcard patterns of file names
};
