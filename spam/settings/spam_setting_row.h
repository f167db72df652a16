// A row of a settings table: the configuration key, the member of the
// settings object it fills, and how the key's value becomes the member's.
#pragma once

#include "core/config/config_key.h"
#include "spam/settings/spam_settings_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

// How a key is read, after its descriptor type; a flag, flags or a list
// member is read as such whatever the row says.
enum class SpamSettingRead { kFlag, kNumber, kChoice, kFlags, kText, kPassword, kList };

template <class Settings>
struct SpamSettingRow {
    CConfigKey key;
    SpamSettingRead read;
    std::variant<bool Settings::*, int32_t Settings::*, uint32_t Settings::*, int64_t Settings::*,
                 std::string Settings::*, std::vector<std::string> Settings::*>
        member;
    // For a number or a choice: the member's value from the key's (units,
    // lower limits, mapped actions); none: the key's value itself.
    int64_t (*convert)(int32_t) = nullptr;
};

// Fills each row's member of settings from its key, in the table's order.
template <class Settings, std::size_t count>
void ReadSpamSettingRows(const CSpamSettingsReader& read, const SpamSettingRow<Settings> (&rows)[count],
                         Settings& settings)
{
    for (const SpamSettingRow<Settings>& row : rows) {
        std::visit(
            [&](auto member) {
                auto& out = settings.*member;
                using Value = std::remove_reference_t<decltype(out)>;
                if constexpr (std::is_same_v<Value, bool>) {
                    out = read.Flag(row.key);
                } else if constexpr (std::is_same_v<Value, uint32_t>) {
                    out = read.Flags(row.key);
                } else if constexpr (std::is_same_v<Value, std::string>) {
                    out = row.read == SpamSettingRead::kPassword ? read.Password(row.key) : read.Text(row.key);
                } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
                    out = read.List(row.key);
                } else {
                    const int32_t value =
                        row.read == SpamSettingRead::kChoice ? read.Choice(row.key) : read.Number(row.key);
                    out = static_cast<Value>(row.convert ? row.convert(value) : value);
                }
            },
            row.member);
    }
}
