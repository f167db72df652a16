/*
 * Implements the user record, which owns its setting values as heap texts, and the default answers
 * of the database interface for lookup by pattern and for releasing a record.
 */
#include "net/auth_user_db.h"

#include <cstdlib>
#include <cstring>

CUser::CUser() : settings_(31) {}

CUser::~CUser()
{
    ClearSettings();
}

void CUser::ClearSettings()
{
    // The values are strdup copies made by SetSetting, so they are freed here while the items
    // still lead to them.
    for (CHashItem* item = settings_.GetHead(); item; item = item->next)
        std::free(item->GetData());
    settings_.DeleteAll();
}

void CUser::Clear()
{
    name.Set(0, nullptr);
    password.Set(0, nullptr);
    ipText.Set(0, nullptr);
    loginTime = 0;
    ClearSettings();
}

const char* CUser::GetSetting(const char* settingName) const
{
    CHashItem* item = settings_.Find(settingName);
    // The text belongs to the setting: it is valid until that name is set again or the record is
    // cleared.
    return item && item->GetData() ? static_cast<const char*>(item->GetData()) : "";
}

void CUser::SetSetting(const char* settingName, const char* value)
{
    // Removing the old item first keeps one value per name.
    CHashItem* old = settings_.Remove(settingName);
    if (old) {
        std::free(old->GetData());
        delete old;
    }
    settings_.Add(settingName, strdup(value ? value : ""));
}

void CUser::SetIPText(const char* address)
{
    ipText.Set(address ? static_cast<int32_t>(std::strlen(address)) : 0, address);
}

void CUser::SetLoginTime(int64_t time)
{
    loginTime = time;
}

std::string CUser::GetIPText() const
{
    return ipText.data ? std::string(ipText.data, static_cast<size_t>(ipText.length)) : std::string();
}

int CUserDB::FindUserByPattern(const char*, CUser**, bool, bool, int32_t)
{
    return kNotFound;
}

void CUserDB::DeleteRecord(CUser** user)
{
    if (!user)
        return;
    delete *user;
    *user = nullptr;
}
