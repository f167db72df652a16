/*
 * Flips the bits of key in each byte of a buffer, either into a fresh zeroed allocation or at the
 * end of a CBinStr. Applying the same key again gives the original bytes back.
 */
#include "foundation/codecs/xor_bytes.h"

#include "foundation/text/binstr.h"

#include <cstdlib>

char* XorCopy(int32_t length, const void* data, char key)
{
    if (length < 0)
        length = 0;
    char* copy = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 32, 1));
    if (!copy)
        return nullptr;
    const char* in = static_cast<const char*>(data);
    // Null data leaves the whole buffer zero.
    for (int32_t i = 0; in && i < length; i++)
        copy[i] = static_cast<char>(in[i] ^ key);
    return copy;
}

char* XorCopy2(int32_t length, const void* data, char key)
{
    return XorCopy(length, data, key);
}

int32_t XorBytes(std::string_view in, CBinStr& out, char key)
{
    const int32_t count = static_cast<int32_t>(in.size());
    // The size comparison rejects inputs too long for int32_t.
    if (count <= 0 || static_cast<size_t>(count) != in.size() || !out.GrowFor(count))
        return out.length;
    char* w = out.data + out.length;
    for (int32_t i = 0; i < count; i++)
        w[i] = static_cast<char>(in[i] ^ key);
    out.length += count;
    out.data[out.length] = 0;
    return out.length;
}
