/*
 * Runs server-side authentication exchanges through the SASL library and works out which
 * mechanisms to offer. CSASLServer::Init must come first, as it stores the authenticator that new
 * connections are opened for. AppendMechanisms opens one connection to ask the library for its
 * list, and CreateMechanism hands that same object out for the next exchange. A mechanism then
 * goes through Step until it reports success or an error.
 */
#include "net/sasl_server.h"

#include "net/sasl_library.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace {

// Whether name is one of the blank-separated words of list (without case).
bool ListHolds(const CStr& list, const char* name)
{
    // Lengths are compared before the text, so "PLAIN" does not match a longer word that begins
    // with it. After the last word end is null, which stops the loop.
    size_t length = std::strlen(name);
    const char* at = list.data;
    while (at && *at) {
        while (*at == ' ')
            ++at;
        const char* end = std::strchr(at, ' ');
        size_t wordLength = end ? static_cast<size_t>(end - at) : std::strlen(at);
        if (wordLength == length && strncasecmp(at, name, length) == 0)
            return true;
        at = end;
    }
    return false;
}

}  // namespace

// SASL_SUCCESS_DATA lets the library return final server data together with success instead of
// asking for another round.
int CSASLServerMechanism::CreateConnection(CAuthenticator* owner)
{
    return connection_.OpenServer(owner, owner->GetService(), owner->GetServerName(), owner->GetRealm(),
                                  SASL_SUCCESS_DATA);
}

void CSASLServerMechanism::SetName(const char* name)
{
    name_.Set(name ? static_cast<int32_t>(std::strlen(name)) : 0, name);
}

// SetName has to come before the first call, which passes the name to ServerStart. The count rises
// on failure too, so the exchange is not started twice on one object.
int CSASLServerMechanism::Step(const CBinStr* in, CBinStr& out)
{
    int result = stepCount == 0 ? connection_.ServerStart(name_.data ? name_.data : "", in, out)
                                : connection_.ServerStep(in, out);
    ++stepCount;
    if (result == SASL_OK) {
        // The library's name may carry the realm suffix; userName gets it without, as the user
        // database knows it.
        std::string name = authenticator ? SASLLocalUser(*authenticator, connection_.UserName(),
                                                         std::strlen(connection_.UserName()))
                                         : connection_.UserName();
        userName.Set(static_cast<int32_t>(name.size()), name.data());
        return kAuthOk;
    }
    return result == SASL_CONTINUE ? kAuthContinue : kAuthError;
}

CSASLServer::~CSASLServer() = default;

int CSASLServer::Init(CAuthenticator* authenticator, int mask, int* result)
{
    authenticator_ = authenticator;
    mask_ = mask;
    return CSASLLibrary::Instance().InitServer(authenticator, mask, result);
}

CSASLServerMechanism* CSASLServer::NewMechanism()
{
    CSASLServerMechanism* mechanism = new CSASLServerMechanism();
    mechanism->CreateConnection(authenticator_);
    return mechanism;
}

// Takes over the listing object when there is one, since its connection is open already and has
// not begun an exchange. The caller owns the result.
CServerMechanism* CSASLServer::CreateMechanism(const char* name)
{
    CSASLServerMechanism* mechanism = listing_ ? listing_.release() : NewMechanism();
    mechanism->SetName(name);
    return mechanism;
}

int CSASLServer::AppendMechanisms(CBinStr& out, const char* prefix, const char* separator, const char* suffix,
                                  int noPlain)
{
    // Kept between calls, so repeated listings share one connection until CreateMechanism takes
    // it.
    if (!listing_)
        listing_.reset(NewMechanism());
    CStr offered;
    int result = listing_->ListMechanisms(offered);
    const char* names[kOfferedMechanismCount];
    int count = 0;
    const char* candidates[kOfferedMechanismCount];
    int candidateCount = OfferedMechanisms(mask_, noPlain, candidates);
    // The order comes from the candidates, not from the library's list, and a mechanism must be in
    // both to be named.
    for (int i = 0; i < candidateCount; ++i)
        if (ListHolds(offered, candidates[i]))
            names[count++] = candidates[i];
    AppendMechanismList(out, prefix, names, count, separator, suffix);
    return result;
}
