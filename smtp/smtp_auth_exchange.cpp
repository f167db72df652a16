#include "smtp/smtp_auth_exchange.h"

#include "net/auth_user_db.h"

#include <cstring>
#include <openssl/crypto.h>

CSMTPAuthExchange::~CSMTPAuthExchange()
{
    Reset();
}

void CSMTPAuthExchange::EndExchange()
{
    if (mechanism && mechanism->password.data)
        OPENSSL_cleanse(mechanism->password.data, static_cast<size_t>(mechanism->password.length));
    mechanism.reset();
}

void CSMTPAuthExchange::Forget()
{
    EndExchange();
    authenticated = 0;
    userName.Set(0, nullptr);
    if (user && userDB)
        userDB->DeleteRecord(&user);
    else
        delete user;
    user = nullptr;
    userDB = nullptr;
}

void CSMTPAuthExchange::Reset()
{
    Forget();
    failures = 0;
}

bool CSMTPAuthExchange::Complete(CUserDB* db, bool hasConfiguredUsers)
{
    const char* named = mechanism ? mechanism->GetUserName() : "";
    CUser* found = nullptr;
    bool known = db && *named && db->FindUser(named, &found, 0) == CUserDB::kFound && found;
    if (!known && found) {
        db->DeleteRecord(&found);
        found = nullptr;
    }
    bool accepted = known || hasConfiguredUsers;
    if (accepted) {
        const char* name = known ? found->GetName() : named;
        userName.Set(static_cast<int32_t>(std::strlen(name)), name);
        user = found;
        userDB = known ? db : nullptr;
        authenticated = 1;
    }
    EndExchange();
    return accepted;
}
