// The split of absolute web addresses.
#include "net/web_url.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/text_shape.h"

#include <algorithm>
#include <cstdio>

namespace {

struct SchemeName {
    std::string_view prefix;
    WebURLScheme scheme;
};

constexpr SchemeName kSchemes[] = {
    {"http://", kWebURLHttp},
    {"https://", kWebURLHttps},
    {"webcal://", kWebURLWebcal},
};

bool IsLetterOrDigit(char c)
{
    return IsAsciiLetter(static_cast<unsigned char>(c)) || AsciiIsDigit(c);
}

bool IsHostChar(char c)
{
    return IsLetterOrDigit(c) || c == '-' || c == '.' || c == '_';
}

// The length of a "scheme://" that text begins with (a letter, then letters,
// digits, '+', '-' and '.'), 0 without one.
size_t SchemeLength(std::string_view text)
{
    if (text.empty() || !IsAsciiLetter(static_cast<unsigned char>(text[0])))
        return 0;
    size_t at = 1;
    while (at < text.size() && (IsLetterOrDigit(text[at]) || text[at] == '+' || text[at] == '-' || text[at] == '.'))
        ++at;
    return text.substr(at, 3) == "://" ? at + 3 : 0;
}

}  // namespace

WebURL SplitWebURL(std::string_view text)
{
    WebURL url;
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t'))
        text.remove_prefix(1);
    if (const size_t length = SchemeLength(text)) {
        url.scheme = kWebURLOther;
        // Equal lengths are required first, which keeps the comparison within both texts. A scheme
        // that matches no entry stays kWebURLOther.
        for (const SchemeName& name : kSchemes)
            if (length == name.prefix.size() && AsciiEqualNoCase(text.data(), name.prefix.data(), length))
                url.scheme = name.scheme;
        text.remove_prefix(length);
    }
    const size_t hostEnd = std::min(text.find_first_of("/\\?#"), text.size());
    url.hostText = text.substr(0, hostEnd);
    url.rest = text.substr(hostEnd);
    url.host = url.hostText;
    url.port = url.scheme == kWebURLHttps ? 443 : 80;
    // The last ':' is taken, so "user:pw@host:81" splits into "user:pw@host" and "81"; IsServerURL
    // then refuses that host for its ':' and '@'.
    const size_t colon = url.hostText.rfind(':');
    if (colon != std::string_view::npos) {
        url.host = url.hostText.substr(0, colon);
        url.portText = url.hostText.substr(colon + 1);
        url.port = 0;
        // Stops at the first non-digit or once the number is past 65535, so the int cannot
        // overflow: "99999999" ends as 99999. "80x" gives 80 and an empty port text 0.
        for (size_t i = 0; i < url.portText.size() && AsciiIsDigit(url.portText[i]) && url.port <= 65535; ++i)
            url.port = url.port * 10 + (url.portText[i] - '0');
    }
    return url;
}

size_t URLHostNameLength(std::string_view host)
{
    size_t length = 0;
    while (length < host.size() && IsHostChar(host[length]))
        ++length;
    return length;
}

bool IsServerURL(const WebURL& url)
{
    if (url.scheme == kWebURLOther || url.host.empty() || URLHostNameLength(url.host) != url.host.size())
        return false;
    // Equal sizes mean that there was no ':'. "host:" is one byte longer than its host and is
    // refused below for its empty port.
    if (url.hostText.size() == url.host.size())
        return true;
    if (url.portText.empty() || url.portText.size() > 5)
        return false;
    // Needed besides the range test, because "80x" was read as 80.
    for (const char c : url.portText)
        if (!AsciiIsDigit(c))
            return false;
    return url.port >= 1 && url.port <= 65535;
}

std::string WebRequestPath(const WebURL& url)
{
    std::string_view path = url.rest.substr(0, url.rest.find('#'));
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t' || path.back() == '\r' || path.back() == '\n'))
        path.remove_suffix(1);
    std::string out;
    if (path.empty() || path[0] != '/')
        out += '/';
    for (const char c : path) {
        // As a signed char, a byte above 0x7f would be negative and print as more than two hex
        // digits.
        const unsigned char byte = static_cast<unsigned char>(c);
        // A '%' is copied as it stands, so escapes already in the address are not escaped twice:
        // "/a b%20c" becomes "/a%20b%20c".
        if (byte <= 0x20 || byte >= 0x7f) {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}
