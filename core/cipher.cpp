/*
 * Stores a cipher's two keys as heap copies that the object owns and its destructor frees.
 */
#include "core/cipher.h"

#include <cstdlib>
#include <cstring>

namespace {

int32_t CopyKey(int32_t length, const void* bytes, int32_t* keyLength, char** key)
{
    if (!bytes || length <= 0)
        return -1;
    char* copy = static_cast<char*>(std::malloc(length));
    if (!copy)
        return -1;
    // The old key is released only after the copy is complete, so a failed call leaves key and
    // length unchanged.
    std::memcpy(copy, bytes, length);
    std::free(*key);
    *key = copy;
    *keyLength = length;
    return 0;
}

} // namespace

CCipher::~CCipher()
{
    std::free(keyA);
    std::free(keyB);
}

int32_t CCipher::SetKeyA(int32_t length, const void* bytes)
{
    return CopyKey(length, bytes, &keyALength, &keyA);
}

int32_t CCipher::SetKeyB(int32_t length, const void* bytes)
{
    return CopyKey(length, bytes, &keyBLength, &keyB);
}
