/*
 * Builds a subkey path at or below "Settings" and hands it, with the value name, to a CRegistryKey
 * made for that one call. SettingsSubkey turns the setting name into the path, ReadSettings and
 * WriteSettings do the registry access, and the public functions are thin layers over them, two of
 * which convert numbers to and from text. An empty path marks a refused setting name: both helpers
 * return 0 on it before a key is opened.
 */
#include "platform/registry_settings.h"
#include "platform/platform_result.h"

#include <cstdlib>

namespace {

constexpr const char* kSettingsKey = "Settings";

// The key's "Settings", or "Settings\<setting>" with a setting; empty for
// an empty setting name given.
std::string SettingsSubkey(const char* setting)
{
    if (!setting)
        return kSettingsKey;
    return *setting ? std::string(kSettingsKey) + "\\" + setting : std::string();
}

int ReadSettings(const char* name, const char* subname, const std::string& subkey, const char* valueName,
                 std::string* text, const std::string& storePath)
{
    if (subkey.empty() || !text)
        return 0;
    CRegistryKey key(storePath);
    key.Open(name, subname, CRegistryKey::kOpenFullAccess, nullptr);
    return key.ReadValue(subkey.c_str(), valueName, text, nullptr);
}

int WriteSettings(const char* name, const char* subname, const std::string& subkey, const char* valueName,
                  const std::string& text, const std::string& storePath)
{
    if (subkey.empty())
        return 0;
    CRegistryKey key(storePath);
    key.Open(name, subname, CRegistryKey::kOpenFullAccess, nullptr);
    return key.WriteValue(subkey.c_str(), valueName, text);
}

}  // namespace

int ReadRegistrySettingsValue(const char* name, const char* subname, const char* valueName, std::string* text,
                              const std::string& storePath)
{
    return ReadSettings(name, subname, SettingsSubkey(nullptr), valueName, text, storePath);
}

int WriteRegistrySettingsValue(const char* name, const char* subname, const char* valueName, const std::string& text,
                               const std::string& storePath)
{
    return WriteSettings(name, subname, SettingsSubkey(nullptr), valueName, text, storePath);
}

long ReadRegistrySettingsInt(const char* name, const char* subname, const char* valueName,
                             const std::string& storePath)
{
    std::string text;
    if (!ReadRegistrySettingsValue(name, subname, valueName, &text, storePath))
        return kPlatformNone;
    // Parsing stops at the first character that is not a digit, so "12ab" gives 12. A text with no
    // leading number, such as "abc", gives 0, not kPlatformNone.
    return std::strtol(text.c_str(), nullptr, 10);
}

int WriteRegistrySettingsInt(const char* name, const char* subname, const char* valueName, long value,
                             const std::string& storePath)
{
    return WriteRegistrySettingsValue(name, subname, valueName, value == -1 ? std::string() : std::to_string(value),
                                      storePath);
}

int ReadRegistrySetting(const char* name, const char* subname, const char* setting, const char* valueName,
                        std::string* text, const std::string& storePath)
{
    // Null becomes "" because SettingsSubkey takes null to mean "Settings" itself; passed on as it
    // is, a missing setting name would reach the general values instead of giving 0.
    return ReadSettings(name, subname, SettingsSubkey(setting ? setting : ""), valueName, text, storePath);
}

int WriteRegistrySetting(const char* name, const char* subname, const char* setting, const char* valueName,
                         const std::string& path, const std::string& storePath)
{
    std::string stored = path;
    const size_t separator = path.find_last_of("/\\");
    // The dot is looked for from the last separator on, so one in a higher folder does not count:
    // "C:\data\log.txt" is cut to "C:\data", while "C:\v.1\logs" stays whole.
    if (separator != std::string::npos && path.find('.', separator) != std::string::npos)
        stored.erase(separator);
    return WriteSettings(name, subname, SettingsSubkey(setting ? setting : ""), valueName, stored, storePath);
}
