// Typed reads of the processes' shared kinds of setting.
#include "mailcore/process_settings.h"

#include "core/config/config.h"
#include "foundation/containers/sz_list.h"
#include "foundation/rules/wild_list.h"
#include "foundation/text/string_trim.h"

#include <string_view>

// Read into 32 bits but multiplied in 64: 3000000 KB gives 3072000000 bytes, which an int32_t
// could not hold.
int64_t KilobyteSetting(const CConfig& config, CXMLElement* root, const char* key)
{
    int32_t kilobytes = 0;
    config.GetInt(root, key, &kilobytes);
    return int64_t{kilobytes} * 1024;
}

std::unique_ptr<CSZList> ListSetting(const CConfig& config, CXMLElement* root, const char* key)
{
    // GetList hands over a heap object through the raw pointer, so the unique_ptr takes it at
    // once. An empty list is freed here and reported as null, leaving callers a single test.
    CSZList* read = nullptr;
    config.GetList(root, key, &read);
    std::unique_ptr<CSZList> list(read);
    return list && list->count > 0 ? std::move(list) : nullptr;
}

std::vector<std::string> TrimmedListSetting(const CConfig& config, CXMLElement* root, const char* key, int32_t record)
{
    std::vector<std::string> items;
    CSZList* read = nullptr;
    config.GetList(root, key, &read, nullptr, record);
    const std::unique_ptr<CSZList> list(read);
    for (int32_t i = 0; list && i < list->count; ++i) {
        const char* item = list->GetItem(i);
        // A null item is treated as empty text and so dropped below.
        const std::string_view trimmed = TrimmedView(item ? item : "", kTrimSpaceTab);
        // The view points into the list's item; emplace_back copies it, so the result outlives
        // list.
        if (!trimmed.empty())
            items.emplace_back(trimmed);
    }
    return items;
}

std::unique_ptr<CWildList> WildListSetting(const CConfig& config, CXMLElement* root, const char* key)
{
    CWildList* read = nullptr;
    config.GetWildList(root, key, &read);
    std::unique_ptr<CWildList> list(read);
    return list && list->count > 0 ? std::move(list) : nullptr;
}
