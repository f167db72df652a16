// Runs the real quarn program in a test's folder with the given arguments,
// bounded in time, its output and error kept together.
#pragma once

#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <string>
#include <vector>

inline ToolResult RunQuarnIn(const TempFolder& folder, std::vector<std::string> arguments, int timeoutMs = 60000)
{
    arguments.insert(arguments.begin(), QuarnProgram());
    return RunTool(arguments, timeoutMs, folder.Path().c_str());
}
