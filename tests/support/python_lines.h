// Asks Debian's python3 a question per text: the oracle tables of the parser
// tests run a small script over their texts and read one answer line each.
#pragma once

#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// The bytes of text as lower-case hex, "-" when empty: any bytes pass
// through an argument or an answer line so.
inline std::string HexOfBytes(const std::string& text)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// The bytes that HexOfBytes wrote.
inline std::string BytesOfHex(const std::string& hex)
{
    if (hex == "-")
        return "";
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Runs /usr/bin/python3 -c script with the texts as its arguments, and
// returns the lines it printed. A failed run fails the test that asked. The
// bound only ends a script that hangs: a loaded machine may take long.
inline std::vector<std::string> PythonLines(const char* script, const std::vector<std::string>& texts)
{
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), texts.begin(), texts.end());
    const ToolResult run = RunTool(argv, 120000);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> lines;
    std::istringstream stream(run.output);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}
