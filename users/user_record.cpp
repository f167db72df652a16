#include "users/user_record.h"

#include "foundation/ascii_case.h"
#include "storage/sql_statement.h"
#include "users/user_database.h"
#include "users/user_query.h"
#include "users/users_result.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kReservedPrefixes[] = {
    "a=",          "alias=",  "spamalias=", "e=",    "u=",         "p=",    "d=",
    "ip=",         "logintime=", "spamwlist=", "spamreview=", "Dspam=", "Aspam=", "Nnewspam=",
    "Nspam=",      "mboxquota=", "fwd=",   "fwddeliver=", "ACTION=", "m=",
};

bool ReadsTrue(const char* text)
{
    if (!text || !*text)
        return false;
    if (AsciiIsDigit(*text) || *text == '-')
        return std::atoll(text) != 0;
    return AsciiEqualNoCase(text, "y", 1) || (std::strlen(text) >= 4 && AsciiEqualNoCase(text, "true", 4)) ||
           (std::strlen(text) >= 2 && AsciiEqualNoCase(text, "on", 2));
}

std::vector<std::string> SplitAtComma(const char* text)
{
    std::vector<std::string> list;
    std::string item;
    for (const char* p = text ? text : ""; ; p++) {
        if (*p == ',' || !*p) {
            if (!item.empty())
                list.push_back(item);
            item.clear();
            if (!*p)
                break;
            continue;
        }
        item += *p;
    }
    return list;
}

std::string JoinWithComma(const std::vector<std::string>& list)
{
    std::string joined;
    for (const std::string& item : list)
        joined += (joined.empty() ? "" : ",") + item;
    return joined;
}

// The value with surrounding double quotes and backslash escapes removed.
std::string UnquoteValue(const std::string& value)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return value;
    std::string plain;
    for (size_t i = 1; i + 1 < value.size(); i++) {
        if (value[i] == '\\' && i + 2 < value.size())
            i++;
        plain += value[i];
    }
    return plain;
}

}  // namespace

CUserRecord::CUserRecord(CUserDatabase* db) : db_(db) {}

CUserRecord::~CUserRecord() = default;

void CUserRecord::Clear()
{
    CUser::Clear();
    userId = settingsId = 0;
    flags = spamNew = spamCount = mailboxQuota = externalAccounts = spamDate = spamAlerts = 0;
    ip = 0;
    email.clear();
    display.clear();
    settingsLoaded = settingsChanged = aliasesChanged = false;
    changed_ = false;
    extra_.clear();
    aliases_.reset();
}

void CUserRecord::LoadFromRow(CSQLStatement& row)
{
    auto text = [&row](int index) { return row.GetText(index) ? row.GetText(index) : ""; };
    userId = row.GetInt64(0);
    SetUserName(text(1));
    SetPassword(text(2));
    display = text(3);
    ip = static_cast<uint32_t>(row.GetInt64(4));
    loginTime = row.GetInt64(5);
    flags = row.GetInt(6);
    settingsId = row.GetInt64(7);
    spamCount = row.GetInt(8);
    spamNew = row.GetInt(9);
    spamDate = row.GetInt(10);
    spamAlerts = row.GetInt(11);
    mailboxQuota = row.GetInt(12);
    externalAccounts = row.GetInt(13);
    email = text(14);
    changed_ = false;
}

void CUserRecord::LoadFromQuery(CUserQuery& query)
{
    if (query.Owner())
        db_ = query.Owner();
    userId = query.GetUserId();
    SetUserName(query.GetUserName());
    SetPassword(query.GetPassword());
    display = query.GetDisplayName();
    ip = query.GetIP();
    loginTime = query.GetLastLogin();
    flags = query.GetFlags();
    settingsId = query.GetSettingsId();
    spamCount = query.GetSpamCount();
    spamNew = query.GetSpamNew();
    spamDate = query.GetSpamDate();
    spamAlerts = query.GetSpamAlerts();
    mailboxQuota = query.GetMailboxQuota();
    externalAccounts = query.GetExternalAccounts();
    email = query.GetEmail();
    changed_ = false;
}

void CUserRecord::Enable()
{
    if (!(flags & kUserActive)) {
        flags |= kUserActive;
        changed_ = true;
    }
}

bool CUserRecord::SetText(CStr& field, const char* text)
{
    const char* now = field.data ? field.data : "";
    if (std::strcmp(now, text ? text : "") == 0)
        return false;
    field.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
    changed_ = true;
    return true;
}

bool CUserRecord::SetUserName(const char* text)
{
    return SetText(name, text);
}

bool CUserRecord::SetPassword(const char* text)
{
    return SetText(password, text);
}

bool CUserRecord::SetEmail(const char* text)
{
    if (email == (text ? text : ""))
        return false;
    email = text ? text : "";
    changed_ = true;
    return true;
}

bool CUserRecord::SetDisplayName(const char* text)
{
    if (display == (text ? text : ""))
        return false;
    display = text ? text : "";
    changed_ = true;
    return true;
}

bool CUserRecord::SetMailboxQuota(int32_t value)
{
    if (mailboxQuota == value)
        return false;
    mailboxQuota = value;
    changed_ = true;
    return true;
}

void CUserRecord::SetIPText(const char* address)
{
    uint32_t value = address && *address ? inet_addr(address) : 0;
    if (value == INADDR_NONE)
        value = 0;
    if (value != ip)
        changed_ = true;
    ip = value;
}

void CUserRecord::SetLoginTime(int64_t time)
{
    if (time != loginTime)
        changed_ = true;
    loginTime = time;
}

std::string CUserRecord::GetIPText() const
{
    in_addr address{};
    address.s_addr = ip;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

bool CUserRecord::SetFlag(int32_t bit, bool on)
{
    int32_t next = on ? (flags | bit) : (flags & ~bit);
    if (next == flags)
        return false;
    flags = next;
    changed_ = true;
    return true;
}

bool CUserRecord::IsReservedSetting(const char* line)
{
    if (!line)
        return false;
    for (const char* prefix : kReservedPrefixes) {
        if (std::strncmp(line, prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

int CUserRecord::FindExtra(const std::string& settingName) const
{
    for (size_t i = 0; i < extra_.size(); i++) {
        const std::string& line = extra_[i];
        if (line.size() > settingName.size() && line[settingName.size()] == '=' &&
            AsciiEqualNoCase(line.c_str(), settingName.c_str(), settingName.size()))
            return static_cast<int>(i);
    }
    return -1;
}

bool CUserRecord::LoadSettings(bool create)
{
    if (settingsLoaded)
        return true;
    if (settingsId > 0) {
        std::vector<std::string> lines;
        if (!db_ || db_->ReadSettings(settingsId, &lines) != kUsersOk)
            return false;
        extra_ = std::move(lines);
        settingsChanged = false;
    } else if (!create) {
        return false;
    }
    settingsLoaded = true;
    return true;
}

const char* CUserRecord::GetSetting(const char* settingName) const
{
    std::string key(settingName ? settingName : "");
    if (key == "u")
        return GetName();
    if (key == "p")
        return GetPassword();
    if (key == "d")
        return display.c_str();
    if (key == "e")
        return email.c_str();
    if (key == "ip")
        return (value_ = GetIPText()).c_str();
    if (key == "logintime")
        return (value_ = std::to_string(loginTime)).c_str();
    if (key == "fwd")
        return (flags & kUserForward) ? "Yes" : "No";
    if (key == "fwddeliver")
        return (flags & kUserForwardDeliver) ? "Yes" : "No";
    CUserRecord* self = const_cast<CUserRecord*>(this);
    if (key == "alias") {
        const std::vector<std::string>* list = self->GetAliases();
        return (value_ = list ? JoinWithComma(*list) : std::string()).c_str();
    }
    self->LoadSettings(false);
    int index = FindExtra(key);
    if (index < 0)
        return "";
    value_ = UnquoteValue(extra_[index].substr(key.size() + 1));
    return value_.c_str();
}

bool CUserRecord::GetSettingBool(const char* settingName) const
{
    return ReadsTrue(GetSetting(settingName));
}

int64_t CUserRecord::GetSettingInt(const char* settingName) const
{
    std::string digits;
    for (const char* p = GetSetting(settingName); *p; p++) {
        if (*p != ',')
            digits += *p;
    }
    return std::strtoll(digits.c_str(), nullptr, 10);
}

bool CUserRecord::ChangeExtra(const std::string& settingName, const std::string& value)
{
    if (!LoadSettings(true))
        return false;
    int index = FindExtra(settingName);
    std::string line = settingName + "=" + value;
    if (index < 0) {
        extra_.push_back(line);
    } else {
        if (extra_[index].substr(settingName.size() + 1) == value)
            return false;
        extra_[index] = line;
    }
    settingsChanged = true;
    return true;
}

bool CUserRecord::ChangeSetting(const char* settingName, const char* value)
{
    std::string key(settingName ? settingName : "");
    if (key.empty())
        return false;
    if (key == "alias") {
        SetAliases(SplitAtComma(value));
        return true;
    }
    if (key == "fwd" || key == "fwddeliver") {
        SetFlag(key == "fwd" ? kUserForward : kUserForwardDeliver, ReadsTrue(value));
        return true;
    }
    if (key == "d")
        return SetDisplayName(value);
    if (key == "p")
        return SetPassword(value);
    if (key == "u")
        return SetUserName(value);
    if (key == "e")
        return SetEmail(value);
    return ChangeExtra(key, value ? value : "");
}

void CUserRecord::SetSetting(const char* settingName, const char* value)
{
    ChangeSetting(settingName, value);
}

const std::vector<std::string>* CUserRecord::GetAliases()
{
    if (!aliases_ && userId > 0 && !aliasesChanged && db_) {
        std::vector<std::string> list;
        if (db_->GetUserAddresses(userId, &list, true, true, false) == kUsersOk)
            aliases_ = std::move(list);
    }
    return aliases_ ? &*aliases_ : nullptr;
}

void CUserRecord::SetAliases(std::vector<std::string> list)
{
    aliases_ = std::move(list);
    aliasesChanged = true;
}

std::string CUserRecord::JoinExtraSettings() const
{
    std::string text;
    for (const std::string& line : extra_)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::string CUserRecord::FormatSettings()
{
    std::string text = std::string("u=") + GetName() + "\np=" + GetPassword() + "\nd=" + display + "\ne=" + email +
                       "\nmboxquota=" + std::to_string(mailboxQuota) + "\n";
    if (const std::vector<std::string>* list = GetAliases()) {
        std::vector<std::string> others;
        for (const std::string& address : *list) {
            if (address != email)
                others.push_back(address);
        }
        text += "alias=" + JoinWithComma(others) + "\n";
    }
    text += std::string("spamreview=") + ((flags & kUserReviewsSpam) ? "User" : "Admin") + "\n";
    text += std::string("fwd=") + ((flags & kUserForward) ? "on" : "off") + "\n";
    text += std::string("fwddeliver=") + ((flags & kUserForwardDeliver) ? "on" : "off") + "\n";
    LoadSettings(false);
    return text + JoinExtraSettings();
}

void CUserRecord::ParseSettings(const std::string& text)
{
    if (text.empty())
        return;
    std::vector<std::string> lines;
    std::string line;
    for (char c : text + "\n") {
        if (c == '\r' || c == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    auto valueOf = [&lines](const std::string& key) -> const std::string* {
        for (const std::string& each : lines) {
            if (each.size() > key.size() && each[key.size()] == '=' &&
                AsciiEqualNoCase(each.c_str(), key.c_str(), key.size()))
                return &each;
        }
        return nullptr;
    };
    auto rest = [](const std::string* found, size_t skip) { return found ? found->substr(skip + 1) : std::string(); };
    SetUserName(rest(valueOf("u"), 1).c_str());
    SetDisplayName(rest(valueOf("d"), 1).c_str());
    SetPassword(rest(valueOf("p"), 1).c_str());
    SetEmail(rest(valueOf("e"), 1).c_str());
    SetFlag(kUserReviewsSpam, rest(valueOf("spamreview"), 10) == "User");
    SetFlag(kUserForward, ReadsTrue(rest(valueOf("fwd"), 3).c_str()));
    SetFlag(kUserForwardDeliver, ReadsTrue(rest(valueOf("fwddeliver"), 10).c_str()));
    SetMailboxQuota(static_cast<int32_t>(std::strtol(rest(valueOf("mboxquota"), 9).c_str(), nullptr, 10)));
    if (const std::string* found = valueOf("alias"))
        SetAliases(SplitAtComma(rest(found, 5).c_str()));
    LoadSettings(false);
    if (!extra_.empty())
        settingsChanged = true;
    extra_.clear();
    for (const std::string& each : lines) {
        size_t equals = each.find('=');
        if (equals == std::string::npos || IsReservedSetting(each.c_str()))
            continue;
        ChangeExtra(each.substr(0, equals), each.substr(equals + 1));
    }
}
