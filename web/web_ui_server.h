// The Web UI component's web server: the page-tree server with the pages
// the components register ("areas", the page host GetWebPages gives them),
// the built-in pages "settings" and "help", the choice of the tree's root,
// the public URL of the web interface and the web statistics. Main loop
// thread only; nothing is locked.
#pragma once

#include "webbase/http_interface.h"
#include "webbase/web_handler.h"
#include "webbase/web_page_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLog;
class CPublicHost;
class CStatistic;
class CStatistics;
class CVerificationImage;
class CWebPage;

// How the web interface is published besides its own server.
enum WebUIIntegration : int {
    kIntegrateNone = 0,
    kIntegrateIIS = 1,
    kIntegrateApache = 2,
};

class CWebUIServer : public CHTTPInterface {
public:
    static constexpr int32_t kConnections = 64;
    static constexpr int32_t kDefaultPort = 80;
    static constexpr int32_t kDefaultSSLPort = 443;
    // Connections a browser opens to one server at once: the least share of
    // the connections one client address holds.
    static constexpr int32_t kBrowserConnections = 6;
    static constexpr const char* kSettingsPage = "settings";
    static constexpr const char* kHelpPage = "help";
    static constexpr int32_t kSettingsOrder = 16383;
    // The largest address book the settings page imports (webui:maximportkb).
    static constexpr int64_t kDefaultMaxImportBytes = 1024 * 1024;

    CWebUIServer();
    ~CWebUIServer() override;

    // Creates the built-in pages "settings" and "help" (both inheriting
    // their kind), each with its static folders; once only.
    void CreatePages();
    // Where components add their pages: the areas. A page added takes its
    // place in the tree at the next SetupInterface; the list owns it.
    CWebPageList& Areas() { return areas; }
    // The registered page named name (without regard to case), or null.
    CWebPage* FindArea(const char* name) const { return areas.Find(name); }

    // Makes url from configuredURL, or, without one, from the public host
    // (publicHost) or the configured or local host name and the port; with
    // an integration and a virtual directory the URL ends with the
    // directory, "/" and "?"; without, one trailing "/" is removed.
    void SetURL(int mode, const std::string& virtualDir, CLog* log);
    // Rebuilds the page tree from the areas after a configuration: the
    // first enabled area by order becomes the root, with the settings and
    // help pages and the other enabled areas below it; disabled areas stay
    // out (DetachedAreas). Without an enabled area every page request
    // answers 501.
    void SetupInterface(int mode, const std::string& virtualDir, const std::string& encoding, bool debug,
                        CLog* log);
    // Registers the login, failed-login and request counters.
    void RegisterStatistics(CStatistics* manager);
    // The bytes of the server's pages.
    int64_t GetPagesMemorySize() const;

    // The index among the areas of the root page, -1 while there is none.
    int RootArea() const { return rootArea; }
    const std::vector<CWebPage*>& DetachedAreas() const { return detachedAreas; }
    CWebPage* SettingsPage() const { return settingsPage.get(); }
    CWebPage* HelpPage() const { return helpPage.get(); }

    // Hooks of the HTTP layer: a new session counts a login (unless it is a
    // visitor's, without a user) and then runs
    // the base's hook (the root page's OnSessionStart), a failed login
    // (OnLoginFailed, which the login code calls) counts a failed one
    // (CountFailedLogin), and each request that reaches the page tree a
    // request.
    void OnSessionStart(CWebSession* session) override;
    void OnLoginFailed(const char* clientAddress) override;
    void CountFailedLogin();
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth) override;

    // Draws code as a verification picture of width x height and appends
    // the PNG to png, with the server's one drawer (made on first use):
    // 1 when drawn, 0 when no picture could be made (png is then unchanged).
    int MakeVerificationImage(const char* code, int32_t width, int32_t height, std::string& png) override;

    std::string configuredURL;  // webui:url, else spamblocker:webuiurl
    std::string charset = CWebHandler::kPageCharset;
    CLog* componentLog = nullptr;       // the Web UI component's; not owned
    CPublicHost* publicHost = nullptr;  // this machine as the internet sees it; not owned, may be null
    bool debugRequests = false;         // webui:debugrequests
    int64_t maxImportBytes = kDefaultMaxImportBytes;  // an address book upload above it is refused

private:
    // Takes the areas and the built-in pages out of the root's children.
    void DetachTree();

    bool pagesCreated = false;
    int rootArea = -1;
    CWebPageList areas;
    std::vector<CWebPage*> detachedAreas;  // areas that are not in the tree; owned by areas
    std::unique_ptr<CWebPage> settingsPage;
    std::unique_ptr<CWebPage> helpPage;
    CStatistics* statistics = nullptr;
    CStatistic* loginCount = nullptr;
    CStatistic* failedLoginCount = nullptr;
    CStatistic* requestCounter = nullptr;
    std::unique_ptr<CVerificationImage> verificationImage;
};
