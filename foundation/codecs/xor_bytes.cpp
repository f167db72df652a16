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
    for (int32_t i = 0; in && i < length; i++)
        copy[i] = static_cast<char>(in[i] ^ key);
    return copy;
}

char* XorCopy2(int32_t length, const void* data, char key)
{
    return XorCopy(length, data, key);
}

void CBinStr::XorBytes(char key)
{
    for (int32_t i = 0; data && i < length; i++)
        data[i] = static_cast<char>(data[i] ^ key);
}

void CBinStr::XorBytes2(char key)
{
    XorBytes(key);
}
