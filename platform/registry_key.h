// The stand-in for the Windows registry's machine keys: string values kept
// in a text file in the registry's own export form, by default
// "data/registry.reg" below the working folder:
//
//   [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters]
//   "NameServer"="192.0.2.53 192.0.2.54"
//
// Key paths and value names compare without case; inside a quoted text a
// doubled backslash stands for a backslash and \" for a double quote.
// Lines of other value types (dword:, hex:), comments (";") and the
// "REGEDIT4" or "Windows Registry Editor" heading are passed over. The file is read on every call.
#pragma once

#include <string>

class CRegistryKey {
public:
    static constexpr const char* kDefaultStore = "data/registry.reg";
    // The two roots below HKEY_LOCAL_MACHINE that readers name by number.
    static constexpr int kRootSystem = 0;
    static constexpr int kRootSoftware = 1;

    explicit CRegistryKey(std::string storePath = kDefaultStore) : path(std::move(storePath)) {}

    // Reads the string value valueName of the key "SYSTEM" (root 0) or
    // "SOFTWARE" (root 1) followed by the backslash-separated path (a
    // forward slash is taken as a backslash). Non-zero with a heap copy of
    // the value in *value (freed by the caller with free) when it was read;
    // 0 with *value null otherwise (no store, no such key or value, another
    // root). With trace set, a failed read is described on standard error.
    int ReadValueAtPath(int root, const char* keyPath, const char* valueName, char** value, int trace) const;

private:
    std::string path;
};
