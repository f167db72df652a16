// File names and paths.
//
// '/' is the separator on disk; a '\' from input counts as a separator too.
// The joining functions AppendPathPart and AppendPath trust their parts; a
// name that comes from outside (a request, a message, a peer) is joined to
// its folder with AppendPathInside, which refuses to leave the folder.
#pragma once

#include <cstdint>

class CBinStr;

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
// become '_', a NUL becomes '0', and with replaceRanges control bytes become
// '0' and bytes above 0x7F '_'; a name of "." or ".." becomes underscores.
// The set: strict 0, the characters ; * : / \ < " ' ` ? ! > | CR LF TAB;
// strict nonzero, every punctuation character and blank but the full stop
// (that too with extended nonzero).
void SanitizeFileNameIn(char* data, int32_t length, int extended, int strict, int replaceRanges);
// Cuts at the last separator until that separator is the first byte, follows
// another separator ("scheme://host"), or there is none. Returns the new length.
int32_t TrimToRootIn(char* data, int32_t length, char separator);
// 1 when the text equals text, or equals it but for one trailing character
// on either side.
int EqualsIgnoringTrailingIn(const char* data, int32_t length, const char* text, char character);

// Appends part (partLength < 0: zero-terminated) to path with exactly one
// separator between the old text and it; with trailingSeparator nonzero the
// result ends with a separator. Returns the new length.
int32_t AppendPathPart(CBinStr& path, int32_t partLength, const char* part, int trailingSeparator,
                       char separator);
// TrimToRootIn on the path; 1 when something was cut.
int TrimToRoot(CBinStr& path, char separator);
// A part beginning with the separator replaces everything after the root
// (TrimToRoot); any other part is appended with AppendPathPart.
int32_t AppendPath(CBinStr& path, const char* part, char separator);
// Appends a relative name from outside input below the folder the string
// holds, with '/' between the pieces. '\' counts as a separator, empty and
// "." segments are dropped and ".." removes the segment before it within the
// name. Returns 1, or 0 with the string unchanged when the name is absolute,
// holds a NUL, would climb above the folder, or has a segment that
// percent-decodes to ".", "..", a separator or a NUL.
int AppendPathInside(CBinStr& folder, int32_t partLength, const char* part, int trailingSeparator);
