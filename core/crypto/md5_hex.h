#pragma once

#include <cstdint>

// The MD5 digest of the bytes as 32 lower-case hex characters in a new
// malloc'd text; kCipherOk, or kCipherFailed for bad arguments.
int32_t MD5HexDigest(int32_t length, const void* data, char** out);
