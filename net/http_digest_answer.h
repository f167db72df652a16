// A server's Digest challenge as a client keeps it, and the Authorization
// value that answers it: one nonce serves request after request with a
// rising nonce count until the server calls it stale. The HTTP client and
// the job client answer through it; the response value is the one the
// server's check computes (DigestResponse).
#pragma once

#include <cstdint>
#include <string>

struct HTTPDigestChallenge {
    std::string realm;
    std::string nonce;
    std::string opaque;
    bool hasQop = false;  // the server named a qop list
    bool auth = false;    // and "auth" is in it
    bool stale = false;   // the nonce last answered was stale
    uint32_t count = 0;   // the nonce count of the last answer
};

// Reads a WWW-Authenticate value ("Digest realm=..., nonce=..., opaque=...");
// false when it is not a Digest challenge with a realm, a nonce and an
// opaque value, or one of them holds a control byte, a quote or a
// backslash (which the answer could not quote).
bool ReadDigestChallenge(const std::string& value, HTTPDigestChallenge& challenge);

// The Authorization value ("Digest username=...") that answers challenge
// for the request's method and uri, with the next nonce count and a fresh
// random client nonce; empty without a user or password, or when a digest
// step fails.
std::string AnswerDigestChallenge(HTTPDigestChallenge& challenge, const char* user, const char* password,
                                  const char* method, const char* uri);
