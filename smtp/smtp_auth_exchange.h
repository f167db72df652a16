// A session's authentication: the mechanism of an AUTH exchange under
// way, and once one succeeded, the user it authenticated. Lasts as long as
// the connection (RSET and MAIL keep it); STARTTLS forgets it.
#pragma once

#include "foundation/text/binstr.h"
#include "net/auth_authenticator.h"

#include <cstdint>
#include <memory>

class CUser;
class CUserDB;

class CSMTPAuthExchange {
public:
    std::unique_ptr<CServerMechanism> mechanism;  // during an exchange
    int authenticated = 0;
    CStr userName;                // of the authenticated user
    CUser* user = nullptr;        // the user's record; owned, released through userDB
    CUserDB* userDB = nullptr;    // where user came from; not owned
    int32_t failures = 0;         // failed exchanges of this connection

    CSMTPAuthExchange() = default;
    CSMTPAuthExchange(const CSMTPAuthExchange&) = delete;
    CSMTPAuthExchange& operator=(const CSMTPAuthExchange&) = delete;
    ~CSMTPAuthExchange();

    // Ends an exchange under way; the mechanism's copy of the client's
    // secret goes with it.
    void EndExchange();
    // Forgets the exchange and the authenticated user; the failures stay.
    void Forget();
    // Forgets everything, the failures too.
    void Reset();
    // The mechanism finished: looks its user up in db and authenticates
    // the session when the user was found or configured users exist
    // (hasConfiguredUsers). Whether it did.
    bool Complete(CUserDB* db, bool hasConfiguredUsers);
};
