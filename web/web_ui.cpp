// The Web UI component.
#include "web/web_ui.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/config/config_secret.h"
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/ascii_case.h"
#include "host/service_app.h"
#include "host/service_server.h"
#include "mailcore/app/mail_server_app.h"
#include "net/ip_match_list.h"
#include "users/directory/iis_admin.h"
#include "web/webmail_page.h"
#include "webbase/static_file_cache.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

namespace {

// Carries the web interface's settings from the configuration to its HTTP server, ties that server
// to IIS or Apache on request, and starts and stops it. Configure passes a configuration to
// LoadConfig, which runs the Read methods one after another; most of them read a key, replace an
// unusable number by a default and store the result in the server. The integration mode and
// virtual directory are kept in the component, because the server's URL, the IIS set-up and
// removal, and later Start all work from them. Start hands over what the configuration left behind
// and opens the port only if some area can be served.
constexpr const char* kFrontPagePHP = "webui/wwwroot/index.php";
// The virtual directory's access: read, scripts and the default document.
constexpr long kIISReadAndScripts = 1 | 4 | 8;

// The bytes a virtual directory's name may not hold: the URL and shell
// specials, the pound and not signs of Windows-1252, CR, LF and TAB.
constexpr std::string_view kVirtualDirForbidden = ":;@#'{}[]+=!\"\xA3$%^&*()<>,?|`\xAC\r\n\t";

// The error_code overload keeps a missing or locked file from throwing, and the outcome is
// dropped, so callers can run this whether or not the page exists.
void RemoveFrontPagePHP()
{
    std::error_code ignored;
    std::filesystem::remove(kFrontPagePHP, ignored);
}

// The configuration's text value of key; set is whether the configuration
// holds the key (the descriptor's default does not count).
std::string ReadText(CConfig* config, CXMLElement* root, CConfigKey key, bool* set = nullptr)
{
    // The text is returned even when the result is not 0, so a caller that must tell a configured
    // value from a default has to look at set and not at the text. A null buffer becomes an empty
    // string, since std::string may not be built from a null pointer.
    CStr text;
    const int32_t result = config->GetString(root, key, text);
    if (set)
        *set = result == 0;
    return text.data ? text.data : "";
}

}  // namespace

CWebUI::CWebUI() : CServiceAppComponent("Web UI", kSectionName)
{
    SetTextSettings("./webui", "./mywebui", nullptr, "*.tmpl,*.css", "*.asp*,*.php*");
}

CWebUI::~CWebUI() = default;

int CWebUI::Configure(CConfig* config, CXMLElement* root, int flag)
{
    // Without a configuration nothing is touched and the answer is still 1.
    if (config)
        LoadConfig(config, root);
    return 1;
}

void CWebUI::LoadConfig(CConfig* config, CXMLElement* root)
{
    // The component's log is configured before anything else here, because the steps below write
    // their warnings to it.
    CLog* log = GetLog();
    if (log)
        log->Configure(config, root, GetSectionName());
    server.componentLog = log;
    ReadAdministrator(config, root);
    int32_t debugFlag = 0;
    config->GetBool(root, ConfigKey("webui:debug"), &debugFlag);
    debug = debugFlag != 0;

    LogTo(server.requestLog ? server.requestLog : log, kLogConfig, kLogVerbose, "Initializing %s...",
          GetDisplayName());

    // An address under the web interface's own key wins even if it is empty; the spam blocker's
    // key is consulted only when the first one is not in the configuration at all.
    bool urlSet = false;
    std::string configuredURL = ReadText(config, root, ConfigKey("webui:url"), &urlSet);
    if (!urlSet)
        configuredURL = ReadText(config, root, ConfigKey("spamblocker:webuiurl"));
    server.Configure(config, root, GetSectionName(), CWebUIServer::kDefaultPort, CWebUIServer::kDefaultSSLPort, log);
    // Must come before SetURL, which is given the integration mode and virtual directory that this
    // step settles.
    ReadIntegration(config, root, log);
    server.configuredURL = configuredURL;
    server.SetURL(integrationMode, virtualDir, log);

    ReadAddressLists(config, root, log);
    CheckEncoding(config, root, log);
    ReadConnections(config, root);
    ReadSessions(config, root, log);
    ReadSizesAndLoginKey(config, root, log);
    server.AdjustConnections();
    ReadWebMail(config, root);
}

void CWebUI::ReadAdministrator(CConfig* config, CXMLElement* root)
{
    // Cleared first so that reading the configuration again replaces the addresses instead of
    // adding to them.
    adminAddresses.clear();
    const std::string addresses = ReadText(config, root, ConfigKey("administrator:emailaddresslist"));
    // Splits on a comma followed by a space; a comma alone does not separate. For "one, two" (8
    // characters) the first pass finds end 3 and takes "one", the next starts at 5, finds no
    // separator, sets end to 8 and takes "two"; start then becomes 10 and the loop ends.
    for (size_t start = 0; start < addresses.size();) {
        size_t end = addresses.find(", ", start);
        if (end == std::string::npos)
            end = addresses.size();
        // Skips the empty piece that a leading or doubled separator would give.
        if (end > start)
            adminAddresses.push_back(addresses.substr(start, end - start));
        start = end + 2;
    }
    adminName = ReadText(config, root, ConfigKey("administrator:displayname"));
    server.adminName.Set(static_cast<int32_t>(adminName.size()), adminName.data());
    // The server gets just the first address, or an empty one when the list is empty; the full
    // list stays in adminAddresses.
    const std::string firstAddress = adminAddresses.empty() ? "" : adminAddresses.front();
    server.adminAddress.Set(static_cast<int32_t>(firstAddress.size()), firstAddress.data());
}

void CWebUI::ReadIntegration(CConfig* config, CXMLElement* root, CLog* log)
{
    // Three cases: the key is not set, it says "iis", or it holds something else, where "apache"
    // is recognised and other values mean no integration. Letter case does not matter in either
    // name.
    bool integrateSet = false;
    const std::string integrate = ReadText(config, root, ConfigKey("webui:integrate"), &integrateSet);
    if (!integrateSet) {
        virtualDir.clear();
        integrationMode = kIntegrateNone;
    } else if (AsciiEqualNoCase(integrate, "iis")) {
        RemoveFrontPagePHP();
        std::string name = ReadText(config, root, ConfigKey("webui:iisvdir"));
        std::string reason;
        if (ValidateVirtualDir(name, reason)) {
            // Both members are set before the call because IntegrateIIS reads virtualDir for the
            // directory it creates.
            virtualDir = name;
            integrationMode = kIntegrateIIS;
            IntegrateIIS();
        } else {
            LogTo(log, kLogWarning, kLogCritical, "The virtual directory '%s' is invalid: %s", name.c_str(),
                  reason.c_str());
        }
    } else {
        // Runs before virtualDir is overwritten below, since the directory to delete is found by
        // the name still held there.
        DisengageIIS();
        if (AsciiEqualNoCase(integrate, "apache")) {
            std::string name = ReadText(config, root, ConfigKey("webui:apachevdir"));
            std::string reason;
            if (ValidateVirtualDir(name, reason)) {
                virtualDir = name;
                integrationMode = kIntegrateApache;
                IntegrateApache();
            } else {
                LogTo(log, kLogWarning, kLogCritical, "The virtual directory '%s' is invalid: %s", name.c_str(),
                      reason.c_str());
            }
        } else {
            RemoveFrontPagePHP();
            virtualDir.clear();
            integrationMode = kIntegrateNone;
        }
    }
}

void CWebUI::ReadAddressLists(CConfig* config, CXMLElement* root, CLog* log)
{
    CSZList* allowed = ReadIPList(config, root, ConfigKey("webui:allowedip"), log, "Allowing");
    CSZList* disallowed = ReadIPList(config, root, ConfigKey("webui:disallowedip"), log, "Disallowing");
    // The match list is made once and kept; a later configuration puts new lists into the same
    // object.
    if (!server.plain.socket.matchList)
        server.plain.socket.matchList = std::make_unique<CIPMatchList>();
    server.plain.socket.matchList->SetLists(&allowed, &disallowed, nullptr);
}

void CWebUI::CheckEncoding(CConfig* config, CXMLElement* root, CLog* log)
{
    // Every page is written in UTF-8 (the messages' texts are converted to
    // it), so no other charset may label them.
    encoding = CWebHandler::kPageCharset;
    CStr encodingText;
    if (config->GetString(root, ConfigKey("webui:encoding"), encodingText) != -2 && encodingText.length > 0 &&
        !AsciiEqualNoCase(encodingText.data, "UTF-8") && !AsciiEqualNoCase(encodingText.data, "UTF8"))
        LogTo(log, kLogWarning, kLogCritical, "The pages are written in UTF-8: Encoding=%s is not used",
              encodingText.data);
}

void CWebUI::ReadConnections(CConfig* config, CXMLElement* root)
{
    // A connection count of 0 or less falls back to the default, both here and in the share
    // computed from it below.
    int32_t connections = kDefaultConnections;
    config->GetInt(root, ConfigKey("webui:connections"), &connections);
    int32_t receiveKbps = 1048576;
    int32_t sendKbps = 1048576;
    config->GetLong(root, ConfigKey("webui:maxrecvbps"), &receiveKbps);
    config->GetLong(root, ConfigKey("webui:maxsendbps"), &sendKbps);
    server.SetMaxBps(receiveKbps, sendKbps);
    server.SetConnectionCount(connections > 0 ? connections : kDefaultConnections);
    // One address holds its share of the connections, so that a client
    // holding many, or trickling its requests in, leaves the others served;
    // a browser's parallel requests to one server fit in the default.
    int32_t share = 0;
    config->GetInt(root, ConfigParam("connectionsperaddress"), &share, "webui");
    // A positive configured share is taken as it is. Otherwise it is a quarter of the connections,
    // but not less than kBrowserConnections: 200 connections give 200 / 4 = 50, while 8 would give
    // 2 and so yield to the browser minimum if that is larger.
    server.SetAddressShare(share > 0 ? share
                                     : std::max(CWebUIServer::kBrowserConnections,
                                                (connections > 0 ? connections : kDefaultConnections) / 4));
}

void CWebUI::ReadSessions(CConfig* config, CXMLElement* root, CLog* log)
{
    int32_t plainPasswords = 0;
    config->GetBool(root, ConfigKey("webui:plainhttplogin"), &plainPasswords);
    server.plainPasswords = plainPasswords != 0;

    int32_t debugRequests = 0;
    config->GetBool(root, ConfigKey("webui:debugrequests"), &debugRequests);
    server.debugRequests = debugRequests != 0;

    const bool custom = ReadText(config, root, ConfigKey("webui:radiotemplatescustom")) == "custom";
    if (custom)
        LogTo(log, kLogConfig, kLogDebug, "Using customized templates");

    int32_t minutes = 0;
    // The expiry counts only if the read succeeds and the value is positive. It is configured in
    // minutes and kept in seconds, so 30 becomes 1800.
    const bool expirySet = config->GetLong(root, ConfigKey("webui:sessionexpiry"), &minutes) == 0 && minutes > 0;
    server.LoadStyles("webui", custom);
    server.sessionLifetime = expirySet ? minutes * 60 : kDefaultSessionSeconds;
    int32_t anonymousSessions = CHTTPServer::kDefaultMaxAnonymousSessions;
    int32_t anonymousPerAddress = CHTTPServer::kDefaultMaxAnonymousPerAddress;
    int32_t anonymousSeconds = CHTTPServer::kDefaultAnonymousLifetime;
    config->GetInt(root, ConfigKey("webui:anonymoussessions"), &anonymousSessions);
    config->GetInt(root, ConfigKey("webui:anonymoussessionsperip"), &anonymousPerAddress);
    config->GetInt(root, ConfigKey("webui:anonymoussessionseconds"), &anonymousSeconds);
    // For these three limits 0 does not mean "unlimited": zero and negative values bring back the
    // server's defaults.
    server.maxAnonymousSessions = anonymousSessions > 0 ? anonymousSessions : CHTTPServer::kDefaultMaxAnonymousSessions;
    server.maxAnonymousPerAddress =
        anonymousPerAddress > 0 ? anonymousPerAddress : CHTTPServer::kDefaultMaxAnonymousPerAddress;
    server.anonymousLifetime = anonymousSeconds > 0 ? anonymousSeconds : CHTTPServer::kDefaultAnonymousLifetime;
    int32_t userCheck = kDefaultUserCheckSeconds;
    config->GetInt(root, ConfigKey("webui:usercheck"), &userCheck);
    // Unlike the limits above, a value of 0 or less is stored as 0 here and does not return to the
    // default.
    server.userCheckInterval = userCheck > 0 ? userCheck : 0;
}

void CWebUI::ReadSizesAndLoginKey(CConfig* config, CXMLElement* root, CLog* log)
{
    int32_t fileCacheKB = static_cast<int32_t>(CStaticFileCache::kDefaultMaxBytes / 1024);
    config->GetInt(root, ConfigKey("webui:filecachekb"), &fileCacheKB);
    // Zero is accepted as a cache size of 0 bytes; only a negative value selects the default. The
    // widening to 64 bits comes before the multiplication, because 4194304 KB times 1024 is 2^32
    // and would not fit in 32 bits.
    server.SetFileCacheBytes(fileCacheKB >= 0 ? int64_t{fileCacheKB} * 1024 : CStaticFileCache::kDefaultMaxBytes);

    int32_t importKB = static_cast<int32_t>(CWebUIServer::kDefaultMaxImportBytes / 1024);
    config->GetInt(root, ConfigKey("webui:maximportkb"), &importKB);
    // Here zero also selects the default, so the import limit cannot be configured away.
    server.maxImportBytes = importKB > 0 ? int64_t{importKB} * 1024 : CWebUIServer::kDefaultMaxImportBytes;

    int32_t loginHours = static_cast<int32_t>(CHTTPInterface::kDefaultLoginValueLifetime / 3600);
    config->GetInt(root, ConfigKey("webui:autologinhours"), &loginHours);
    // Configured in hours and kept in seconds: 24 becomes 86400.
    server.loginValueLifetime =
        loginHours > 0 ? int64_t{loginHours} * 3600 : CHTTPInterface::kDefaultLoginValueLifetime;
    // A failure is only logged and the rest of the configuration goes on.
    if (!LoadConfigSecret(*config, root, ConfigKey("webui:loginsecret"), server.loginKey))
        LogTo(log, kLogWarning, kLogCritical,
              "The key of auto-login links could not be made or saved: such links log nobody in");
}

void CWebUI::ReadWebMail(CConfig* config, CXMLElement* root)
{
    int32_t webMail = 0;
    config->GetBool(root, ConfigKey("webui:webmailenable"), &webMail);
    // The page is created the first time webmail is enabled, and not again when the configuration
    // is reread.
    if (webMail && !webMailPage) {
        auto page = std::make_unique<CWebMailPage>(&server, CWebMailPage::kPageName);
        // The plain pointer is taken before the move, which leaves page empty. The server's areas
        // own the page from then on; webMailPage only refers to it.
        webMailPage = page.get();
        server.Areas().AddPage(std::move(page));
    }

    if (webMailPage) {
        // Turning webmail off later keeps the page registered and just clears its flag, so it can
        // be enabled again without a second page.
        webMailPage->enabled = webMail != 0;
        int32_t memoryKB = static_cast<int32_t>(CWebMailPage::kDefaultMemoryDownloadBytes / 1024);
        config->GetInt(root, ConfigKey("webui:webmailmemorydownloadkb"), &memoryKB);
        webMailPage->memoryDownloadBytes =
            memoryKB >= 0 ? int64_t{memoryKB} * 1024 : CWebMailPage::kDefaultMemoryDownloadBytes;
    }
}

int CWebUI::ValidateVirtualDir(std::string& name, std::string& errorText)
{
    // Returns 1 and replaces name with its trimmed form, or returns 0 with the reason in errorText
    // and name unchanged.
    if (name.empty()) {
        errorText = "Empty path specified";
        return 0;
    }
    // Checked on the untrimmed name, so a forbidden character at either end is an error too and is
    // not stripped.
    const size_t bad = name.find_first_of(kVirtualDirForbidden);
    if (bad != std::string::npos) {
        errorText = "Invalid character '" + std::string(1, name[bad]) + "'";
        return 0;
    }
    // A name made only of slashes, backslashes and spaces has nothing left to name a directory.
    const size_t first = name.find_first_not_of("\\/ ");
    if (first == std::string::npos) {
        errorText = "Root paths not supported";
        return 0;
    }
    // Trims both ends: in "/mail/" the first kept character is at 1 and the last at 4, so 4 - 1 +
    // 1 = 4 characters give "mail". A separator that remains is therefore an inner one, as in
    // "a/b", and means more than one level.
    const std::string trimmed = name.substr(first, name.find_last_not_of("\\/ ") - first + 1);
    if (trimmed.find_first_of("\\/") != std::string::npos) {
        errorText = "Only single level paths supported";
        return 0;
    }
    name = trimmed;
    errorText.clear();
    return 1;
}

int CWebUI::IntegrateIIS()
{
    std::string version;
    std::string explanation;
    if (!CheckIISAvailable(version, explanation)) {
        Log(kLogError, kLogCritical, "Could not integrate with IIS on this machine: IIS (%s) detected is not compatible",
            version.c_str());
        return kIntegrationUnavailable;
    }
    // An explanation that comes with a usable IIS is only a warning, and the integration
    // continues.
    if (!explanation.empty())
        Log(kLogWarning, kLogCritical, "IIS %s compatibility issue: %s", version.c_str(), explanation.c_str());
    CIISAdmin admin;
    if (admin.Load() != 0) {
        Log(kLogError, kLogCritical, "Could not integrate with IIS on this machine: ADSI initialization failure");
        return kIntegrationUnavailable;
    }
    std::error_code ignored;
    // IIS gets an absolute path, resolved against the process's current directory, as a relative
    // one would mean nothing to another process.
    const std::string folder = std::filesystem::absolute("webui/wwwroot", ignored).string();
    std::string message;
    if (admin.SetVirtualDirectory(1, virtualDir, folder, message, kIISReadAndScripts) != 0) {
        Log(kLogWarning, kLogCritical, "Could not integrate with IIS on this machine: %s", message.c_str());
        return kIntegrationUnavailable;
    }
    // Set only once the directory exists, as DisengageIIS uses this flag to decide whether there
    // is anything to undo.
    iisIntegrated = true;
    Log(kLogMessage, kLogFull, "Integrated with IIS on this machine");
    return kIntegrated;
}

void CWebUI::DisengageIIS()
{
    // Makes the call harmless when this component has not integrated with IIS, which lets
    // ReadIntegration call it for every other configured value.
    if (!iisIntegrated)
        return;
    std::error_code ignored;
    std::filesystem::remove("webui/wwwroot/default.asp", ignored);
    std::filesystem::remove("webui/wwwroot/default.aspx", ignored);
    CIISAdmin admin;
    std::string message;
    if (admin.DeleteVirtualDirectory(1, virtualDir, message) != 0) {
        Log(kLogWarning, kLogCritical, "Could not disengage integration with IIS on this machine: %s", message.c_str());
        return;
    }
    // Reached only after the directory was deleted; on failure the flag stays set, because the
    // directory may still be there.
    iisIntegrated = false;
    Log(kLogMessage, kLogFull, "Disengaged integration with IIS on this machine");
}

void CWebUI::Start()
{
    // The page is null until webmail has been enabled once.
    if (webMailPage) {
        webMailPage->Connector().publicHost = server.publicHost;
        // The cast gives null when the component runs in an application that is not a mail server,
        // or in none; the page's email processor is then left as it was.
        if (auto* app = dynamic_cast<CMailServerApp*>(ServiceAppOf(*this)))
            webMailPage->emailProcessor = app->GetEmailProcessor();
    }
    server.SetupInterface(integrationMode, virtualDir, encoding, debug, GetLog());
    // Without an enabled area there is nothing to serve: no port is bound,
    // and one bound before this configuration is let go.
    if (server.RootArea() < 0) {
        server.StopListening();
        return;
    }
    if (CServiceApp* app = ServiceAppOf(*this))
        app->StartListeningServer(&server);
}

void CWebUI::Stop()
{
    server.EndSessions();
}

void CWebUI::RegisterCounters()
{
    server.RegisterStatistics(GetStatistics());
}

int64_t CWebUI::GetMemoryUsage(CStr&)
{
    // Adds up this object, what the base class reports, the server and the server's pages, each
    // counted by its owner.
    return static_cast<int64_t>(sizeof *this) + CServiceAppComponent::GetMemoryUsage() + server.GetMemorySize() +
           server.GetPagesMemorySize();
}
