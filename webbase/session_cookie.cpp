// The "secureid" session cookie of the web interface.
#include "webbase/session_cookie.h"

#include "foundation/text/string_trim.h"
#include "net/http_request.h"
#include "net/http_web_session.h"

#include <string_view>

namespace {

constexpr std::string_view kCookieName = "secureid";

}  // namespace

std::string SessionCookieValue(CHTTPRequest* request)
{
    // The 7 is the length of "Cookie:". A null request or an absent header becomes an empty view,
    // so the loop below never runs.
    const char* header = request ? request->GetHeader(7, "Cookie:") : nullptr;
    std::string_view rest = header ? header : "";
    while (!rest.empty()) {
        const size_t cut = rest.find(';');
        const std::string_view pair = TrimmedView(rest.substr(0, cut));
        const size_t equals = pair.find('=');
        // The split is at the first '=', so a value may hold more of them: "a=1; secureid=x=y"
        // gives "x=y".
        if (equals != std::string_view::npos && TrimmedView(pair.substr(0, equals)) == kCookieName)
            return std::string(TrimmedView(pair.substr(equals + 1)));
        // This has to leave before remove_prefix: with cut at npos, cut + 1 wraps to 0, nothing
        // would be removed and the loop would not end.
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return {};
}

std::string SessionCookieLine(const CWebSession* session, bool secure)
{
    std::string line = "Set-Cookie: ";
    line += kCookieName;
    line += '=';
    // A session without cookie text still gets a line with an empty value, but no Max-Age.
    if (session && session->cookieText.data)
        line.append(session->cookieText.data, static_cast<size_t>(session->cookieText.length));
    line += "; Path=/; HttpOnly; SameSite=Lax";
    if (!session)
        line += "; Max-Age=0";
    if (secure)
        line += "; Secure";
    line += "\r\n";
    return line;
}
