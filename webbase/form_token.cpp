/*
 * A token travels from the session into a form and back with the POST: FormTokenField writes the
 * value that SessionFormToken keeps or creates, and HasFormToken compares the posted field with
 * the one held, without ever creating one.
 */
#include "webbase/form_token.h"

#include "foundation/codecs/hex.h"
#include "net/http_request.h"
#include "net/http_web_session.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <strings.h>

std::string SessionFormToken(CWebSession& session)
{
    if (const char* held = session.GetValue(kFormTokenField); held && *held)
        return held;
    unsigned char random[16];
    // On failure nothing is stored, so the next call tries again.
    if (RAND_bytes(random, sizeof random) != 1)
        return std::string();
    std::string token;
    AppendLowerHex(token, std::string_view(reinterpret_cast<const char*>(random), sizeof random));
    session.SetValue(kFormTokenField, token.c_str());
    return token;
}

std::string FormTokenField(CWebSession& session)
{
    const std::string token = SessionFormToken(session);
    if (token.empty())
        return std::string();
    // The token is hexadecimal digits only: nothing in it needs escaping.
    return std::string("<input type='hidden' name='") + kFormTokenField + "' value='" + token + "'>";
}

bool HasFormToken(CWebSession* session, CHTTPRequest* request)
{
    if (!session || !request || !request->method.data || strcasecmp(request->method.data, "POST") != 0)
        return false;
    const char* held = session->GetValue(kFormTokenField);
    const char* given = request->GetFormField(static_cast<int>(strlen(kFormTokenField)), kFormTokenField, 1);
    if (!held || !*held || !given)
        return false;
    // The lengths must match first: CRYPTO_memcmp reads length bytes from both buffers and would
    // run past a shorter given value.
    const size_t length = strlen(held);
    return strlen(given) == length && CRYPTO_memcmp(held, given, length) == 0;
}
