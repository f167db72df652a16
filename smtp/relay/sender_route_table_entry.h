// One line of the sender-route file: the senders it matches (an address, or
// a pattern with '*' and '?'), the server their mail goes to and, when the
// line gives them, the AUTH credentials for that server.
#pragma once

#include "net/auth_info.h"
#include "net/host_port.h"

#include <string>
#include <string_view>

class CSenderRoute {
public:
    std::string pattern;    // lower-cased when added to a table
    CHostPort endpoint;     // host and port; never SSL
    CAuthInfo credentials;  // mechanism 0 without credentials

    // Reads one line: fields cut at every ',' and TAB, no quoting, empty
    // fields dropped (later fields move up): pattern, host, port (0 when not
    // a number), then optionally user, password and mechanism. With five or
    // more fields the route carries credentials: LOGIN when the user is not
    // empty and the sixth field is missing or not "PLAIN" (any case), else
    // PLAIN. 1 when the line had at least three fields, else 0 (the route
    // is then left as it was); a line holding a NUL byte is refused whole.
    int Parse(std::string_view line);
    // 1 when the pattern holds '*' or '?'.
    int IsWildcard() const;
};
