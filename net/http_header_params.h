// The name=value items of an HTTP authentication header (Authorization with
// the Digest scheme, WWW-Authenticate), and the Digest response value
// (MD5, with or without qop) that both the server's check and the client's
// answer compute.
#pragma once

#include "foundation/text/binstr.h"

#include <string>
#include <vector>

class CHeaderParams {
public:
    std::vector<std::string> items;  // in header order; quoted values keep their quotes

    virtual ~CHeaderParams() = default;

    // Cuts text at commas and blanks outside double quotes; empty items are
    // dropped and an item that is wholly quoted is unquoted.
    void Parse(const char* text);
    // 1 and value (outer quotes trimmed) when an item begins with name
    // (without case; callers pass "nonce=" and the like); else value is
    // emptied and the result is 0.
    int Get(int nameLength, const char* name, CStr& value) const;
};

// The 32 lower-case hex digits of the Digest response in a new malloc'd text
// (freed by the caller), or null when a digest step fails. With qopPresent
// nc, cnonce and qop enter the final hash; without, the older form without
// them results.
char* DigestResponse(const CStr& user, const CStr& realm, const CStr& password,
                     const CStr& method, const CStr& uri, const CStr& nonce, const CStr& nc,
                     const CStr& cnonce, int qopPresent, const CStr& qop);
