// The file-system boundary. Paths arrive from configuration files written on
// Windows, from the administration tool and from peers with either separator;
// on disk the separator is '/', so every path is converted here before it
// reaches a system call.
#pragma once

#include <string>

// True when path names nothing: null or "".
inline bool PathIsEmpty(const char* path)
{
    return !path || !*path;
}

inline std::string DiskPath(const char* path)
{
    std::string converted(path ? path : "");
    for (char& c : converted) {
        if (c == '\\')
            c = '/';
    }
    return converted;
}
