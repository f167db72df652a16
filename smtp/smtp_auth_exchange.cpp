#include "smtp/smtp_auth_exchange.h"

#include "foundation/codecs/base64.h"
#include "foundation/text/binstr_take.h"
#include "net/auth_result.h"
#include "net/auth_user_db.h"

#include <cstring>
#include <openssl/crypto.h>

CSMTPAuthExchange::~CSMTPAuthExchange()
{
    Reset();
}

void CSMTPAuthExchange::Wipe(CStr& text)
{
    if (text.data && text.length > 0)
        OPENSSL_cleanse(text.data, static_cast<size_t>(text.length));
    text.Set(0, nullptr);
}

CSMTPAuthExchange::Step CSMTPAuthExchange::Respond(CStr& response, CStr& challenge)
{
    if (response.length == 1 && response.data[0] == '*') {
        Wipe(response);
        EndExchange();
        return kStepCancelled;
    }
    response.Trim();
    CServerMechanism* current = mechanism.get();
    CStr out;
    int rc;
    if (response.length == 0) {
        if (current->stepCount >= 1 && std::strstr(current->GetName(), "DIGEST"))
            rc = kAuthOk;
        else
            rc = current->Step(nullptr, out);
    } else {
        CStr decoded;
        Base64Decode(response.View(), decoded);
        Wipe(response);
        TakeBuffer(response, decoded);
        rc = current->Step(response.length > 0 ? &response : nullptr, out);
    }
    Wipe(response);
    if (rc == kAuthContinue || (rc == kAuthOk && out.length > 0)) {
        challenge.Set(0, "");
        challenge.AppendSz("334 ");
        if (out.length > 0) {
            Base64Encode(out.View(), challenge, 0);
        } else {
            challenge.AppendSz(current->GetMechanism() == kAuthMechNTLM ? "NTLM supported" : "Continue");
        }
        challenge.AppendSz("\r\n");
        return kStepChallenge;
    }
    return rc == kAuthOk ? kStepFinished : kStepFailed;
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
