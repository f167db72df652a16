// The Exchange plug-in's file search and registration.
#include "mailcore/exchange/exchange_plugin.h"

#include "foundation/system/process.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char kStem[] = "exchangeplugin";
constexpr const char kExtension[] = ".dll";

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool IsFile(const std::string& name)
{
    std::error_code error;
    return std::filesystem::is_regular_file(name, error);
}

// The size test comes first so that the stem and the extension cannot overlap and the subtraction
// cannot wrap: the shortest match has 14 + 4 = 18 characters, "exchangeplugin.dll" itself. The
// comparison is case-sensitive.
bool MatchesMask(const std::string& name)
{
    const std::string stem = kStem;
    const std::string extension = kExtension;
    return name.size() >= stem.size() + extension.size() && name.compare(0, stem.size(), stem) == 0 &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

}  // namespace

std::string FindExchangePlugin(const char* versionText)
{
    const std::string version = versionText ? versionText : "";
    // With "2007" this tries "exchangeplugin2007.dll". A version holding a slash would name a file
    // in another folder, so it goes straight to the unversioned name.
    if (version.find('/') == std::string::npos) {
        const std::string versioned = kStem + version + kExtension;
        if (IsFile(versioned))
            return versioned;
    }
    const std::string plain = std::string(kStem) + kExtension;
    if (IsFile(plain))
        return plain;
    std::string first;
    std::error_code error;
    // Directory order is unspecified, so the smallest name is kept to make the choice repeatable.
    // A folder that cannot be opened yields no entries and leaves first empty.
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        std::error_code typeError;
        if (!entry.is_regular_file(typeError))
            continue;
        const std::string name = entry.path().filename().string();
        if (MatchesMask(name) && (first.empty() || name < first))
            first = name;
    }
    return first;
}

int32_t RegisterExchangePlugin(int registerFlag, const char* versionText, std::string* plugin,
                               std::string* outcome)
{
    outcome->clear();
    *plugin = FindExchangePlugin(versionText);
    if (plugin->empty())
        return 0;
    char* errorText = nullptr;
    const int32_t result = RegisterDll(plugin->c_str(), registerFlag, &errorText);
    // The error text is handed over by RegisterDll; it is copied into outcome and then freed here.
    if (errorText) {
        *outcome = errorText;
        free(errorText);
    }
    return result;
}
