// Runs a real program (openssl, ss, ...) for the tests, with a time limit.
#pragma once

#include <string>
#include <vector>

struct ToolResult {
    int exitCode = -1;   // -1 when it could not start or ran out of time
    std::string output;  // standard output and error, as they arrived
};

// Runs argv[0] (looked up on PATH) with the other arguments, at most
// timeoutMs milliseconds, in folder when given.
ToolResult RunTool(const std::vector<std::string>& argv, int timeoutMs = 20000,
                   const char* folder = nullptr);
