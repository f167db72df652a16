#include "platform/registry_key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace {

constexpr std::string_view kMachinePrefix = "HKEY_LOCAL_MACHINE\\";

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Reads a quoted text starting at line[at] (the opening quote); the text
// without its escapes in out and the position after the closing quote, or
// npos when the quote is not closed.
size_t ReadQuoted(std::string_view line, size_t at, std::string& out)
{
    out.clear();
    for (size_t i = at + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            out += line[++i];
        } else if (line[i] == '"') {
            return i + 1;
        } else {
            out += line[i];
        }
    }
    return std::string_view::npos;
}

std::string TrimLine(std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

}  // namespace

int CRegistryKey::ReadValueAtPath(int root, const char* keyPath, const char* valueName, char** value,
                                  int trace) const
{
    *value = nullptr;
    if ((root != kRootSystem && root != kRootSoftware) || !keyPath || !valueName)
        return 0;
    std::string wanted(kMachinePrefix);
    wanted += root == kRootSystem ? "SYSTEM" : "SOFTWARE";
    if (*keyPath) {
        wanted += '\\';
        wanted += keyPath;
    }
    for (char& c : wanted)
        if (c == '/')
            c = '\\';
    while (!wanted.empty() && wanted.back() == '\\')
        wanted.pop_back();

    std::ifstream store(path);
    bool inKey = false;
    std::string raw;
    while (store && std::getline(store, raw)) {
        const std::string line = TrimLine(raw);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            inKey = line.back() == ']' && EqualNoCase(std::string_view(line).substr(1, line.size() - 2), wanted);
            continue;
        }
        if (!inKey || line[0] != '"')
            continue;
        std::string name;
        size_t after = ReadQuoted(line, 0, name);
        if (after == std::string::npos || !EqualNoCase(name, valueName))
            continue;
        if (after + 1 >= line.size() || line[after] != '=' || line[after + 1] != '"')
            continue;  // another value type
        std::string text;
        if (ReadQuoted(line, after + 1, text) == std::string::npos)
            continue;
        *value = strdup(text.c_str());
        return *value ? 1 : 0;
    }
    if (trace)
        std::fprintf(stderr, "Registry value %s\\%s not found in %s\n", wanted.c_str(), valueName, path.c_str());
    return 0;
}
