/*
 * Writes the 207 answer as text straight into the output string, in the nesting multistatus,
 * response, propstat, prop. AppendMultiStatus makes the XML from the responses and their status
 * groups, and WriteMultiStatus puts the HTTP header in front of it. Two prefixes are in play: the
 * caller's for the frame, and "a:" for property elements, which carry it in their names from the
 * start.
 */
#include "web/dav/dav_multistatus.h"

#include "core/xml/xml_writer.h"
#include "foundation/text/markup_escape.h"
#include "net/http_response_header.h"
#include "web/dav/dav_property.h"
#include "web/dav/dav_status.h"

#include <cstring>

namespace {

// "<p:name>" escaped text "</p:name>" and, with lineEnd, CR LF.
void WriteTextElement(CStr& out, const char* prefix, const char* name, const CStr& text, bool lineEnd)
{
    XMLWriteOpenTag(out, prefix, -1, name, 0);
    XMLAppendEscaped(out, text.length, text.data ? text.data : "");
    XMLWriteCloseTag(out, prefix, -1, name);
    if (lineEnd)
        out.AppendSz("\r\n");
}

// The prefix without its colon.
std::string_view Bare(const char* prefix)
{
    // The result is a view into prefix, so "D:" gives "D" without a copy; its data must be passed
    // on with its size, as the colon still follows.
    std::string_view text(prefix);
    if (!text.empty() && text.back() == ':')
        text.remove_suffix(1);
    return text;
}

}  // namespace

void AppendMultiStatus(CStr& body, const char* prefix, const CDavResponses& responses,
                       const std::vector<CDavNamespace>& namespaces)
{
    if (!prefix)
        prefix = kDavPropertyPrefix;
    XMLWriteHeader(body, -1, "UTF-8");
    // The last argument leaves the start tag open, so that the namespace declarations can follow
    // as attributes; the '>' appended after them closes it.
    XMLWriteOpenTag(body, prefix, -1, "multistatus", 1);
    const std::string_view bare = Bare(prefix);
    XMLWriteNamespace(body, static_cast<int32_t>(bare.size()), bare.empty() ? nullptr : bare.data(), -1, "DAV:");
    // The list must not hold the answer prefix or "a" again, since an XML element may not declare
    // the same prefix twice.
    for (const CDavNamespace& space : namespaces)
        XMLWriteNamespace(body, static_cast<int32_t>(space.prefix.size()), space.prefix.c_str(),
                          static_cast<int32_t>(space.uri.size()), space.uri.c_str());
    // With "a:" as the answer prefix the binding is already written, and a second one would make
    // the XML malformed.
    if (strcmp(prefix, kDavPropertyPrefix) != 0) {
        const std::string_view property = Bare(kDavPropertyPrefix);
        XMLWriteNamespace(body, static_cast<int32_t>(property.size()), property.data(), -1, "DAV:");
    }
    body.AppendChar('>');
    for (const auto& response : responses) {
        XMLWriteOpenTag(body, prefix, -1, "response", 0);
        WriteTextElement(body, prefix, "href", response->href, true);
        for (const auto& group : response->propStats) {
            XMLWriteOpenTag(body, prefix, -1, "propstat", 0);
            CStr line("HTTP/1.1 ");
            HTTPStatusText(group->status, line, 1);
            WriteTextElement(body, prefix, "status", line, true);
            XMLWriteOpenTag(body, prefix, -1, "prop", 0);
            // The group is an element itself, but only its children are written; its own tag is
            // the prefixed propstat opened above.
            for (const CXMLElement* property = group->child; property; property = property->next)
                property->Write(body, kEscapeXml);
            XMLWriteCloseTag(body, prefix, -1, "prop");
            body.AppendSz("\r\n");
            if (group->status != kDavOK)
                WriteTextElement(body, prefix, "responsedescription", group->description, false);
            XMLWriteCloseTag(body, prefix, -1, "propstat");
            body.AppendSz("\r\n");
        }
        XMLWriteCloseTag(body, prefix, -1, "response");
        body.AppendSz("\r\n");
    }
    XMLWriteCloseTag(body, prefix, -1, "multistatus");
    body.AppendSz("\r\n");
}

void WriteMultiStatus(CStr& out, std::string_view extraHeaders, const char* prefix,
                      const CDavResponses& responses, const std::vector<CDavNamespace>& namespaces,
                      int minorVersion)
{
    // The body is built first because the header in front of it states its length.
    CStr body;
    AppendMultiStatus(body, prefix, responses, namespaces);
    WriteHTTPHeader(out, kDavMultiStatus, nullptr, body.length, -1, kDavXmlContentType, 0,
                    static_cast<int32_t>(extraHeaders.size()), extraHeaders.data(), minorVersion, 0);
    out.Append(body.length, body.data);
}
