// Digest challenges read and answered by clients.
#include "net/http_digest_answer.h"

#include "net/auth_digest.h"
#include "net/http_header_params.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

void AppendQuoted(std::string& out, const char* name, const std::string& value)
{
    // The scheme word ends in a space, so the first parameter after it gets no comma. Each later
    // one follows a closing quote and does.
    if (!out.empty() && out.back() != ' ')
        out += ',';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

std::string ValueOf(const CStr& text)
{
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : std::string();
}

// Whether a value of the server's may go back quoted into a header: no
// control bytes, quotes or backslashes, which would end the quoted text or
// the header line.
bool Quotable(const std::string& value)
{
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\')
            return false;
    return true;
}

}  // namespace

// The caller's challenge stays untouched when the scheme or a required value is missing. It is
// overwritten before the Quotable checks, however, so a false from those leaves the new values in
// it.
bool ReadDigestChallenge(const std::string& value, HTTPDigestChallenge& challenge)
{
    size_t start = value.find_first_not_of(" :");
    if (start == std::string::npos || strncasecmp(value.c_str() + start, "Digest", 6) != 0)
        return false;
    CHeaderParams params;
    params.Parse(value.c_str() + start + 6);
    CStr realm, nonce, opaque, qop, stale;
    // Each number is the length of the name with its equals sign.
    if (!params.Get(6, "realm=", realm) || !params.Get(6, "nonce=", nonce) || nonce.length == 0 ||
        !params.Get(7, "opaque=", opaque))
        return false;
    // Starting from a fresh value also clears count, so the first answer to a newly read challenge
    // carries nc 00000001.
    challenge = HTTPDigestChallenge();
    challenge.realm = ValueOf(realm);
    challenge.nonce = ValueOf(nonce);
    challenge.opaque = ValueOf(opaque);
    if (!Quotable(challenge.realm) || !Quotable(challenge.nonce) || !Quotable(challenge.opaque))
        return false;
    challenge.hasQop = params.Get(4, "qop=", qop) != 0;
    challenge.auth = challenge.hasQop && qop.FindNoCase("auth");
    challenge.stale = params.Get(6, "stale=", stale) && stale.data && strcasecmp(stale.data, "true") == 0;
    return true;
}

std::string AnswerDigestChallenge(HTTPDigestChallenge& challenge, const char* user, const char* password,
                                  const char* method, const char* uri)
{
    if (!user || !*user || !password || !*password)
        return {};
    uint8_t random[12];
    if (AuthRandomBytes(random, sizeof random) != 0)
        return {};
    // Twelve random bytes become 24 hex digits and a terminator. Each snprintf ends its two digits
    // with a zero that the next pair overwrites.
    char cnonceText[2 * sizeof random + 1];
    for (size_t i = 0; i < sizeof random; ++i)
        std::snprintf(cnonceText + 2 * i, 3, "%02x", random[i]);
    char ncText[9];
    // The count rises before the digest is computed, so a failed DigestResponse still uses up its
    // number. A stored count of 9 gives "0000000a".
    std::snprintf(ncText, sizeof ncText, "%08x", ++challenge.count);
    CStr nc(ncText), cnonce(cnonceText), qop(challenge.auth ? "auth" : "");
    char* response = DigestResponse(CStr(user), CStr(challenge.realm.c_str()), CStr(password), CStr(method),
                                    CStr(uri), CStr(challenge.nonce.c_str()), nc, cnonce, challenge.hasQop, qop);
    if (!response)
        return {};
    std::string value = "Digest ";
    AppendQuoted(value, "username", user);
    AppendQuoted(value, "realm", challenge.realm);
    AppendQuoted(value, "nonce", challenge.nonce);
    AppendQuoted(value, "uri", uri);
    // The digest above was computed over these same nc and cnonce texts, so they must go out
    // unchanged.
    if (challenge.hasQop) {
        AppendQuoted(value, "cnonce", cnonceText);
        if (challenge.auth)
            AppendQuoted(value, "qop", "auth");
        AppendQuoted(value, "nc", ncText);
    }
    AppendQuoted(value, "response", response);
    AppendQuoted(value, "opaque", challenge.opaque);
    // The response text is heap memory owned here; AppendQuoted has copied it by now.
    std::free(response);
    return value;
}
