/*
 * Turns configuration lookups under one root element into plain C++ values for the settings
 * tables. The methods ignore the status of the lookup and return whatever value it left, apart
 * from IsSet, which returns only that status as a yes or no.
 */
#include "spam/settings/spam_settings_reader.h"

#include "core/config/config.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/binstr.h"
#include "foundation/text/string_trim.h"

#include <memory>

bool CSpamSettingsReader::Flag(CConfigKey key) const
{
    // Preset so that the result is defined even if the lookup writes nothing.
    int32_t value = 0;
    config.GetBool(root, key, &value);
    return value != 0;
}

int32_t CSpamSettingsReader::Number(CConfigKey key) const
{
    int32_t value = 0;
    config.GetInt(root, key, &value);
    return value;
}

int32_t CSpamSettingsReader::Choice(CConfigKey key) const
{
    int32_t value = 0;
    config.GetChoice(root, key, &value);
    return value;
}

uint32_t CSpamSettingsReader::Flags(CConfigKey key) const
{
    uint32_t value = 0;
    config.GetFlags(root, key, &value);
    return value;
}

std::string CSpamSettingsReader::Text(CConfigKey key) const
{
    return config.GetStringValue(root, key);
}

std::string CSpamSettingsReader::Password(CConfigKey key) const
{
    CStr password;
    config.GetPassword(root, key, password);
    return password.data ? password.data : "";
}

std::vector<std::string> CSpamSettingsReader::List(CConfigKey key) const
{
    CSZList* read = nullptr;
    config.GetList(root, key, &read);
    // Takes ownership of the list, which is freed on return. A null list skips the loop and gives
    // an empty vector.
    std::unique_ptr<CSZList> list(read);
    std::vector<std::string> items;
    for (int32_t i = 0; list && i < list->count; ++i) {
        // The view is copied into a std::string by emplace_back, so the result does not depend on
        // the list's lifetime.
        const std::string_view item = TrimmedView(list->GetItem(i) ? list->GetItem(i) : "");
        if (!item.empty())
            items.emplace_back(item);
    }
    return items;
}

bool CSpamSettingsReader::IsSet(CConfigKey key) const
{
    CStr value;
    return config.GetString(root, key, value) == 0;
}
