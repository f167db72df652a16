/*
 * Runs the server's side of a SASL exchange and keeps the user it leads to. Begin picks and
 * creates the mechanism, Respond feeds it one client line at a time until it finishes or fails,
 * and Complete turns a finished mechanism into the session's user. The mechanism stays in place
 * after Respond reports either end, because the caller still needs its names; Complete or
 * EndExchange then releases it. Responses and the mechanism's password are overwritten before
 * their memory is let go.
 */
#include "smtp/smtp_auth_exchange.h"

#include "foundation/codecs/base64.h"
#include "foundation/text/binstr_take.h"
#include "net/auth_result.h"
#include "net/auth_user_db.h"

#include <cstring>
#include <openssl/crypto.h>

namespace {

// How the exchange treats each mechanism the authenticator may offer.
struct SMTPAuthMechanismRule {
    int flag;
    bool readablePassword;       // the password crosses the line readable
    bool emptyResponseFinishes;  // after the first step, an empty response ends the exchange
    const char* emptyChallenge;  // the text of a challenge without data
};

constexpr SMTPAuthMechanismRule kMechanismRules[] = {
    {kAuthMechPlain, true, false, "Continue"},
    {kAuthMechCramMD5, false, false, "Continue"},
    {kAuthMechLogin, true, false, "Continue"},
    {kAuthMechNTLM, false, false, "NTLM supported"},
    {kAuthMechDigestMD5, false, true, "Continue"},
    {kAuthMechKerberosV4, false, false, "Continue"},
};

// Its flag of 0 is no mechanism bit; the rule gives a mechanism outside the table the plain
// behaviour.
constexpr SMTPAuthMechanismRule kUnlistedMechanism = {0, false, false, "Continue"};

const SMTPAuthMechanismRule& MechanismRule(int flag)
{
    for (const SMTPAuthMechanismRule& rule : kMechanismRules) {
        if (rule.flag == flag)
            return rule;
    }
    return kUnlistedMechanism;
}

}  // namespace

CSMTPAuthExchange::~CSMTPAuthExchange()
{
    Forget();
}

void CSMTPAuthExchange::Wipe(CStr& text)
{
    // OPENSSL_cleanse is used because a compiler may drop an ordinary memset of memory that is
    // about to be released.
    if (text.data && text.length > 0)
        OPENSSL_cleanse(text.data, static_cast<size_t>(text.length));
    text.Set(0, nullptr);
}

CSMTPAuthExchange::Beginning CSMTPAuthExchange::Begin(const std::string& name, CAuthenticator& authenticator,
                                                        bool tls, bool secureAuth)
{
    if (name.empty())
        return kBeginNoMechanism;
    const int flag = AuthMechFromName(name.c_str());
    // Tested before the offer, so PLAIN without TLS under secureAuth gives kBeginDisallowed
    // whether or not the authenticator offers it.
    if (!tls && secureAuth && MechanismRule(flag).readablePassword)
        return kBeginDisallowed;
    // Only the mechanisms offered are run, whatever the SASL library knows.
    CServerMechanism* made =
        (flag & authenticator.GetMechanismMask()) != 0 ? authenticator.CreateMechanism(name.c_str()) : nullptr;
    if (!made)
        return kBeginUnrecognized;
    // The old exchange ends only once the new mechanism exists; a refused Begin leaves it as it
    // was.
    EndExchange();
    mechanism.reset(made);
    return kBegun;
}

// Needs a mechanism under way, since current is used without a test; SMTPCmdAuthStep makes sure of
// it.
CSMTPAuthExchange::Step CSMTPAuthExchange::Respond(CStr& response, CStr& challenge)
{
    // The cancel mark is looked for before trimming and decoding, so only a line of exactly "*"
    // cancels.
    if (response.length == 1 && response.data[0] == '*') {
        Wipe(response);
        EndExchange();
        return kStepCancelled;
    }
    response.Trim();
    CServerMechanism* current = mechanism.get();
    const SMTPAuthMechanismRule& rule = MechanismRule(current->GetMechanism());
    CStr out;
    int rc;
    if (response.length == 0) {
        // Covers the client's empty acknowledgement of the last DIGEST-MD5 data: no further step
        // is run, out stays empty and the result is kStepFinished.
        if (current->stepCount >= 1 && rule.emptyResponseFinishes)
            rc = kAuthOk;
        else
            rc = current->Step(nullptr, out);
    } else {
        CStr decoded;
        Base64Decode(response.View(), decoded);
        // The encoded text is as secret as the decoded one, so it is wiped before response takes
        // over the decoded buffer, which is wiped after the step.
        Wipe(response);
        TakeBuffer(response, decoded);
        rc = current->Step(response.length > 0 ? &response : nullptr, out);
    }
    Wipe(response);
    // A mechanism that succeeds with data left to send is not finished yet: the data go out as a
    // challenge, and the client's next response ends the exchange.
    if (rc == kAuthContinue || (rc == kAuthOk && out.length > 0)) {
        challenge.Set(0, "");
        challenge.AppendSz("334 ");
        if (out.length > 0) {
            Base64Encode(out.View(), challenge, 0);
        } else {
            challenge.AppendSz(rule.emptyChallenge);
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
    // A record goes back to the database it came from, so this must run before userDB is cleared.
    // Clearing both pointers makes a repeated call harmless.
    if (user && userDB)
        userDB->DeleteRecord(&user);
    else
        delete user;
    user = nullptr;
    userDB = nullptr;
}

bool CSMTPAuthExchange::Complete(CUserDB* db, bool hasConfiguredUsers)
{
    const char* named = mechanism ? mechanism->GetUserName() : "";
    CUser* found = nullptr;
    bool known = db && *named && db->FindUser(named, &found, 0) == CUserDB::kFound && found;
    // FindUser may hand back a record without reporting kFound; it is released here so that user
    // is never set to it.
    if (!known && found) {
        db->DeleteRecord(&found);
        found = nullptr;
    }
    // With configured users, a name that db does not know is accepted as the mechanism gave it,
    // with user and userDB left null.
    bool accepted = known || hasConfiguredUsers;
    if (accepted) {
        const char* name = known ? found->GetName() : named;
        userName.Set(static_cast<int32_t>(std::strlen(name)), name);
        user = found;
        userDB = known ? db : nullptr;
        authenticated = 1;
    }
    // Comes last because named may point into the mechanism, which is destroyed here.
    EndExchange();
    return accepted;
}
