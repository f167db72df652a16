#include "users/legacy/legacy_user_entry.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

CUserEntry::CUserEntry(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    spamCount = GetValueLong("Nspam");
    newSpamCount = GetValueLong("Nnewspam");
    spamDate = GetValueLong("Dspam");
    spamAlertCount = GetValueLong("Aspam");
    aliases = ListOf("alias");
    const char* primary = GetValue("e");
    if (primary && *primary)
        aliases.push_back(primary);
}

const char* CUserEntry::GetValue(const char* name) const
{
    size_t length = strlen(name);
    for (const std::string& line : lines)
        if (line.size() > length && line[length] == '=' && strncasecmp(line.c_str(), name, length) == 0)
            return line.c_str() + length + 1;
    return nullptr;
}

int32_t CUserEntry::GetValueInt(const char* name) const
{
    return static_cast<int32_t>(GetValueLong(name));
}

int64_t CUserEntry::GetValueLong(const char* name) const
{
    const char* value = GetValue(name);
    return value ? std::strtoll(value, nullptr, 10) : 0;
}

bool CUserEntry::GetValueBool(const char* name) const
{
    const char* value = GetValue(name);
    if (!value)
        return false;
    while (*value == ' ' || *value == '\t')
        ++value;
    return std::strtol(value, nullptr, 10) != 0 || strncasecmp(value, "y", 1) == 0 ||
           strncasecmp(value, "true", 4) == 0 || strncasecmp(value, "on", 2) == 0;
}

bool CUserEntry::IsActive() const
{
    const char* status = GetValue("status");
    return !status || strcmp(status, "active") == 0;
}

std::vector<std::string> CUserEntry::ListOf(const char* name) const
{
    std::vector<std::string> list;
    const char* value = GetValue(name);
    if (!value)
        return list;
    std::string text = value;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            list.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return list;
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
    return equals == std::string::npos ? lines[i] : lines[i].substr(0, equals);
}

std::string CUserEntry::LineValue(size_t i) const
{
    size_t equals = lines[i].find('=');
    return equals == std::string::npos ? std::string() : lines[i].substr(equals + 1);
}
