/*
 * Loads a plain settings file and turns its stored strings into typed values. Text, lists and
 * passwords are read through ReadString into a local string and converted from there, while a bool
 * is parsed straight from the line that FindItem returns. The result code of the lookup is passed
 * on, so callers can tell a stored value from a default.
 */
#include "core/config/config.h"

#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "foundation/text/sz_buf.h"
#include "foundation/containers/sz_list.h"
#include "core/crypto/encrypted_file.h"
#include "core/crypto/rsa_cipher.h"
#include "foundation/text/quoting.h"
#include "core/core_result.h"

#include <cstdlib>
#include <cstring>

int32_t CConfig::Load()
{
    if (!fileName.data || !FileExists(fileName.data))
        return kConfigNoFile;
    char* bytes = nullptr;
    int32_t length = ReadFileRaw(fileName.data, &bytes, nullptr, nullptr, "rb");
    int32_t result;
    // The length is tested first, so memcmp never reads past a file shorter than the mark. A
    // marked file skips LoadBytes, which leaves the current settings in place.
    if (length >= kEncryptedMarkLength && std::memcmp(bytes, kEncryptedMark, kEncryptedMarkLength) == 0)
        result = -5;
    else
        result = LoadBytes(bytes, length);
    std::free(bytes);
    return result;
}

int32_t CConfig::Touch()
{
    return fileName.data && TouchFile(fileName.data) ? kConfigOk : kConfigNoFile;
}

int32_t CConfig::SaveCopy(const char* path)
{
    if (path && *path)
        return SaveTo(path);
    // With no path given, "quarn.cfg" is saved as "quarn.cfg.backup"; fileName itself does not
    // change.
    CStr backup(fileName.length, fileName.data);
    backup.AppendSz(".backup");
    return SaveTo(backup.data);
}

int32_t CConfig::ReadText(const char* section, const char* key, CSZBuf& out, const char* defaultValue) const
{
    CStr text;
    int32_t result = ReadString(section, key, text, defaultValue);
    // -2 is the bad key result, on which out keeps its old content.
    if (result != -2)
        out.Set(static_cast<uint32_t>(text.length), text.data);
    return result;
}

int32_t CConfig::ReadLong(const char* section, const char* key, int32_t* out, int32_t defaultValue) const
{
    // Tested before ReadInt is called, so a bad key cannot touch out.
    if (!key || !*key)
        return kConfigBadKey;
    return ReadInt(section, key, out, defaultValue);
}

int32_t CConfig::ReadBool(const char* section, const char* key, int32_t* out, int32_t defaultValue) const
{
    if (!key || !*key)
        return kConfigBadKey;
    return BoolOf(FindItem(section, key), out, defaultValue);
}

int32_t CConfig::BoolOf(const CConfigItem* item, int32_t* out, int32_t defaultValue)
{
    if (out)
        *out = item ? ParseBool(item->Value()) : defaultValue;
    return item ? kConfigOk : kConfigDefault;
}

int32_t CConfig::ReadList(const char* section, const char* key, CSZList** out) const
{
    CStr text;
    int32_t result = ReadString(section, key, text, nullptr);
    // The caller owns the new list. A key stored with an empty value gives an empty list, not
    // null.
    if (result == 0 && out)
        *out = text.length > 0 ? text.Tokenize(",", 4, "\"", 1, 0, 0) : new CSZList;
    return result;
}

int32_t CConfig::ReadPassword(const char* section, const char* key, CStr& out, const char* defaultValue) const
{
    CStr text;
    int32_t result = ReadString(section, key, text, defaultValue);
    if (result == -2)
        return result;
    // The quotes come off first, so that UnwrapRSAString gets the bare value.
    Unquote(text);
    UnwrapRSAString(text.length, text.data, out);
    if (text.data)
        explicit_bzero(text.data, static_cast<size_t>(text.length));
    return result;
}
