// The Web Folders component ("Web Folders", section "webfolders"): publishes
// folders of the server's disk as shared web folders through the Web UI's
// server (browser pages and WebDAV), owns the folder definitions and the
// users' own folders, and answers the WEBFOLDER* administration verbs. It is
// an e-mail process too, and leaves every message as it is.
#pragma once

#include "host/admin_verbs.h"
#include "mailcore/pipeline/email_process.h"

#include <cstdint>
#include <memory>
#include <string>

class CDavHandler;
class CHTTPInterface;
class CWebFolderGet;
class CWebFolderStore;

class CWebFolders : public CEmailProcess, public CAdminVerbSource {
public:
    static constexpr const char* kSectionName = "webfolders";
    // Where the definitions are kept.
    static constexpr const char* kDefinitionsFolder = "data/webfolders";
    // The directory page's template and the user's settings template.
    static constexpr const char* kBrowseTemplate = "webui/webfoldersdirbrowse.tmpl";
    static constexpr const char* kSettingsTemplate = "webui/webfoldersettings.tmpl";

    // The Web UI's server (not owned, outliving the component), or null
    // when the web interface is absent or off: the folders are then not
    // served, but the verbs work.
    explicit CWebFolders(CHTTPInterface* webServer);
    ~CWebFolders() override;

    // Reads the section, makes the folder store and its WebDAV handler on
    // the first call (the handler serves the folders on the web server),
    // hands them the settings and reloads every definition. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // With user folders on, offers the users' settings template on the
    // web interface's root page.
    void Start() override;
    // Takes the handler off the web server and drops it and the store (the
    // next Configure makes new ones), and takes the settings template off
    // the root page; nothing without a web server.
    void Stop() override;
    void RegisterCounters() override {}
    void AddVerbs(CAdminVerbs& verbs) override;
    CAdminVerbSource* VerbSource() override { return this; }

    // The folder store and its handler; null before the first Configure
    // and after Stop.
    CWebFolderStore* Store() const { return store.get(); }
    CDavHandler* Handler() const { return handler; }

private:
    int32_t WebFolderGetList(CHTTPRequest* request, CAdminReply* reply);
    // The generic list verb: the folder list for store=webfolders; any
    // other store is passed on (kAdminNotHandled).
    int32_t ListGet(CHTTPRequest* request, CAdminReply* reply);
    int32_t WebFolderGet(CHTTPRequest* request, CAdminReply* reply);
    int32_t WebFolderAdd(CHTTPRequest* request, CAdminReply* reply);
    int32_t WebFolderSet(CHTTPRequest* request, CAdminReply* reply);
    int32_t WebFolderDelete(CHTTPRequest* request, CAdminReply* reply);
    int32_t WebFolderClear(CHTTPRequest* request, CAdminReply* reply);
    // Runs operation (DeleteFolder or ClearFolder) for each uid of the
    // request body's lines; kAdminRemoveFailed when the last one failed.
    int32_t ForEachUid(CHTTPRequest* request, CAdminReply* reply, int (CWebFolderStore::*operation)(std::string_view));
    // Hands the user-folder settings to the store.
    void PassUserFolders();

    CHTTPInterface* webServer = nullptr;
    std::unique_ptr<CWebFolderStore> store;
    std::unique_ptr<CWebFolderGet> reader;  // GET and HEAD of the store's folders
    CDavHandler* handler = nullptr;  // owned by webServer once added to it, else by unservedHandler
    std::unique_ptr<CDavHandler> unservedHandler;
    int32_t quota = 1024;  // MB
    int32_t authRequired = 1;
    int32_t userFolders = 0;
    int32_t userFolderQuota = 512;  // MB
    std::string userFolderPath = "./data/webfolders/user/";
    std::string userFolderURI = "/userfolders/";
};
