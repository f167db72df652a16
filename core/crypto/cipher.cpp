/*
 * Keeps a cipher's two keys as owned copies. Both setters go through CopyKey, which replaces the
 * old key only after the new copy exists, so a refused call leaves it unchanged.
 */
#include "core/crypto/cipher.h"

#include "foundation/text/binstr_take.h"
#include "core/core_result.h"

namespace {

int32_t CopyKey(int32_t length, const void* bytes, CStr& key)
{
    if (!bytes || length <= 0)
        return kCipherFailed;
    CStr copy(length, bytes);
    if (!copy.data)
        return kCipherFailed;
    TakeBuffer(key, copy);
    return 0;
}

} // namespace

CCipher::~CCipher() = default;

int32_t CCipher::SetKeyA(int32_t length, const void* bytes)
{
    return CopyKey(length, bytes, keyA);
}

int32_t CCipher::SetKeyB(int32_t length, const void* bytes)
{
    return CopyKey(length, bytes, keyB);
}
