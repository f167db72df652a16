// The "secureid" cookie that names a web session: read from a request and
// written into a response.
#pragma once

#include <string>

class CHTTPRequest;
class CWebSession;

// The value of the request's "secureid" cookie (the first Cookie header,
// pairs split at ';', the name compared exactly, blanks around the value
// dropped); empty when there is none.
std::string SessionCookieValue(CHTTPRequest* request);

// The Set-Cookie header line (with its CR LF) that names session in the
// browser: the session's cookie text, HttpOnly, SameSite=Lax, Path=/, and
// Secure when the answer goes over TLS. A null session gives the line that
// makes the browser drop the cookie (empty value, Max-Age=0).
std::string SessionCookieLine(const CWebSession* session, bool secure);
