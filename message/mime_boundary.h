// Searches of a message's data source for multipart boundary lines. The
// source is read in windows of 128 KB; a window that holds no match is
// followed by one that starts 8 bytes plus the boundary length before its
// end, so a boundary cut by the window edge is found. Every byte is
// searched: a NUL byte in a body hides nothing.
#pragma once

#include <cstdint>
#include <string_view>

class CStream;

inline constexpr int32_t kBoundaryWindow = 131072;

// The first place at or after from where "--", the boundary and then CR, LF,
// ';' or "--" stand; dashes right before the boundary text may be the
// boundary's own. Returns the position of the "--" that opens the line, kMimeNotFound
// when there is none; *closing tells whether "--" follows the boundary.
int32_t FindNextBoundary(CStream* source, int32_t from, std::string_view boundary, bool* closing);

// The same, but only CR, LF or "--" may follow the boundary (a ';' does not
// end a part).
int32_t FindBoundaryLine(CStream* source, int32_t from, std::string_view boundary);
