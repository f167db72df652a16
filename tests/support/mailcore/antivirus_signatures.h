// Offline signature folders for the antivirus tests: the EICAR test text
// and hash signatures made by ClamAV's own sigtool, never fetched.
#pragma once

#include "tests/support/mailcore/eicar_text.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <unistd.h>

#include <string>

inline bool HaveSigtool()
{
    return access("/usr/bin/sigtool", X_OK) == 0;
}

// Writes content as samples/<name>, and its MD5 signature (named name) to
// <databaseFolder>/<name>.hdb. The signature line, empty on failure.
inline std::string AddHashSignature(const TempFolder& folder, const std::string& databaseFolder,
                                    const std::string& name, const std::string& content)
{
    const std::string sample = folder.Write("samples/" + name, content);
    ToolResult made = RunTool({"/usr/bin/sigtool", "--md5", sample});
    if (made.exitCode != 0)
        return "";
    folder.Write(databaseFolder + "/" + name + ".hdb", made.output);
    return made.output;
}
