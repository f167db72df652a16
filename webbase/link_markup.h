// The link markup that pages and their components share: the "direct" URL
// of a page, the anchor around a text, and the anchor around an image that
// direct URL draws; every attribute value escaped, every query value
// URL-encoded.
#pragma once

#include "foundation/text/binstr.h"

#include <string_view>

class CHTTPInterface;
class CHTTPRequest;

// What the direct URLs of one page and request are made of.
struct DirectURLBase {
    std::string_view prefix;         // the path prefix of the page's links ("wuiprf"; a plain URL path or empty)
    std::string_view path;           // the page's path: the request path, or one a caller names

    // The base of request's page: server's path prefix (server may be
    // null) and the request's URL path. The views point into both; they
    // must outlive it. No URL names the session: its cookie does.
    static DirectURLBase ForRequest(const CHTTPInterface* server, CHTTPRequest* request);
    // The same base with another path in place of the request path.
    DirectURLBase WithPath(std::string_view otherPath) const { return DirectURLBase{prefix, otherPath}; }
};

// Appends the direct URL: the prefix, the path (a leading run of '/' and
// '\' written as one '/', so the URL never names another host; other bytes
// that are no URL path characters percent-encoded), "?type=direct", then
// act=action, acomp=component (when component is not empty) and
// prm=parameter, each value
// URL-encoded, joined by "&amp;" when escaped, else by "&". Either form is
// safe inside a quoted attribute.
void AppendDirectURL(const DirectURLBase& base, std::string_view component, std::string_view action,
                     std::string_view parameter, bool escaped, CStr& out);

// Appends ' <name>="<value>"' with value escaped for a quoted attribute.
void AppendAttribute(std::string_view name, std::string_view value, CStr& out);

// Appends an anchor to the direct URL (escaped form): "<a", a target
// attribute when target is not empty, the href, a title attribute when
// title is not empty, ">", CR LF, text (markup the caller wrote; written
// as it is), "</a>" and CR LF.
void AppendDirectLink(const DirectURLBase& base, std::string_view component, std::string_view action,
                      std::string_view parameter, std::string_view text, std::string_view title,
                      std::string_view target, CStr& out);

// How AppendDirectImage writes its anchor and image.
struct DirectImageMarkup {
    std::string_view id;      // the anchor's id (empty: none)
    std::string_view name;    // the anchor's name (empty: none)
    std::string_view title;   // the image's alt text, and the anchor's title when anchorTitle
    bool anchorTitle = false;  // the anchor carries the title too
    bool maxSize = false;      // the image gets the class "maxsize"
    bool linked = false;       // the anchor links to the direct URL in the window "imageWindow"
    bool border = false;       // the image gets border=0
};

// Appends an anchor (attributes id, name, title, then with linked the href
// and target="imageWindow", as markup asks) around an image whose source is
// the direct URL (alt, the class maxsize, src, border=0, as markup asks),
// then "</a>" and CR LF.
void AppendDirectImage(const DirectURLBase& base, std::string_view component, std::string_view action,
                       std::string_view parameter, const DirectImageMarkup& markup, CStr& out);
