// The Multi-Status answer (207) of PROPFIND and PROPPATCH: each resource's
// href and status groups, under an answer prefix bound to "DAV:".
#pragma once

#include "foundation/text/binstr.h"
#include "web/dav/dav_response.h"

#include <string>
#include <string_view>
#include <vector>

// The content type of every XML answer of the WebDAV layer.
inline constexpr const char kDavXmlContentType[] = "application/xml; charset=\"utf-8\"";

// A namespace declared on every Multi-Status answer.
struct CDavNamespace {
    std::string prefix;  // without its colon
    std::string uri;
};

// Appends the XML of the answer: the declaration, then the multistatus
// element with prefix (as "D:", or "" for the default namespace) on every
// element it writes; it binds that prefix to "DAV:", declares namespaces,
// and binds "a" to "DAV:" too unless prefix is "a:", for the property
// elements. Each status group writes its status line and, unless it is
// 200, a responsedescription with its description.
void AppendMultiStatus(CStr& body, const char* prefix, const CDavResponses& responses,
                       const std::vector<CDavNamespace>& namespaces);
// Appends the whole answer: status 207, extraHeaders (complete lines),
// the XML content type, the length, the connection kept; then the body.
void WriteMultiStatus(CStr& out, std::string_view extraHeaders, const char* prefix,
                      const CDavResponses& responses, const std::vector<CDavNamespace>& namespaces,
                      int minorVersion);
