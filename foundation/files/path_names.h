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

// The in-place helpers behind the path members of both counted string
// families, over data[0 .. length).
//
// Makes the bytes usable as one file name: the bytes of the forbidden set
// (see CBinStr::SanitizeFileName) become '_', a NUL becomes '0', and with
// replaceRanges control bytes become '0' and bytes above 0x7F '_'; a name of
// "." or ".." becomes underscores.
void SanitizeFileNameIn(char* data, int32_t length, int extended, int strict, int replaceRanges);
// Cuts at the last separator until that separator is the first byte, follows
// another separator ("scheme://host"), or there is none. Returns the new length.
int32_t TrimToRootIn(char* data, int32_t length, char separator);
// 1 when the text equals text, or equals it but for one trailing character
// on either side.
int EqualsIgnoringTrailingIn(const char* data, int32_t length, const char* text, char character);
