// Where mail processes add their web pages: the web interface's page list,
// or any HTTP server through CHTTPPageHost.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CWebPage;

class CWebPageHost {
public:
    virtual ~CWebPageHost() = default;
    // Takes the page over; it answers from now on. Returns the page (owned
    // by the host, which outlives the caller's use of it).
    virtual CWebPage* AddPage(std::unique_ptr<CWebPage> page) = 0;
    // The public base URL of the web interface the pages are served under
    // ("" while it has none configured); null for a host that is no web
    // interface.
    virtual const char* PublicURL() const { return nullptr; }
};
