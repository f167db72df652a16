/*
 * Derives the service name and the program folder from the start path by working on its text, and
 * offers a helper that makes a folder. SetProgramPath also sets the folder, so a folder given
 * through SetProgramFolder lasts only when it is set afterwards.
 */
#include "host/program_place.h"

#include "foundation/files/file_info.h"
#include "foundation/files/folders.h"
#include "foundation/text/search.h"

#include <string>
#include <strings.h>

void CProgramPlace::SetProgramFolder(const char* folder)
{
    programFolder = folder ? folder : "";
}

void CProgramPlace::SetProgramPath(const char* path)
{
    std::string full = path ? path : "";
    programPath = full;
    size_t slash = full.find_last_of("/\\");
    std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    // The size test keeps the pointer inside short names; "tool.EXE" becomes "tool".
    if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    serviceName = name;

    std::string folder;
    if (slash != std::string::npos) {
        folder = full.substr(0, slash);
        const char* release = MemFindLastNoCase(folder.data(), static_cast<int32_t>(folder.size()), "Release", 7);
        // "/opt/app/Release" becomes "/opt/app": the separator goes too. Testing for a match at
        // the very start first keeps release[-1] inside the text.
        if (release && release > folder.data() && (release[-1] == '/' || release[-1] == '\\'))
            folder.resize(release - folder.data() - 1);
    } else {
        char current[4096];
        if (GetCurrentDir(current, sizeof current))
            folder = current;
    }
    programFolder = folder;
}

void MakeFolderWhenMissing(const char* folder)
{
    if (FileExists(folder))
        return;
    MakeDir(folder);
}
