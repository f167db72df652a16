// The file behind the registry stand-in: the registry's own export form,
//
//   [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters]
//   "NameServer"="192.0.2.53 192.0.2.54"
//   "Count"=dword:00000005
//
// with keys below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER. Key paths and
// value names compare without case; inside a quoted text a backslash
// escapes the next character (\\ and \"). A key exists when it is named in
// a heading or lies above one that is. Comments (";"), the "REGEDIT4" or
// "Windows Registry Editor" heading and values of other types (hex:) are
// kept as they are when the file is written back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Registry value types as the registry numbers them.
enum RegistryValueType : int {
    kRegNone = 0,
    kRegSz = 1,
    kRegBinary = 3,
    kRegDword = 4,
};

struct RegistryValue {
    std::string name;
    RegistryValueType type = kRegNone;
    std::string text;     // kRegSz
    uint32_t number = 0;  // kRegDword
};

class CRegistryStore {
public:
    // Reads the file at path; a missing or unreadable file is an empty store.
    explicit CRegistryStore(std::string path);

    // Whether the key (a full path from its root, "\" separated) exists.
    bool KeyExists(const std::string& key) const;
    // The values of the key in file order; empty when it has none.
    std::vector<RegistryValue> Values(const std::string& key) const;
    // Sets a text value of the key, adding the key when it is missing, and
    // writes the file through a temporary file renamed over it. False when
    // the file could not be written (the file is then unchanged).
    bool SetText(const std::string& key, const std::string& name, const std::string& text);

private:
    struct Section {
        std::string key;                 // "" for the lines before the first heading
        std::vector<std::string> lines;  // the value lines and comments below it
    };

    // The index of the key's section; sections_.size() when it has none.
    size_t Find(const std::string& key) const;
    bool Save() const;

    std::string path_;
    std::vector<Section> sections_;
};
