// A session's authentication: the mechanism of an AUTH exchange under
// way (chosen by its table of mechanisms) with its steps over the client's
// responses, and once one succeeded, the user it authenticated. Lasts as long as the connection (RSET and
// MAIL keep it); STARTTLS forgets it.
#pragma once

#include "foundation/text/binstr.h"
#include "net/auth_authenticator.h"

#include <cstdint>
#include <memory>
#include <string>

class CAuthenticator;
class CUser;
class CUserDB;

class CSMTPAuthExchange {
public:
    std::unique_ptr<CServerMechanism> mechanism;  // during an exchange
    int authenticated = 0;
    CStr userName;                // of the authenticated user
    CUser* user = nullptr;        // the user's record; owned, released through userDB
    CUserDB* userDB = nullptr;    // where user came from; not owned

    // What a response of the client did to the exchange.
    enum Step : int {
        kStepChallenge = 0,  // the mechanism asks for more: the challenge is to be sent
        kStepFinished = 1,   // the mechanism finished: Complete decides
        kStepFailed = 2,     // the mechanism refused the response
        kStepCancelled = 3,  // the client gave up ("*"); the exchange ended
    };

    // What became of an AUTH command's mechanism.
    enum Beginning : int {
        kBegun = 0,              // its exchange is under way
        kBeginNoMechanism = 1,   // no name given
        kBeginDisallowed = 2,    // it sends the password readable, outside TLS under secureAuth
        kBeginUnrecognized = 3,  // not one authenticator offers
    };

    CSMTPAuthExchange() = default;
    CSMTPAuthExchange(const CSMTPAuthExchange&) = delete;
    CSMTPAuthExchange& operator=(const CSMTPAuthExchange&) = delete;
    ~CSMTPAuthExchange();

    // Starts an exchange of the mechanism named name when authenticator
    // offers it, ending any under way; one that sends the password readable
    // only under tls or without secureAuth.
    Beginning Begin(const std::string& name, CAuthenticator& authenticator, bool tls, bool secureAuth);
    // Ends an exchange under way; the mechanism's copy of the client's
    // secret goes with it.
    void EndExchange();
    // Runs the exchange's mechanism on the client's response line (base64,
    // without its line end; wiped here): kStepChallenge with the "334"
    // reply in challenge, or what became of the exchange.
    Step Respond(CStr& response, CStr& challenge);
    // Empties text, wiping what it held (a client's secret).
    static void Wipe(CStr& text);
    // Forgets the exchange and the authenticated user.
    void Forget();
    // The mechanism finished: looks its user up in db and authenticates
    // the session when the user was found or configured users exist
    // (hasConfiguredUsers). Whether it did.
    bool Complete(CUserDB* db, bool hasConfiguredUsers);
};
