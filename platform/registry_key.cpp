/*
 * A key here is just its full path as text: opening one asks the store whether that path exists,
 * and key_ remembers it. Each lookup, read or write goes through a temporary CRegistryStore made
 * from storePath_, so this object holds no values itself. Open sets key_, on which ReadValue and
 * WriteValue then work. The AtPath methods leave key_ and access_ alone: they walk the path from a
 * root with a separate reader object, so they need no Open before them.
 */
#include "platform/registry_key.h"

#include "platform/registry_store.h"

#include <cstdlib>
#include <strings.h>
#include <vector>

namespace {

constexpr const char* kMachineSoftware = "HKEY_LOCAL_MACHINE\\SOFTWARE";
constexpr const char* kMachineSystem = "HKEY_LOCAL_MACHINE\\SYSTEM";
constexpr const char* kUserSoftware = "HKEY_CURRENT_USER\\Software";

void Trace(std::string* trace, const std::string& line)
{
    if (trace)
        *trace += line;
}

// The levels of a path: split at backslashes and slashes outside double
// quotes, the quotes dropped, empty levels passed over.
std::vector<std::string> SplitLevels(const char* path)
{
    std::vector<std::string> levels;
    std::string level;
    bool quoted = false;
    for (const char* p = path; *p; ++p) {
        // Inside quotes a separator is an ordinary character: a\"b/c"\d gives the levels a, b/c
        // and d. Doubled, leading or trailing separators add no level.
        if (*p == '"') {
            quoted = !quoted;
        } else if (!quoted && (*p == '\\' || *p == '/')) {
            if (!level.empty())
                levels.push_back(std::move(level));
            level.clear();
        } else {
            level += *p;
        }
    }
    if (!level.empty())
        levels.push_back(std::move(level));
    return levels;
}

}  // namespace

std::optional<std::string> CRegistryKey::OpenSubKey(const std::string& parent, const std::string& subkey, bool create,
                                                    std::string* trace) const
{
    std::string name = subkey;
    // Trailing backslashes are dropped so that the path matches the form without them; a subkey
    // that is empty after this means the parent itself.
    while (!name.empty() && name.back() == '\\')
        name.pop_back();
    const std::string full = name.empty() ? parent : parent + "\\" + name;
    const bool opened = CRegistryStore(storePath_).KeyExists(full);
    Trace(trace, "OpenKey " + subkey + ((access_ & kKeyWow64View64) ? "64bit" : "") +
                     (opened ? ":SUCCESS\n" : ":FAILURE\n"));
    // The whole mask is compared, because kKeyQueryValue (0x1) is one of the bits of kKeyAllAccess
    // (0xF003F) and a test for any common bit would let a read-only key through. A key that is
    // still to be created is returned here although the trace already says FAILURE.
    if (opened || (create && (access_ & kKeyAllAccess) == kKeyAllAccess))
        return full;
    // One tree serves both views, so the 64-bit view finds nothing more.
    return std::nullopt;
}

int CRegistryKey::Open(const char* name, const char* subname, int flags, std::string* trace)
{
    // Closed before the name is checked, so that no earlier key stays open when the name is empty
    // or neither root has the key.
    Close();
    if (!name || !*name)
        return 1;
    access_ = (flags & kOpenFullAccess) ? kKeyAllAccess : kKeyQueryValue;
    if (flags & kOpen64BitView)
        access_ |= kKeyWow64View64;
    std::string subkey = name;
    if (subname && *subname)
        subkey += std::string("\\") + subname;
    key_ = OpenSubKey(kMachineSoftware, subkey, false, trace);
    if (key_)
        return 1;
    key_ = OpenSubKey(kUserSoftware, subkey, false, trace);
    return 0;
}

int CRegistryKey::ReadValue(const char* subkey, const char* valueName, std::string* text, std::string* trace) const
{
    if (!key_ || !valueName)
        return 0;
    // Works on a copy, so reading from a subkey does not move the open key.
    std::optional<std::string> key = key_;
    if (subkey && *subkey)
        key = OpenSubKey(*key_, subkey, false, trace);
    if (!key)
        return 0;
    const std::vector<RegistryValue> values = CRegistryStore(storePath_).Values(*key);
    Trace(trace, "ReadKey " + std::to_string(values.size()) + "\n");
    for (const RegistryValue& value : values) {
        Trace(trace, "ReadKey Cmp:" + value.name + "\n");
        // A matching name does not end the search: when its value is an empty text or of an
        // unhandled type, the loop goes on to the values after it.
        if (strcasecmp(value.name.c_str(), valueName) != 0)
            continue;
        if (value.type == kRegSz && !value.text.empty()) {
            Trace(trace, "ReadKey REG_SZ:" + value.text + "\n");
            *text = value.text;
            return 1;
        }
        if (value.type == kRegDword) {
            *text = std::to_string(static_cast<long>(value.number));
            Trace(trace, "ReadKey REG_DWORD:" + *text + "\n");
            return 1;
        }
        // An empty text is passed over without this line; only types other than text and DWORD are
        // reported.
        if (value.type != kRegSz)
            Trace(trace, "ReadKey " + std::to_string(value.type) + ": Unhandled\n");
    }
    return 0;
}

int CRegistryKey::WriteValue(const char* subkey, const char* valueName, const std::string& text)
{
    // A key opened without kOpenFullAccess is refused here, before the store is touched.
    if (!key_ || !valueName || !*valueName || (access_ & kKeyAllAccess) != kKeyAllAccess)
        return 0;
    // With create set and full access checked above, a missing subkey still yields its path, and
    // SetText then writes to it.
    std::optional<std::string> key = OpenSubKey(*key_, subkey ? subkey : "", true, nullptr);
    if (!key)
        return 0;
    return CRegistryStore(storePath_).SetText(*key, valueName, text) ? 1 : 0;
}

std::optional<std::string> CRegistryKey::OpenPath(int root, const char* keyPath, std::string* trace) const
{
    if ((root != kRootSystem && root != kRootSoftware) || !keyPath)
        return std::nullopt;
    // The reader has query access only, so the trace lines carry no "64bit" mark even when this
    // object was opened with that view.
    CRegistryKey reader(storePath_);
    reader.access_ = kKeyQueryValue;
    // The root itself is not looked up, so an empty path answers the root.
    std::optional<std::string> key = root == kRootSoftware ? kMachineSoftware : kMachineSystem;
    for (const std::string& level : SplitLevels(keyPath)) {
        // Each level is looked up and traced by its own name, and the first missing one ends the
        // walk. For a\b with only a present, the trace is "OpenKey a:SUCCESS" and then "OpenKey
        // b:FAILURE".
        key = reader.OpenSubKey(*key, level, false, trace);
        if (!key)
            return std::nullopt;
    }
    return key;
}

int CRegistryKey::ReadValueAtPath(int root, const char* keyPath, const char* valueName, std::string* value,
                                  std::string* trace) const
{
    std::optional<std::string> key = OpenPath(root, keyPath, trace);
    if (!key)
        return 0;
    CRegistryKey reader(storePath_);
    // The path was already checked level by level, so it is set directly; the null subkey below
    // makes ReadValue use it without another lookup.
    reader.key_ = key;
    return reader.ReadValue(nullptr, valueName, value, trace);
}

int CRegistryKey::ReadIntAtPath(int root, const char* keyPath, const char* valueName, long* value,
                                std::string* trace) const
{
    std::string text;
    if (!ReadValueAtPath(root, keyPath, valueName, &text, trace))
        return 0;
    *value = std::strtol(text.c_str(), nullptr, 10);
    // A DWORD arrives as its decimal text and is parsed back. A text such as "12abc" gives 12, and
    // one without leading digits gives 0 and still counts as found; when the value is missing,
    // *value is left as it was.
    return 1;
}

int CRegistryKey::KeyExistsAtPath(int root, const char* keyPath, std::string* trace) const
{
    return OpenPath(root, keyPath, trace) ? 1 : 0;
}
