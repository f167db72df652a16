/*
 * Decides which mechanisms a protocol server offers, makes a mechanism object for each exchange
 * and checks the passwords that come back. Init comes first: CreateMechanism gives null until a
 * user database is set, and Init also settles whether the SASL server or the built-in mechanisms
 * do the work. Start binds a new mechanism to its authenticator, which is how a built-in Step
 * reaches CheckPassword. That check tries the extra users before the user database.
 */
#include "net/auth_authenticator.h"

#include "net/auth_builtin.h"
#include "net/auth_user_db.h"
#include "net/sasl_library.h"
#include "net/sasl_server.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace {

void SetText(CStr& text, const char* value)
{
    text.Set(value ? static_cast<int32_t>(std::strlen(value)) : 0, value);
}

bool SamePassword(const char* stored, const char* given)
{
    // The length test comes first because CRYPTO_memcmp reads length bytes from both texts. Its
    // running time does not depend on where they differ.
    size_t length = std::strlen(stored);
    return length == std::strlen(given) && CRYPTO_memcmp(stored, given, length) == 0;
}

}  // namespace

CServerMechanism::~CServerMechanism()
{
    // The wipe has to happen here, before the CStr member is destroyed and its text is out of
    // reach.
    if (password.data)
        OPENSSL_cleanse(password.data, password.length);
}

void CServerMechanism::Start(CAuthenticator* owner)
{
    if (started)
        return;
    started = true;
    authenticator = owner;
    user = std::make_unique<CUser>();
}

int CServerMechanism::Step(const CBinStr*, CBinStr&)
{
    return kAuthUninitialized;
}

int OfferedMechanisms(int mask, int noPlain, const char* names[kOfferedMechanismCount])
{
    static const struct {
        int flag;
        bool plain;
    } kOrder[kOfferedMechanismCount] = {{kAuthMechPlain, true},
                                        {kAuthMechCramMD5, false},
                                        {kAuthMechLogin, true},
                                        {kAuthMechNTLM, false},
                                        {kAuthMechDigestMD5, false}};
    int count = 0;
    // With the default mask and noPlain set, PLAIN and LOGIN are skipped, so names receives just
    // CRAM-MD5 and the count is 1.
    for (const auto& mech : kOrder)
        if (!(mech.plain && noPlain) && (mask & mech.flag))
            names[count++] = AuthMechName(mech.flag);
    return count;
}

void AppendMechanismList(CBinStr& out, const char* prefix, const char* const* names, int count,
                         const char* separator, const char* suffix)
{
    const char* joint = separator && *separator ? separator : " ";
    out.AppendSz(prefix);
    for (int i = 0; i < count; ++i) {
        out.AppendSz(names[i]);
        out.AppendSz(joint);
    }
    size_t jointLength = std::strlen(joint);
    // The joint after the last name is surplus. With prefix "AUTH ", the names PLAIN and LOGIN and
    // a blank as joint, "AUTH PLAIN LOGIN " is cut to "AUTH PLAIN LOGIN" before suffix goes on.
    // With no names, the blank that ends the prefix is cut instead.
    for (int32_t at = out.length - static_cast<int32_t>(jointLength); at >= 0; --at) {
        if (std::memcmp(out.data + at, joint, jointLength) == 0) {
            out.length = at;
            out.data[at] = 0;
            break;
        }
    }
    out.AppendSz(suffix);
}

CAuthenticator::CAuthenticator() = default;

CAuthenticator::~CAuthenticator()
{
    // The SASL server was given this object in Init, so it goes first, while the users and
    // settings still exist.
    saslServer_.reset();
    ClearUsers();
    CSASLLibrary::Instance().Release(this);
}

int CAuthenticator::Init(const char* appName, const char* service, const char* hostName, const char* realm,
                         const char* serverName, CUserDB* userDB, CLog* log)
{
    int result = kAuthBadParameter;
    log_ = log;
    // A null userDB leaves an earlier database in place, and the settings below are stored all the
    // same.
    if (userDB) {
        userDB_ = userDB;
        result = kAuthOk;
    }
    SetText(appName_, appName);
    SetText(service_, service);
    SetText(hostName_, hostName);
    SetText(realm_, realm);
    SetText(serverName_, serverName);
    if (!useSASL_) {
        saslServer_.reset();
    } else if (!saslServer_) {
        saslServer_ = std::make_unique<CSASLServer>();
        // If the SASL server cannot start, the null pointer sends later exchanges to the built-in
        // mechanisms. The return value does not show this, and the next Init tries again.
        if (saslServer_->Init(this, mechanismMask_, &saslResult_) != 0)
            saslServer_.reset();
    } else {
        saslServer_->SetMask(mechanismMask_);
    }
    return result;
}

void CAuthenticator::SetUsers(CNamedList* users)
{
    // Without this test, passing the list already held would delete it in ClearUsers and then
    // store the dead pointer.
    if (users == extraUsers_.get())
        return;
    ClearUsers();
    extraUsers_.reset(users);
}

void CAuthenticator::ClearUsers()
{
    if (!extraUsers_)
        return;
    // The texts are wiped and freed before DeleteAll drops the items that lead to them. They go to
    // free, so a list given to SetUsers must hold texts from malloc or strdup.
    for (CHashItem* item = extraUsers_->GetHead(); item; item = item->next) {
        char* password = static_cast<char*>(item->GetData());
        if (password) {
            OPENSSL_cleanse(password, std::strlen(password));
            std::free(password);
        }
    }
    extraUsers_->DeleteAll();
    extraUsers_.reset();
}

void CAuthenticator::AddUser(const char* name, const char* password)
{
    if (!extraUsers_)
        extraUsers_ = std::make_unique<CNamedList>(64);
    // A null password becomes an empty text, which CheckPassword cannot match because it wants a
    // non-empty password for extra users.
    extraUsers_->Add(name, strdup(password ? password : ""));
}

const char* CAuthenticator::FindExtraPassword(const char* user) const
{
    if (!extraUsers_ || !user)
        return nullptr;
    CHashItem* item = extraUsers_->Find(user);
    return item ? static_cast<const char*>(item->GetData()) : nullptr;
}

int CAuthenticator::AppendMechanisms(CBinStr* out, const char* prefix, const char* separator, const char* suffix,
                                     int noPlain)
{
    if (!out)
        return kAuthBadParameter;
    if (saslServer_)
        return saslServer_->AppendMechanisms(*out, prefix, separator, suffix, noPlain);
    const char* names[kOfferedMechanismCount];
    AppendMechanismList(*out, prefix, names, OfferedMechanisms(mechanismMask_, noPlain, names), separator, suffix);
    return kAuthOk;
}

CServerMechanism* CAuthenticator::CreateMechanism(const char* name)
{
    if (!userDB_ || AuthMechFromName(name) == 0)
        return nullptr;
    CServerMechanism* mechanism =
        saslServer_ ? saslServer_->CreateMechanism(name) : CreateBuiltinMechanism(name, mechanismMask_);
    if (mechanism)
        mechanism->Start(this);
    return mechanism;
}

int CAuthenticator::GetPassword(const char* user, CBinStr& out, int useExtraUsers)
{
    // Both paths below append, so old content has to go first; for an unknown user out stays
    // empty.
    out.Set(0, nullptr);
    if (useExtraUsers) {
        const char* extra = FindExtraPassword(user);
        if (extra) {
            out.AppendSz(extra);
            return kAuthOk;
        }
    }
    return FindStoredUser(user, &out);
}

int CAuthenticator::FindStoredUser(const char* user, CBinStr* password)
{
    CUser* record = nullptr;
    int found = userDB_ && userDB_->FindUser(user, &record, 0) == CUserDB::kFound && record;
    if (found && password)
        password->AppendSz(record->GetPassword());
    // The record is handed back whether or not the user was found, so the password is taken before
    // this call.
    if (userDB_)
        userDB_->DeleteRecord(&record);
    return found ? kAuthOk : kAuthUserNotFound;
}

int CAuthenticator::CheckPassword(const char* user, const char* password)
{
    if (!user || !password)
        return kAuthBadPassword;
    const char* extra = FindExtraPassword(user);
    // A mismatch is not final: a name that is also in the user database can still pass with the
    // password stored there.
    if (extra && *password && SamePassword(extra, password))
        return kAuthOk;
    if (FindStoredUser(user, nullptr) != kAuthOk)
        return kAuthUserNotFound;
    // userDB_ cannot be null here, since FindStoredUser succeeds only with a database.
    return userDB_->Authenticate(user, password, nullptr, nullptr) == 0 ? kAuthOk : kAuthBadPassword;
}

void CAuthenticator::LogSASL(int level, const char* text)
{
    LogSASLMessage(log_, level, text);
}
