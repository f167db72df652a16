// The Web UI component ("Web UI", section "webui"): owns the web interface's
// server, reads its settings, publishes it through another web server where
// one is configured (neither IIS nor Apache exists on this platform), and
// rebuilds its page tree at every start.
#pragma once

#include "core/service/component.h"
#include "web/web_ui_server.h"

#include <string>
#include <vector>

class CConfig;
class CLog;
class CWebMailPage;
class CXMLElement;

class CWebUI : public CServiceAppComponent {
public:
    // Its configuration section.
    static constexpr const char* kSectionName = "webui";
    // Results of the integration steps.
    static constexpr int kIntegrated = 0;
    static constexpr int kIntegrationUnavailable = -4;  // IIS is not usable here
    static constexpr int kApacheNotSupported = -3;
    // Session lifetime while webui:sessionexpiry is not set.
    static constexpr int32_t kDefaultSessionSeconds = 900;
    // Seconds a session's user is trusted to exist while webui:usercheck is
    // not set.
    static constexpr int32_t kDefaultUserCheckSeconds = 5;
    // Connections the server serves at once while webui:connections is not
    // a positive number.
    static constexpr int32_t kDefaultConnections = 8;

    CWebUI();
    ~CWebUI() override;

    // LoadConfig; 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // Hands the webmail page the Email Processor and its connector page the
    // public host, rebuilds the page tree (SetupInterface), then asks the
    // application to start the server listening (retried later when it
    // cannot bind); without an enabled area the server stops listening
    // instead. Runs again after every configuration.
    void Start() override;
    // Ends every web session (at process end).
    void Stop() override;
    void RegisterCounters() override;
    int64_t GetMemoryUsage(CStr& report) override;

    // Reads the webui section and the administrator's name and addresses in
    // the order the server needs them; see web_ui.cpp. With
    // webui:webmailenable the webmail page (made once, an area of the
    // server) is enabled, else disabled.
    void LoadConfig(CConfig* config, CXMLElement* root);

    // 1 when name can be a virtual directory (one folder level, no special
    // character), with the directory (name without "\", "/" and blanks at
    // its ends) in name; else 0 with the reason in errorText.
    static int ValidateVirtualDir(std::string& name, std::string& errorText);

    // Publishing through IIS: there is none here, so it logs why and
    // answers kIntegrationUnavailable.
    int IntegrateIIS();
    // Undoes an IIS integration that is in force; nothing otherwise.
    void DisengageIIS();
    // The undo run when the service is removed.
    void DisengageIntegration() { DisengageIIS(); }
    // An Apache virtual directory is only recorded: kApacheNotSupported.
    int IntegrateApache() { return kApacheNotSupported; }

    CWebUIServer& Server() { return server; }
    int IntegrationMode() const { return integrationMode; }
    const std::string& VirtualDir() const { return virtualDir; }
    const std::string& Encoding() const { return encoding; }
    const std::vector<std::string>& AdminAddresses() const { return adminAddresses; }
    // The webmail page once webmail was enabled, else null.
    CWebMailPage* WebMailPage() const { return webMailPage; }

private:
    // LoadConfig's steps, in the order it takes them.
    // The administrator's addresses (administrator:emailaddresslist, split
    // at ", ") and name, the first address and the name also the server's.
    void ReadAdministrator(CConfig* config, CXMLElement* root);
    // webui:integrate: "iis" or "apache" with a valid virtual directory
    // (webui:iisvdir, webui:apachevdir) publishes through that server, else
    // none; an invalid directory is logged and changes nothing.
    void ReadIntegration(CConfig* config, CXMLElement* root, CLog* log);
    // The plain listener's allowed and disallowed client addresses.
    void ReadAddressLists(CConfig* config, CXMLElement* root, CLog* log);
    // The pages are UTF-8; a webui:encoding naming another charset is
    // logged as not used.
    void CheckEncoding(CConfig* config, CXMLElement* root, CLog* log);
    // The connection count (kDefaultConnections unless positive), the
    // receive and send rates and each address's share of the connections.
    void ReadConnections(CConfig* config, CXMLElement* root);
    // Plain-HTTP logins, request debugging, the templates and styles, the
    // session lifetimes and limits and the user check interval.
    void ReadSessions(CConfig* config, CXMLElement* root, CLog* log);
    // The static file cache's and the import's bounds, the auto-login
    // lifetime and the key that signs auto-login values (logged when it
    // cannot be made or saved).
    void ReadSizesAndLoginKey(CConfig* config, CXMLElement* root, CLog* log);
    // webui:webmailenable makes (once) and enables the webmail page, or
    // disables it, and sets its in-memory download bound.
    void ReadWebMail(CConfig* config, CXMLElement* root);

    CWebUIServer server;
    std::string encoding = CWebHandler::kPageCharset;
    std::string virtualDir = "tarnwick";
    bool iisIntegrated = false;
    int integrationMode = kIntegrateNone;
    bool debug = false;
    std::vector<std::string> adminAddresses;
    std::string adminName;
    CWebMailPage* webMailPage = nullptr;  // owned by the server's areas
};
