// The system's own settings kept in the registry store: text and number
// values in the subkey "Settings" of a program's key (HKEY_LOCAL_MACHINE\
// SOFTWARE\<name>[\<subname>], else the same below HKEY_CURRENT_USER\
// Software, as CRegistryKey::Open finds it), and values of one named
// setting in "Settings\<setting>". Each call opens its own key with full
// access and closes it. A write needs the program's key to exist; the
// "Settings" subkeys below it are made as needed.
#pragma once

#include "platform/registry_key.h"

#include <string>

// Reads the text value valueName of the key's "Settings": 1 with text set
// when found (a DWORD as its decimal text; an empty text is not found),
// else 0 with text unchanged.
int ReadRegistrySettingsValue(const char* name, const char* subname, const char* valueName, std::string* text,
                              const std::string& storePath = CRegistryKey::kDefaultStore);
// Writes text as the value valueName of the key's "Settings": 1 when
// written, 0 when the key is missing or the store cannot be written.
int WriteRegistrySettingsValue(const char* name, const char* subname, const char* valueName, const std::string& text,
                               const std::string& storePath = CRegistryKey::kDefaultStore);

// The number stored as valueName in the key's "Settings" (decimal, its
// leading digits); kPlatformNone when it is missing or empty.
long ReadRegistrySettingsInt(const char* name, const char* subname, const char* valueName,
                             const std::string& storePath = CRegistryKey::kDefaultStore);
// Writes value in decimal, or an empty text for -1 (which reads back as
// -1): 1 when written, as WriteRegistrySettingsValue.
int WriteRegistrySettingsInt(const char* name, const char* subname, const char* valueName, long value,
                             const std::string& storePath = CRegistryKey::kDefaultStore);

// Reads valueName of the key's "Settings\<setting>", as
// ReadRegistrySettingsValue; 0 for an empty or null setting name.
int ReadRegistrySetting(const char* name, const char* subname, const char* setting, const char* valueName,
                        std::string* text, const std::string& storePath = CRegistryKey::kDefaultStore);
// Writes path as valueName of the key's "Settings\<setting>"; a path whose
// last part (after its last "/" or "\") holds a dot names a file, and its
// folder (the text before that separator) is stored in its place; a path
// without a separator is stored as it is. 1 when written; 0 for an empty
// or null setting name, else as WriteRegistrySettingsValue.
int WriteRegistrySetting(const char* name, const char* subname, const char* setting, const char* valueName,
                         const std::string& path, const std::string& storePath = CRegistryKey::kDefaultStore);
