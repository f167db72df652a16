/*
 * Turns a stored setting into a list of strings in two steps: the raw value is read from the
 * configuration, then one scanner cuts it into items. A descriptor key is first resolved to its
 * section and stored name, and from there takes the same path as a plain section key. A key that
 * cannot be resolved ends early with an empty list, so callers can loop over the result without a
 * null test.
 */
#include "archive/list_setting.h"

#include "core/config/config.h"
#include "core/config/config_table.h"
#include "foundation/text/string_trim.h"

#include <string>

std::unique_ptr<CSZList> SplitListItems(std::string_view text)
{
    auto items = std::make_unique<CSZList>();
    auto add = [&](std::string_view item) {
        item = TrimmedView(item, kTrimSpaceTab);
        // The length test keeps a lone quote from serving as both its own opening and closing
        // mark.
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
            item = item.substr(1, item.size() - 2);
        if (!item.empty())
            items->AddCopy(std::string(item).c_str());
    };
    // Each quote flips this, so a,"b,c" gives a and b,c; after an unclosed quote the rest of the
    // text is one item.
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == ',' && !quoted) {
            add(text.substr(start, i - start));
            start = i + 1;
        }
    }
    add(text.substr(start));
    return items;
}

std::unique_ptr<CSZList> ReadListSetting(const CConfig& config, CXMLElement* root, const char* key)
{
    const CConfigEntry* entry = CConfigTable::Find(root, key, nullptr);
    if (!entry || !entry->storedName)
        return std::make_unique<CSZList>();
    return ReadSectionList(config, entry->StoredSectionName(), entry->storedName);
}

std::unique_ptr<CSZList> ReadSectionList(const CConfig& config, const char* section, const char* key)
{
    CStr value;
    config.ReadString(section, key, value, "");
    return SplitListItems(value.data ? std::string_view(value.data, value.length) : std::string_view());
}
