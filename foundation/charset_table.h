// The character sets the system knows by MIME name, indexed 0 to 31. The
// index is the charset number stored with converted text and used by the
// code tables (code_tables.h).
#pragma once

#include <cstdint>

inline constexpr int32_t kCharsetCount = 32;

// Charset indexes that other code names directly.
enum CharsetIndex : int32_t {
    kCharsetLatin1 = 0,
    kCharsetUsAscii = 1,
    kCharsetUtf8 = 2,
    kCharsetUcs2 = 3,
    kCharsetWindows1252 = 28,
    kCharsetUtf7 = 31,
};

// The index of a MIME charset name (compared without regard to case); -1 for
// a null, empty or unlisted name.
int32_t GetCharsetIndex(const char* name);
