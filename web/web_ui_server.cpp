// The Web UI component's web server.
#include "web/web_ui_server.h"

#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "net/host_lookup.h"
#include "net/http_web_session.h"
#include "net/public_host.h"
#include "net/web_url.h"
#include "web/help_page.h"
#include "web/settings_page.h"
#include "web/verification_image.h"
#include "webbase/web_page.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

// The configured URL as a web address: "http:\\" and "https:\\" written
// with slashes, every '\' as '/', and "http://" put in front of a text
// that names neither scheme.
std::string NormalisedConfiguredURL(std::string text)
{
    for (std::string_view scheme : {"http:", "https:"}) {
        if (AsciiStartsWithNoCase(text, scheme) && text.compare(scheme.size(), 2, "\\\\") == 0)
            text.replace(scheme.size(), 2, "//");
    }
    std::replace(text.begin(), text.end(), '\\', '/');
    if (!AsciiStartsWithNoCase(text, "http://") && !AsciiStartsWithNoCase(text, "https://"))
        text.insert(0, "http://");
    return text;
}

}  // namespace

CWebUIServer::CWebUIServer()
    : CHTTPInterface(kConnections, kDefaultPort),
      areas(this)
{
}

CWebUIServer::~CWebUIServer()
{
    // The destructor body runs while the areas and the built-in pages still exist, so they can be
    // unlinked from one another before the members that own them are destroyed.
    DetachTree();
    // The base class is destroyed after the areas are, so root must not go on pointing at a page
    // that is gone by then.
    root = nullptr;
}

void CWebUIServer::CreatePages()
{
    // A second call must not replace the pages, since the tree and the callers of SettingsPage and
    // HelpPage hold plain pointers to them.
    if (pagesCreated)
        return;
    pagesCreated = true;
    settingsPage = std::make_unique<CSettingsPage>(this);
    helpPage = std::make_unique<CHelpPage>(this);
    // Both link the style sheet and scripts below their own paths.
    settingsPage->AddStaticFolders();
    helpPage->AddStaticFolders();
}

void CWebUIServer::SetURL(int mode, const std::string& virtualDir, CLog* log)
{
    const long port = plain.port;
    std::string url;
    if (!configuredURL.empty()) {
        url = NormalisedConfiguredURL(configuredURL);
        LogTo(log, kLogMessage, kLogDebug, "URL configured as '%s'", url.c_str());
    } else {
        const char* host = nullptr;
        // Without a publicHost the pointer stays null. A failed lookup resets it as well, so both
        // cases go on to the fallback on the host name.
        if (publicHost && publicHost->GetPublicHostOrAddress(&host) != kPublicHostOk)
            host = nullptr;
        if (host && *host) {
            url = "http://" + std::string(host);
            if (port != 0 && port != kDefaultPort && mode == kIntegrateNone)
                url += ":" + std::to_string(port);
        } else {
            std::string name = plain.host.data ? plain.host.data : "";
            // The listener's configured host is tried first, then the machine's own name, and "?"
            // stands in when both are empty, so the URL has some host part in any case.
            if (name.empty()) {
                char* local = nullptr;
                GetLocalHostName(&local);
                name = local ? local : "";
                // The local name is handed over as allocated memory. It is copied into name first
                // and then released here.
                free(local);
            }
            url = "http://" + (name.empty() ? std::string("?") : name);
            if (port != kDefaultPort && mode == kIntegrateNone)
                url += ":" + std::to_string(port);
        }
        LogTo(log, kLogWarning, kLogFull, "No URL configured, URL auto-set to '%s'", url.c_str());
    }
    if (mode != kIntegrateNone && !virtualDir.empty()) {
        const WebURL parts = SplitWebURL(url);
        if (parts.rest.find(virtualDir) == std::string_view::npos) {
            if (!url.ends_with("/"))
                url += "/";
            url += virtualDir;
        }
        if (!url.ends_with("/?")) {
            if (!url.ends_with("/"))
                url += "/";
            if (!url.ends_with("?"))
                url += "?";
        }
    } else if (mode == kIntegrateNone && url.ends_with("/")) {
        url.pop_back();
    }
    this->url.Set(static_cast<int32_t>(url.size()), url.data());
    LogTo(log, kLogMessage, kLogFull, "URL set to '%s'", url.c_str());
}

void CWebUIServer::DetachTree()
{
    // Before the first setup, and after one that found no enabled area, there is no tree to take
    // apart.
    if (!root)
        return;
    for (size_t i = 0; i < areas.Count(); ++i)
        root->RemoveChild(areas.At(i)->GetName());
    for (CWebPage* page : {settingsPage.get(), helpPage.get()}) {
        if (page)
            root->RemoveChild(page->GetName());
    }
}

void CWebUIServer::SetupInterface(int mode, const std::string& virtualDir, const std::string& encoding, bool debug,
                                  CLog* log)
{
    LogTo(log, kLogMessage, kLogDebug, "Setting up interface");
    SetURL(mode, virtualDir, log);
    // The old links must go before the areas are sorted and a new root is chosen, otherwise a
    // former root would keep children that now belong below another page. The cleared root also
    // stays in force when the method returns early.
    DetachTree();
    root = nullptr;

    charset = encoding;
    // rootArea is an index into this list, so the sorting has to come before FirstEnabled.
    areas.SortByOrder();
    // Disabled areas are prepared too, not just those that enter the tree.
    for (size_t i = 0; i < areas.Count(); ++i) {
        areas.At(i)->RegisterStatistics(statistics);
        areas.At(i)->SetCharset(charset.c_str());
        areas.At(i)->LoadLoginTemplate();
    }
    rootArea = areas.FirstEnabled();
    detachedAreas.clear();
    LogTo(log, kLogMessage, kLogDebug, "Setting up areas");
    // Returning here leaves root null, which is what makes page requests answer 501. The message
    // also goes to the component's log, unless that is the log already written to.
    if (rootArea < 0) {
        LogTo(log, kLogMessage, kLogFull, "Disabling web interface, no web components enabled");
        if (componentLog != log)
            LogTo(componentLog, kLogMessage, kLogFull, "Disabling web interface, no web components enabled");
        return;
    }

    CWebPage* top = areas.At(rootArea);
    for (CWebPage* page : {settingsPage.get(), helpPage.get()}) {
        if (page) {
            page->SetCharset(charset.c_str());
            top->AddChild(page);
        }
    }
    // The quarantine page alone writes no request log (nor login lines).
    requestLog = areas.Count() == 1 && AsciiCompareNoCase(top->GetName(), "spam") == 0 ? nullptr : componentLog;

    const std::string address = url.data ? url.data : "";
    const std::string portText = std::to_string(plain.port);
    if (address.empty()) {
        LogTo(log, kLogWarning, kLogCritical,
              "URL for web interface not setup - some features may be disabled or not function as expected");
    } else if (plain.port != kDefaultPort && address != "/" && mode == kIntegrateNone &&
               address.find(portText) == std::string::npos) {
        LogTo(log, kLogWarning, kLogCritical,
              "The URL specified ('%s') does not include the port information ('%ld'). Normally the port is "
              "required unless you are using port rerouting at your firewall or NAT router.",
              address.c_str(), static_cast<long>(plain.port));
    }

    std::error_code noFolder;
    LogTo(log, kLogMessage, kLogDebug, "Loading base templates (%s/webui)",
          std::filesystem::current_path(noFolder).c_str());
    CTemplate* login = GetTemplate(CWebPage::kLoginTemplate, requestLog ? requestLog : componentLog);
    // The root has no page above it to inherit a kind from, so an inheriting root is turned into a
    // login page. A kind that was set explicitly is kept.
    if (top->GetKind() == CWebHandler::kInherit) {
        top->SetKind(CWebHandler::kLogin);
        top->SetLoginTemplate(login);
    }

    for (size_t i = 0; i < areas.Count(); ++i) {
        if (static_cast<int>(i) == rootArea)
            continue;
        if (areas.At(i)->enabled)
            top->AddChild(areas.At(i));
        else
            detachedAreas.push_back(areas.At(i));
    }
    // root is set once the children are in place, so it refers to a finished tree.
    root = top;
    LogTo(log, kLogMessage, kLogDebug, "Web interface setup");
    if (log)
        log->Flush(1);
    // The member log is meant here, not the parameter of the same name. When the quarantine page
    // is alone requestLog is null, and the component's log takes its place.
    this->log = requestLog ? requestLog : componentLog;
}

void CWebUIServer::RegisterStatistics(CStatistics* manager)
{
    // The manager is kept because SetupInterface hands it to the areas at each rebuild.
    statistics = manager;
    // The counters are cleared first, so that without a manager they are null and the counting
    // methods skip them.
    loginCount = failedLoginCount = requestCounter = nullptr;
    if (!manager)
        return;
    manager->GetStat(kStatCounter, "WebuiLogin", &loginCount);
    manager->GetStat(kStatCounter, "WebuiLoginFailed", &failedLoginCount);
    manager->GetStat(kStatCounter, "WebuiRequest", &requestCounter);
}

void CWebUIServer::OnSessionStart(CWebSession* session)
{
    // A visitor's session (made for a verification code) is no login.
    const bool visitor = session && !session->HasUser();
    // A null session is not taken for a visitor's and therefore counts as a login. The base's hook
    // runs in either case.
    if (loginCount && !visitor)
        loginCount->Add(1);
    CHTTPInterface::OnSessionStart(session);
}

void CWebUIServer::OnLoginFailed(const char*)
{
    CountFailedLogin();
}

void CWebUIServer::CountFailedLogin()
{
    if (failedLoginCount)
        failedLoginCount->Add(1);
}

int CWebUIServer::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth)
{
    // The request is counted before it is handled, so its outcome makes no difference to the
    // number.
    if (requestCounter)
        requestCounter->Add(1);
    return CHTTPInterface::HandleRequest(session, request, out, needAuth);
}

int CWebUIServer::MakeVerificationImage(const char* code, int32_t width, int32_t height, std::string& png)
{
    if (!verificationImage)
        verificationImage = std::make_unique<CVerificationImage>();
    CBinStr drawn;
    // A null code is drawn as an empty text. Nothing is appended until the drawing has succeeded,
    // which keeps png unchanged on failure.
    if (verificationImage->Draw(code ? code : "", width, height, drawn) != CVerificationImage::kDrawn)
        return 0;
    png.append(drawn.data, static_cast<size_t>(drawn.length));
    return 1;
}

int64_t CWebUIServer::GetPagesMemorySize() const
{
    int64_t bytes = 0;
    // The sum runs over the list of areas and not over the tree, so disabled areas are included.
    for (size_t i = 0; i < areas.Count(); ++i)
        bytes += areas.At(i)->GetMemorySize();
    for (const CWebPage* page : {settingsPage.get(), helpPage.get()}) {
        if (page)
            bytes += page->GetMemorySize();
    }
    return bytes;
}
