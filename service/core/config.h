// The application's configuration: a settings store (config_store.h) that
// refuses encrypted files, keeps a backup copy, and answers the reads of the
// typed accessors.
//
// The reads below work on stored section names and keys. Components do not
// call them: they name a setting by its descriptor key and use the typed
// accessors, which find the stored names in the configuration descriptor.
#pragma once

#include "service/core/config_store.h"

class CSZBuf;
class CSZList;

class CConfig : public CConfigStore {
public:
    CConfig() = default;
    explicit CConfig(const char* path) : CConfigStore(path) {}

    // As CConfigStore::Load, but -3 when the file does not exist and -5 (the
    // store unchanged) when it begins with the encrypted-file header.
    int32_t Load() override;
    // Makes the file's modification time now without changing it; 0 or -3.
    virtual int32_t Touch();
    // SaveFile to path, or to the file name with ".backup" appended.
    virtual int32_t SaveCopy(const char* path);

    // Reads with the results of ReadString: 0 found, -1 not found (out = the
    // default), -2 for a null or empty key. ReadText is ReadString into a
    // CSZBuf. ReadLong is ReadInt but leaves out alone on -2; ReadBool reads
    // the stored value with ParseBool and leaves out alone on -2.
    int32_t ReadText(const char* section, const char* key, CSZBuf& out, const char* defaultValue) const;
    int32_t ReadLong(const char* section, const char* key, int32_t* out, int32_t defaultValue) const;
    int32_t ReadBool(const char* section, const char* key, int32_t* out, int32_t defaultValue) const;
    // On 0, *out is a new list of the value's items cut at "," (a double
    // quote groups, items unquoted); otherwise *out is left alone.
    int32_t ReadList(const char* section, const char* key, CSZList** out) const;
    // ReadString, then the value unquoted and, when it is the RSA string form
    // of a password, decrypted; a plain-text password reads as it stands.
    int32_t ReadPassword(const char* section, const char* key, CStr& out, const char* defaultValue) const;
};
