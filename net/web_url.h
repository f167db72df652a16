// Reading absolute web addresses ("http://host:port/path?query#fragment"):
// the one split that the HTTP client, the download jobs and the URL helpers
// share.
#pragma once

#include <string>
#include <string_view>

enum WebURLScheme : int {
    kWebURLNone = 0,    // no "scheme://": the text begins with the host
    kWebURLHttp = 1,    // "http://"
    kWebURLHttps = 2,   // "https://"
    kWebURLWebcal = 3,  // "webcal://", fetched as http
    kWebURLOther = 4,   // another "scheme://", split all the same
};

struct WebURL {
    WebURLScheme scheme = kWebURLNone;
    std::string_view hostText;  // host and port as written
    std::string_view host;      // hostText before its last ':'
    std::string_view portText;  // hostText after its last ':'; empty without one
    std::string_view rest;      // everything after hostText: path, query, fragment
    int port = 80;              // the number portText begins with; 443 for https and 80 without one

    bool Secure() const { return scheme == kWebURLHttps; }
};

// Splits text, blanks and tabs before it skipped. The scheme is compared
// without case. hostText runs from after "scheme://" (or from the start)
// to the first '/', '\', '?', '#' or the end.
WebURL SplitWebURL(std::string_view text);

// How many bytes the host name at the start of host holds: its leading
// letters, digits, '-', '.' and '_'.
size_t URLHostNameLength(std::string_view host);

// Whether url names a server to connect to: a non-empty host of letters,
// digits, '-', '.' and '_' only (so no user part), and no port or one of 1
// to 5 digits in 1-65535.
bool IsServerURL(const WebURL& url);

// The path to ask the server for: rest up to its '#', without trailing
// blanks, tabs, CR and LF, each byte at or below ' ' or above '~' written
// %XX, and '/' put before it when it does not begin with one ("/" for an
// empty rest).
std::string WebRequestPath(const WebURL& url);
