// The registry key of the system's settings and of the keys other programs
// leave under HKEY_LOCAL_MACHINE (Exchange detection, DNS settings), kept in
// the file-backed store of registry_store.h, by default "data/registry.reg"
// below the working folder. There is one tree: the 64-bit view that a key
// may ask for reads the same keys (and shows as "64bit" in the trace).
//
// Every operation may append a trace of what it opened and read to a text
// the caller gives ("OpenKey <name>[64bit]:SUCCESS|FAILURE", "ReadKey <n>",
// "ReadKey Cmp:<name>", "ReadKey REG_SZ:<text>", "ReadKey REG_DWORD:<n>",
// "ReadKey <type>: Unhandled", one per line). Not shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class CRegistryKey {
public:
    static constexpr const char* kDefaultStore = "data/registry.reg";
    // The two roots below HKEY_LOCAL_MACHINE that readers name by number.
    static constexpr int kRootSystem = 0;
    static constexpr int kRootSoftware = 1;
    // Flags of Open.
    static constexpr int kOpenFullAccess = 2;
    static constexpr int kOpen64BitView = 8;
    // Access masks.
    static constexpr uint32_t kKeyAllAccess = 0xF003F;
    static constexpr uint32_t kKeyQueryValue = 0x1;
    static constexpr uint32_t kKeyWow64View64 = 0x100;

    // No key open, full access.
    explicit CRegistryKey(std::string storePath = kDefaultStore) : storePath_(std::move(storePath)) {}
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Opens HKEY_LOCAL_MACHINE\SOFTWARE\name[\subname]: 1 when that opened.
    // Otherwise opens HKEY_CURRENT_USER\Software\name[\subname], which
    // leaves the key open (values can be read) but answers 0. Flag
    // kOpenFullAccess asks for full access (else reading only),
    // kOpen64BitView for the 64-bit view. An empty or null name opens
    // nothing and answers 1.
    int Open(const char* name, const char* subname, int flags, std::string* trace);
    // Closes the key; again: nothing.
    void Close() { key_.reset(); }
    bool IsOpen() const { return key_.has_value(); }

    // The full path of parent's subkey when it exists; with create set and
    // the key not read-only, also when it does not yet (it is made by the
    // first value written to it). nullopt otherwise.
    std::optional<std::string> OpenSubKey(const std::string& parent, const std::string& subkey, bool create,
                                          std::string* trace) const;

    // Reads the value valueName (without case) of the subkey of the open
    // key (the key itself when subkey is null or empty): 1 with the text
    // when found. A text value that is not empty gives its text, a DWORD
    // its decimal text; an empty text or another type is passed over.
    int ReadValue(const char* subkey, const char* valueName, std::string* text, std::string* trace) const;
    // Sets a text value in the subkey of the open key (made when missing):
    // 1 when written; 0 when the key is read-only, not open, or the store
    // could not be written.
    int WriteValue(const char* subkey, const char* valueName, const std::string& text);

    // Reads valueName at the backslash path (a forward slash counts as one;
    // double quotes group a level holding one) below
    // HKEY_LOCAL_MACHINE\SOFTWARE (root kRootSoftware) or \SYSTEM (root
    // kRootSystem), opening level by level for reading: 1 with the text as
    // ReadValue gives it, else 0 (another root included).
    int ReadValueAtPath(int root, const char* keyPath, const char* valueName, std::string* value,
                        std::string* trace) const;
    // The same value turned into a number (decimal, its leading digits).
    int ReadIntAtPath(int root, const char* keyPath, const char* valueName, long* value, std::string* trace) const;
    // 1 when every level of the path opened.
    int KeyExistsAtPath(int root, const char* keyPath, std::string* trace) const;

private:
    // The full path of the key at the path below root, opened level by
    // level; nullopt when a level is missing.
    std::optional<std::string> OpenPath(int root, const char* keyPath, std::string* trace) const;

    std::string storePath_;
    std::optional<std::string> key_;
    uint32_t access_ = kKeyAllAccess;
};
