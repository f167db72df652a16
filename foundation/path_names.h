// File names and paths.
//
// '/' is the separator on disk; a '\' from input counts as a separator too.
// The joining members of CBinStr (AppendPathPart, AppendPath) trust their
// parts; a name that comes from outside (a request, a message, a peer) is
// joined to its folder with CBinStr::AppendPathInside, which refuses to
// leave the folder.
#pragma once

#include <cstdint>

constexpr bool IsPathSeparator(char c)
{
    return c == '/' || c == '\\';
}

// A malloc'd copy of the text after the last '.' of the last path segment,
// with any part from the last '#' ignored; null when there is no such '.' or
// more than seven characters follow it.
char* GetFileExtension(const char* text);

// In place: each ".." segment removes itself and the segment before it, and
// "." segments are removed ("a/./b/../c" gives "a/c"). Either separator counts.
// A ".." with no segment before it to remove (at the start, after "//" or
// after a host that follows "//") stays where it is, and the result is then 0:
// the text would climb above its start. Otherwise 1.
int CollapseDotSegments(char* text);
