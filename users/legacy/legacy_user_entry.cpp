/*
 * Splits one legacy user's text into lines once, in the constructor, and answers later questions
 * from those lines. The spam counters and the alias list are copies taken at that time, while spam
 * aliases and the white list are split again on each call.
 */
#include "users/legacy/legacy_user_entry.h"

#include "users/user_text.h"

#include <cstdlib>
#include <cstring>

CUserEntry::CUserEntry(const std::string& text) : lines(SplitSettingLines(text))
{
    spamCount = GetValueLong("Nspam");
    newSpamCount = GetValueLong("Nnewspam");
    spamDate = GetValueLong("Dspam");
    spamAlertCount = GetValueLong("Aspam");
    aliases = ListOf("alias");
    // With "e" missing or empty nothing is added, so the last alias is then no primary address.
    const char* primary = GetValue("e");
    if (primary && *primary)
        aliases.push_back(primary);
}

const char* CUserEntry::GetValue(const char* name) const
{
    return FindSettingValue(lines, name);
}

int32_t CUserEntry::GetValueInt(const char* name) const
{
    return static_cast<int32_t>(GetValueLong(name));
}

int64_t CUserEntry::GetValueLong(const char* name) const
{
    const char* value = GetValue(name);
    // Parsing stops at the first character that is no digit: "12abc" gives 12, "abc" gives 0.
    return value ? std::strtoll(value, nullptr, 10) : 0;
}

bool CUserEntry::GetValueBool(const char* name) const
{
    const char* value = GetValue(name);
    if (!value)
        return false;
    while (*value == ' ' || *value == '\t')
        ++value;
    return ReadsTrue(value);
}

bool CUserEntry::IsActive() const
{
    const char* status = GetValue("status");
    // Unlike the names, the value is compared with case, so "Active" counts as inactive.
    return !status || strcmp(status, "active") == 0;
}

std::vector<std::string> CUserEntry::ListOf(const char* name) const
{
    return SplitAtComma(GetValue(name));
}

std::vector<std::string> CUserEntry::GetSpamAliases() const
{
    return ListOf("spamalias");
}

std::vector<std::string> CUserEntry::GetWhiteList() const
{
    return ListOf("spamwlist");
}

std::string CUserEntry::LineName(size_t i) const
{
    size_t equals = lines[i].find('=');
    // Only the first "=" divides: "a=b=c" has the name "a" and the value "b=c".
    return equals == std::string::npos ? lines[i] : lines[i].substr(0, equals);
}

std::string CUserEntry::LineValue(size_t i) const
{
    size_t equals = lines[i].find('=');
    return equals == std::string::npos ? std::string() : lines[i].substr(equals + 1);
}
