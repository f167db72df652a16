/*
 * Orders folder paths without regard to letter case or to one trailing separator, directly or as a
 * callback for sorting arrays of char pointers.
 */
#include "foundation/system/system_services.h"

#include "foundation/files/path_names.h"

#include <cctype>

int CompareFolderPaths(const char* a, const char* b)
{
    // Bytes above 0x7F must reach tolower as unsigned values; null compares as an empty text.
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a ? a : "");
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b ? b : "");
    while (std::tolower(*x) == std::tolower(*y)) {
        if (!*x)
            return 0;
        x++;
        y++;
    }
    // One leftover separator is skipped, so "a/b/" equals "a/b", while "a/b//" sorts after it.
    if (IsPathSeparator(static_cast<char>(*x)) && !*y)
        x++;
    else if (IsPathSeparator(static_cast<char>(*y)) && !*x)
        y++;
    return std::tolower(*x) - std::tolower(*y);
}

int CompareFolderPaths(const void* a, const void* b)
{
    return CompareFolderPaths(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}
