// The built-in help page.
#include "web/help_page.h"

#include "core/service/template.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/text/markup_escape.h"
#include "net/http_request.h"
#include "web/web_ui_server.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

bool TokenStarts(const std::string& token, const char* prefix, std::string& rest)
{
    const size_t length = std::strlen(prefix);
    if (token.compare(0, length, prefix) != 0)
        return false;
    rest = token.substr(length);
    return true;
}

// The child of parent named name whose attribute "uid" is uid, or null.
CXMLElement* ChildWithUid(CXMLElement* parent, const char* name, const char* uid)
{
    for (CXMLElement* child = parent->FindChild(name); child; child = child->Next(name)) {
        const char* value = child->GetAttribute("uid");
        if (value && std::strcmp(value, uid) == 0)
            return child;
    }
    return nullptr;
}

// Appends a uid of the help file as a query value inside an attribute.
void AppendQueryValue(CStr& out, const char* value)
{
    CBinStr encoded;
    URLEncode(value ? value : "", encoded);
    AppendEscaped(out, std::string_view(encoded.data ? encoded.data : "", static_cast<size_t>(encoded.length)),
                  kEscapeHtmlAttribute);
}

}  // namespace

CHelpPage::CHelpPage(CHTTPInterface* owner, std::string templatePath, std::string helpFile)
    : CWebPage(owner, CWebUIServer::kHelpPage, kInherit), helpTemplate(std::move(templatePath)), helpPath(std::move(helpFile))
{
}

int CHelpPage::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    const char* protocol = request ? request->GetParam(8, "protocol", 1) : nullptr;
    const char* client = request ? request->GetParam(6, "client", 1) : nullptr;

    Found found;
    CXMLDocument help(1);
    std::ifstream file(helpPath, std::ios::binary);
    if (!file) {
        found.error = "Missing " + helpPath;
    } else {
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        CStr parseError;
        const int32_t parsed = help.Parse(static_cast<int32_t>(text.size()), text.data(), &parseError);
        if (!help.root)
            found.error = helpPath + " missing root node";
        else if (parsed == kXMLParseError)
            found.error = helpPath + " is not well-formed: " + (parseError.data ? parseError.data : "");
        else
            found.root = help.root;
        if (found.root && !protocol)
            found.listed = true;
        else if (CXMLElement* area = found.root ? ChildWithUid(found.root, "protocol", protocol) : nullptr;
                 area && client)
            found.topic = ChildWithUid(area, "client", client);
        if (found.error.empty() && !found.topic && !found.listed)
            found.error = kTopicNotFound;
    }

    PageTokenContext context(session, request);
    CStr body;
    const bool rendered = helpTemplate.Render(body, [&](const std::string& token, CStr& text) {
        if (!ExpandCommonToken(context, token.c_str(), nullptr, -1, text))
            ExpandHelpToken(context, token, found, text);
    });
    return WriteHTMLAnswer(rendered, body, out);
}

void CHelpPage::ExpandHelpToken(PageTokenContext& context, const std::string& token, const Found& found, CStr& out)
{
    CXMLElement* topic = found.topic;
    // What a topic's token writes on a page without the topic.
    const char* absent = found.listed ? "" : kTopicNotFound;
    std::string name;
    if (token == "TWK_HELP_ERROR") {
        AppendEscaped(out, found.error, kEscapeHtmlAttribute);
    } else if (token == "TWK_HELP_TOPICS") {
        if (topic) {
            out.AppendSz("<p class=\"helpback\"><a href=\"?\">All help topics</a></p>");
            return;
        }
        if (!found.root)
            return;
        out.AppendSz("<ul class=\"helptopics\">");
        for (CXMLElement* area = found.root->FindChild("protocol"); area; area = area->Next("protocol"))
            for (CXMLElement* entry = area->FindChild("client"); entry; entry = entry->Next("client")) {
                const char* title = entry->GetAttribute("title");
                out.AppendSz("<li><a href=\"?protocol=");
                AppendQueryValue(out, area->GetAttribute("uid"));
                out.AppendSz("&amp;client=");
                AppendQueryValue(out, entry->GetAttribute("uid"));
                out.AppendSz("\">");
                AppendEscaped(out, title ? title : "", kEscapeHtmlAttribute);
                out.AppendSz("</a></li>");
            }
        out.AppendSz("</ul>");
    } else if (TokenStarts(token, "TWK_HELP_NODE_", name)) {
        // The help file is the product's own text: its markup is written as
        // it stands.
        const char* text = topic ? topic->GetChildText(name.c_str()) : nullptr;
        out.AppendSz(topic ? (text ? text : "") : absent);
    } else if (TokenStarts(token, "TWK_HELP_ATTR_", name)) {
        const char* value = topic ? topic->GetAttribute(name.c_str()) : nullptr;
        if (found.listed && name == "title")
            value = kTopicsTitle;
        out.AppendSz(topic || found.listed ? (value ? value : "") : absent);
    } else if (TokenStarts(token, "TWK_HELP_TMPL_", name)) {
        const char* text = topic ? topic->GetChildText(name.c_str()) : nullptr;
        if (!topic) {
            out.AppendSz(absent);
            return;
        }
        CTemplate part;
        if (!text || !*text || !part.LoadBuffer(text, nullptr, name.c_str()))
            return;
        CPageTemplate::RenderParsed(part, out, [&](const std::string& inner, CStr& text) {
            if (!ExpandCommonToken(context, inner.c_str(), nullptr, -1, text) && !ExpandAreaToken(inner, text))
                text.AppendSz(("<!-- Unknown token: " + inner + " -->").c_str());
        });
    } else if (!ExpandAreaToken(token, out)) {
        out.AppendSz(("<!-- Unknown token: " + token + " -->").c_str());
    }
}

bool CHelpPage::ExpandAreaToken(const std::string& token, CStr& out)
{
    std::string name;
    if (!TokenStarts(token, kAreaToken, name))
        return false;
    CPageTokens::AppendAreaPath(*this, name.c_str(), out);
    return true;
}
