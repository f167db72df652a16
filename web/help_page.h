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
    // The token, followed by an area's name, that writes the path the area
    // answers at, in the page and in a topic's text alike.
    static constexpr const char* kAreaToken = "TWK_HELP_AREA_";

    // The page "help" of server (not owned), inheriting its kind; templatePath and
    // helpPath are below the working folder or absolute.
    explicit CHelpPage(CHTTPInterface* server, std::string templatePath = kTemplate,
                       std::string helpPath = kHelpFile);

    // The heading of the list of topics.
    static constexpr const char* kTopicsTitle = "Help topics";

    // Renders the template (the shared tokens first, then the help tokens)
    // for the topic of the help file: the root's child "protocol" whose
    // "uid" is the query parameter "protocol", then its child "client"
    // whose "uid" is the parameter "client". Without the parameter
    // "protocol" the page is the list of topics: TWK_HELP_ATTR_title writes
    // kTopicsTitle, the other topic tokens nothing, and TWK_HELP_TOPICS
    // the list (a link to each "client" with its "title", in the file's
    // order). kAreaToken and an area's name writes the path from the
    // site's root that area answers at ("/" for the root of the tree, so
    // a topic names where the user really finds it), nothing when the
    // area is not served; a topic's text has it beside the shared tokens.
    // Without the file or a root element, or without the topic
    // asked for, the help tokens write the error text (TWK_HELP_ERROR) and
    // "Topic not found", TWK_HELP_TOPICS the list of those there are; on a
    // topic's page TWK_HELP_TOPICS is a link back to the list. 200 with the
    // page as text/html; 500 (empty) when the template cannot be read.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;

private:
    // What a request found in the help file.
    struct Found {
        CXMLElement* root = nullptr;   // null: no file, or none with a root element
        CXMLElement* topic = nullptr;  // null: none asked for, or not found
        bool listed = false;           // the list of topics was asked for
        std::string error;
    };
    // The page's own tokens for what was found; the shared tokens in context.
    void ExpandHelpToken(PageTokenContext& context, const std::string& token, const Found& found, CStr& out);
    // kAreaToken's path when token is one (answering true), else false.
    bool ExpandAreaToken(const std::string& token, CStr& out);

    CPageTemplate helpTemplate;
    std::string helpPath;
};
