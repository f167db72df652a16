// Runs python3 as an independent reference for encodings and checksums.
#pragma once

#include <string>
#include <vector>

using OracleCase = std::vector<std::string>;  // byte-string fields

// Runs script under python3 (at most 60 seconds) with the cases on its
// standard input. The script reads them with cases(), which yields each case
// as a list of bytes, and answers each with answer(*fields) (bytes, str or
// int fields), one answer per case. Returns the answers; an empty vector and
// a test failure when python3 fails.
std::vector<OracleCase> RunPythonOracle(const std::string& script, const std::vector<OracleCase>& cases);

// The bytes as lower-case hexadecimal digits, as Python's bytes.hex() writes them.
std::string Hex(const std::string& bytes);

// A string of the given bytes (for literals holding NUL).
inline std::string Bytes(const char* text, size_t length)
{
    return std::string(text, length);
}
