// The one-byte XOR scramble of tokens and ids.
#pragma once

#include <cstdint>
#include <string_view>

class CBinStr;

// A new heap buffer of length + 32 bytes holding every byte XOR key, a NUL
// after them; null when it cannot be allocated. The caller frees it.
char* XorCopy(int32_t length, const void* data, char key);
char* XorCopy2(int32_t length, const void* data, char key);

// Appends every byte of in XOR key to out; returns out's new length
// (unchanged when the room cannot be had).
int32_t XorBytes(std::string_view in, CBinStr& out, char key);
