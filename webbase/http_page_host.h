// Serves web pages through an HTTP server's prefix handlers: each page
// answers the URLs under its path ("/att/" for "att"), a page that needs a
// login asks the server for a challenge while the session names no user,
// and a disabled page, or one that inherits its kind (there is no page above
// it here), leaves the request to the server.
#pragma once

#include "webbase/web_page_host.h"

class CHTTPServer;

class CHTTPPageHost : public CWebPageHost {
public:
    // server is not owned and outlives the pages it is given.
    explicit CHTTPPageHost(CHTTPServer* server) : server(server) {}

    // The server owns the page (through its handler) from here on.
    CWebPage* AddPage(std::unique_ptr<CWebPage> page) override;

private:
    CHTTPServer* server;
};
