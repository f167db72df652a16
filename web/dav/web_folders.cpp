// The Web Folders component.
#include "web/dav/web_folders.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "core/service/admin_result.h"
#include "host/admin_reply.h"
#include "net/http_request.h"
#include "web/dav/dav_handler.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_get.h"
#include "web/dav/web_folder_result.h"
#include "web/dav/web_folder_settings.h"
#include "web/dav/web_folder_store.h"
#include "webbase/http_interface.h"
#include "webbase/web_page.h"

#include <string_view>

namespace {

constexpr const char* kNotEnabled = "Webfolders not enabled";

void Reply(CAdminReply* reply, std::string_view text)
{
    if (reply && !text.empty())
        reply->text.Append(static_cast<int32_t>(text.size()), text.data());
}

// Whether settings name a URI that is not the root of the server (a folder
// there would take every path of the web interface).
bool NamesFolderURI(const WebFolderSettings& settings)
{
    CWebFolder probe;
    probe.SetURI(settings.uri);
    return !probe.uri.empty();
}

constexpr const char* kNoURI = "A web folder needs a URI below the server's root";

// The request body, or "" without a request.
std::string_view Body(CHTTPRequest* request)
{
    return request ? request->GetBody() : std::string_view();
}

// The settings the request's body gives into settings: kAdminSuccess, or the answer to a
// body that does not parse or names no folder URI (the reason in reply).
int32_t ReadSettings(CHTTPRequest* request, CAdminReply* reply, WebFolderSettings& settings)
{
    if (!settings.Parse(Body(request)))
        return kAdminBadParameter;
    if (!NamesFolderURI(settings)) {
        Reply(reply, kNoURI);
        return kAdminBadParameter;
    }
    return kAdminSuccess;
}

}  // namespace

CWebFolders::CWebFolders(CHTTPInterface* server) : CEmailProcess("Web Folders", kSectionName), webServer(server)
{
    SetTextSettings("./webui", "./mywebui", nullptr, "*/webfolder*.tmpl", nullptr);
}

CWebFolders::~CWebFolders()
{
    if (webServer && handler)
        webServer->RemoveHandler(handler);
}

int CWebFolders::Configure(CConfig* config, CXMLElement* root, int flag)
{
    CEmailProcess::Configure(config, root, flag);
    if (config) {
        config->GetInt(root, ConfigKey("webfolders:quota"), &quota);
        config->GetBool(root, ConfigKey("webfolders:authrequired"), &authRequired);
        config->GetBool(root, ConfigKey("webfolders:userfolders"), &userFolders);
        config->GetInt(root, ConfigKey("webfolders:userfolderquota"), &userFolderQuota);
        userFolderPath = config->GetStringValue(root, ConfigKey("webfolders:userfolderpath"));
        userFolderURI = config->GetStringValue(root, ConfigKey("webfolders:userfolderuri"));
    }
    if (userFolderQuota == 0)
        userFolderQuota = quota;
    if (!store) {
        store = std::make_unique<CWebFolderStore>();
        reader = std::make_unique<CWebFolderGet>(*store);
    }
    if (!handler) {
        auto made = std::make_unique<CDavHandler>(webServer, *store, *reader);
        handler = made.get();
        if (webServer) {
            reader->dirTemplate = webServer->GetTemplate(kBrowseTemplate, GetLog());
            webServer->AddHandler(made.release());
        } else {
            unservedHandler = std::move(made);
            LogTo(GetLog(), kLogWarning, kLogCritical,
                  "Web interface not present, WebDav web folders will not be accessible");
        }
    }
    handler->log = GetLog();
    if (webServer) {
        handler->SetWebURL(webServer->url.View());
        reader->webURL = webServer->url.View();
    }
    PassUserFolders();
    store->authRequired = authRequired != 0;
    store->LoadFolders(quota, kDefinitionsFolder);
    if (CLog* log = GetLog())
        log->Flush(1);
    return 1;
}

void CWebFolders::PassUserFolders()
{
    store->SetUserFolders(userFolders != 0, userFolderQuota, userFolderPath, userFolderURI);
}

void CWebFolders::Start()
{
    if (!userFolders)
        return;
    if (store)
        PassUserFolders();
    if (!webServer) {
        LogTo(GetLog(), kLogWarning, kLogCritical, "Web interface not found, user web folders will not be configurable");
        return;
    }
    auto* rootPage = dynamic_cast<CWebPage*>(webServer->root);
    if (!rootPage) {
        LogTo(GetLog(), kLogWarning, kLogCritical,
              "Web interface root not found, user web folders will not be configurable");
        return;
    }
    rootPage->AddTemplate(kSettingsTemplate);
}

void CWebFolders::Stop()
{
    if (!webServer)
        return;
    if (handler)
        webServer->RemoveHandler(handler);
    handler = nullptr;
    reader.reset();
    store.reset();
    if (auto* rootPage = dynamic_cast<CWebPage*>(webServer->root))
        rootPage->RemoveTemplate(kSettingsTemplate);
}

void CWebFolders::AddVerbs(CAdminVerbs& verbs)
{
    static const AdminVerb<CWebFolders> kVerbs[] = {
        {"WEBFOLDERGETLIST", &CWebFolders::WebFolderGetList}, {"WEBFOLDERGET", &CWebFolders::WebFolderGet},
        {"WEBFOLDERADD", &CWebFolders::WebFolderAdd},         {"WEBFOLDERSET", &CWebFolders::WebFolderSet},
        {"WEBFOLDERDELETE", &CWebFolders::WebFolderDelete},   {"WEBFOLDERCLEAR", &CWebFolders::WebFolderClear},
        {"LISTGET", &CWebFolders::ListGet},
    };
    verbs.Add(*this, kVerbs);
}

int32_t CWebFolders::WebFolderGetList(CHTTPRequest*, CAdminReply* reply)
{
    if (!store)
        return kAdminInternal;
    CStr text;
    text.AppendSz("<folders>");
    for (const auto& folder : store->Folders())
        folder->WriteDefinition(text);
    text.AppendSz("</folders>\r\n");
    Reply(reply, text.View());
    return kAdminSuccess;
}

int32_t CWebFolders::ListGet(CHTTPRequest* request, CAdminReply* reply)
{
    if (!request || request->GetParamText("store") != "webfolders")
        return kAdminNotHandled;
    return WebFolderGetList(request, reply);
}

int32_t CWebFolders::WebFolderGet(CHTTPRequest* request, CAdminReply* reply)
{
    if (!store) {
        Reply(reply, kNotEnabled);
        return kAdminInternal;
    }
    const std::string uid = request ? request->GetParamText("uid") : "";
    const CWebFolder* folder = uid.empty() ? nullptr : store->FindByUid(uid);
    if (!folder)
        return kAdminBadParameter;
    Reply(reply, "<response>" + WebFolderSettings::Write(*folder) + "</response>");
    return kAdminSuccess;
}

int32_t CWebFolders::WebFolderAdd(CHTTPRequest* request, CAdminReply* reply)
{
    if (!store) {
        Reply(reply, kNotEnabled);
        return kAdminInternal;
    }
    WebFolderSettings settings;
    if (const int32_t refused = ReadSettings(request, reply, settings))
        return refused;
    CWebFolder* folder = store->CreateFolder(settings.name, settings.path, settings.uri, false);
    settings.ApplyTo(*folder, quota);
    return store->SaveChanged() == kWebFolderDone ? kAdminSuccess : kAdminInternal;
}

int32_t CWebFolders::WebFolderSet(CHTTPRequest* request, CAdminReply* reply)
{
    if (!store) {
        Reply(reply, kNotEnabled);
        return kAdminInternal;
    }
    CWebFolder* folder = store->FindByUid(request ? request->GetParamText("uid") : "");
    if (!folder)
        return kAdminFileNotFound;
    WebFolderSettings settings;
    if (const int32_t refused = ReadSettings(request, reply, settings))
        return refused;
    settings.ApplyTo(*folder, quota);
    return store->SaveChanged() == kWebFolderDone ? kAdminSuccess : kAdminInternal;
}

int32_t CWebFolders::WebFolderDelete(CHTTPRequest* request, CAdminReply* reply)
{
    return ForEachUid(request, reply, &CWebFolderStore::DeleteFolder);
}

int32_t CWebFolders::WebFolderClear(CHTTPRequest* request, CAdminReply* reply)
{
    return ForEachUid(request, reply, &CWebFolderStore::ClearFolder);
}

int32_t CWebFolders::ForEachUid(CHTTPRequest* request, CAdminReply* reply,
                                int (CWebFolderStore::*operation)(std::string_view))
{
    std::string_view body = Body(request);
    if (body.empty())
        return kAdminBadParameter;
    if (!store) {
        Reply(reply, kNotEnabled);
        return kAdminInternal;
    }
    int last = kWebFolderDone;
    while (!body.empty()) {
        const size_t end = body.find_first_of("\r\n");
        const std::string_view uid = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (!uid.empty())
            last = ((*store).*operation)(uid);
    }
    return last == kWebFolderDone ? kAdminSuccess : kAdminRemoveFailed;
}
