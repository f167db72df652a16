// The link markup that pages and their components share.
#include "webbase/link_markup.h"

#include "foundation/codecs/url_escape.h"
#include "foundation/text/markup_escape.h"
#include "net/http_request.h"
#include "webbase/http_interface.h"

#include <cctype>

namespace {

// The view need not end in NUL, so its length goes along with its bytes. They are written
// unescaped: callers pass attribute names and ready markup here.
void AppendView(std::string_view text, CStr& out)
{
    out.AppendRaw(static_cast<int32_t>(text.size()), text.data());
}

// Characters a URL path may hold as they are.
bool IsURLPathChar(unsigned char c)
{
    // '%' is let through, so a path that is already percent-encoded is not encoded twice: "a%20b"
    // stays as it is. '&', quotes, '<', '?' and '#' are left out, so none of them can end the
    // attribute or the path.
    static constexpr std::string_view kAllowed = "-._~/%+,;=:!$*@()";
    return isalnum(c) || kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

void AppendURLPath(std::string_view path, CStr& out)
{
    // Only the leading run is collapsed: "\/host/a b" becomes "/host/a%20b". A later '/' is kept
    // even when doubled, and a later '\' becomes "%5C".
    size_t at = 0;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
        out.AppendChar('/');
        while (at < path.size() && (path[at] == '/' || path[at] == '\\'))
            ++at;
    }
    for (; at < path.size(); ++at) {
        // As an unsigned value the byte 0xE9 prints as "%E9"; a negative char would be widened and
        // print more digits, and isalnum would get a value outside its range.
        const auto c = static_cast<unsigned char>(path[at]);
        if (IsURLPathChar(c))
            out.AppendChar(static_cast<char>(c));
        else
            out.AppendFormat("%%%02X", c);
    }
}

// Only value is encoded. The separator and name go out as they are, so they must already suit the
// place the URL is written to.
void AppendQueryItem(const char* separator, const char* name, std::string_view value, CStr& out)
{
    out.AppendSz(separator);
    out.AppendSz(name);
    out.AppendChar('=');
    URLEncode(value, out);
}

}  // namespace

DirectURLBase DirectURLBase::ForRequest(const CHTTPInterface* server, CHTTPRequest* request)
{
    DirectURLBase base;
    if (server)
        base.prefix = server->pathPrefix.View();
    if (request) {
        // The URL is parsed before its path is read. Without a request the path stays empty.
        request->ParseURL();
        base.path = request->url.View();
    }
    return base;
}

void AppendDirectURL(const DirectURLBase& base, std::string_view component, std::string_view action,
                     std::string_view parameter, bool escaped, CStr& out)
{
    const char* separator = escaped ? "&amp;" : "&";
    // The prefix was taken only as a plain URL path; written the same way
    // all the same, so a base made by hand stays safe too.
    AppendURLPath(base.prefix, out);
    AppendURLPath(base.path, out);
    // This item comes first, so each later one can open with the separator: action "read",
    // component "list" and parameter "5" give "?type=direct&act=read&acomp=list&prm=5" in the
    // plain form.
    out.AppendSz("?type=direct");
    AppendQueryItem(separator, "act", action, out);
    if (!component.empty())
        AppendQueryItem(separator, "acomp", component, out);
    AppendQueryItem(separator, "prm", parameter, out);
}

void AppendAttribute(std::string_view name, std::string_view value, CStr& out)
{
    out.AppendChar(' ');
    AppendView(name, out);
    out.AppendSz("=\"");
    AppendEscaped(out, value, kEscapeHtmlAttribute);
    out.AppendChar('"');
}

void AppendDirectLink(const DirectURLBase& base, std::string_view component, std::string_view action,
                      std::string_view parameter, std::string_view text, std::string_view title,
                      std::string_view target, CStr& out)
{
    out.AppendSz("<a");
    if (!target.empty())
        AppendAttribute("target", target, out);
    out.AppendSz(" href=\"");
    AppendDirectURL(base, component, action, parameter, true, out);
    out.AppendChar('"');
    if (!title.empty())
        AppendAttribute("title", title, out);
    out.AppendSz(">\r\n");
    AppendView(text, out);
    out.AppendSz("</a>\r\n");
}

// The anchor is written even when it is not linked, so id, name and title keep their place; it
// then just has no href.
void AppendDirectImage(const DirectURLBase& base, std::string_view component, std::string_view action,
                       std::string_view parameter, const DirectImageMarkup& markup, CStr& out)
{
    out.AppendSz("<a");
    if (!markup.id.empty())
        AppendAttribute("id", markup.id, out);
    if (!markup.name.empty())
        AppendAttribute("name", markup.name, out);
    if (markup.anchorTitle)
        AppendAttribute("title", markup.title, out);
    if (markup.linked) {
        out.AppendSz(" href=\"");
        AppendDirectURL(base, component, action, parameter, true, out);
        out.AppendSz("\" target=\"imageWindow\"");
    }
    out.AppendSz("><img");
    // Unlike the optional attributes, alt is written even when the title is empty.
    AppendAttribute("alt", markup.title, out);
    if (markup.maxSize)
        out.AppendSz(" class=\"maxsize\"");
    out.AppendSz(" src=\"");
    AppendDirectURL(base, component, action, parameter, true, out);
    out.AppendChar('"');
    if (markup.border)
        out.AppendSz(" border=\"0\"");
    out.AppendSz("></a>\r\n");
}
