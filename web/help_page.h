// The built-in page "help": one topic of the help file, picked by the query
// parameters "protocol" and "client", shown through the help template.
#pragma once

#include "webbase/page_template.h"
#include "webbase/web_page.h"

#include <string>

class CXMLElement;

class CHelpPage : public CWebPage {
public:
    static constexpr const char* kTemplate = "webui/webhelp.tmpl";
    static constexpr const char* kHelpFile = "webui/help.xml";
    static constexpr const char* kTopicNotFound = "Topic not found";

    // The page "help" of server (not owned), inheriting its kind; templatePath and
    // helpPath are below the working folder or absolute.
    explicit CHelpPage(CHTTPInterface* server, std::string templatePath = kTemplate,
                       std::string helpPath = kHelpFile);

    // Renders the template (the shared tokens first, then the help tokens)
    // for the topic of the help file: the root's child "protocol" whose
    // "uid" is the query parameter "protocol", then its child "client"
    // whose "uid" is the parameter "client". Without the file, a root
    // element or the parameter "protocol", or without the topic, the help
    // tokens write the error text (TWK_HELP_ERROR) and "Topic not found".
    // 200 with the page as text/html; 500 (empty) when the template cannot
    // be read.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;

private:
    // The page's own tokens for topic (null when none was found), error
    // the reason; the shared tokens in context.
    void ExpandHelpToken(PageTokenContext& context, const std::string& token, CXMLElement* topic,
                         const std::string& error, CStr& out);

    CPageTemplate helpTemplate;
    std::string helpPath;
};
