// The web interface's built-in page "settings": a frame of tabs whose pages
// are the templates of the areas the user may use (and of the page itself),
// the tab shown kept in the web session, and the import of addresses into
// the user's spam white list from the import dialog or an uploaded vCard or
// CSV address book.
#pragma once

#include "webbase/web_page.h"

#include <cstdint>
#include <memory>
#include <string>

class CHTTPUpload;
class CUser;
class CUserRecord;
class CWebUIServer;

class CSettingsPage : public CWebPage {
public:
    static constexpr const char* kFrameTemplate = "webui/websettings.tmpl";
    static constexpr const char* kFirstTabTemplate = "webui/websettings1.tmpl";
    static constexpr const char* kImportTemplate = "webui/websettingsimport.tmpl";
    // The area name of the page's own tabs.
    static constexpr const char* kOwnArea = "settings";
    // The form field of an address book upload.
    static constexpr const char* kUploadField = "importfilespamwlist";
    // The session values of the tab shown.
    static constexpr const char* kAreaValue = "settingsarea";
    static constexpr const char* kPageValue = "settingspage";

    // owner (not owned) finds the areas; the page has kind kInherit and
    // the order CWebUIServer::kSettingsOrder.
    explicit CSettingsPage(CWebUIServer* owner);

    // Keeps the session for Render while the base answers.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;
    // The page (see RenderSettings); counts the access.
    int Render(CHTTPRequest* request, const WebPathParts& remainingParts, const char* clientAddress, CStr& headText,
               CStr& bodyText) override;

    // The template of a tab: for the area kOwnArea the page's own template
    // index when it is at least 1 (0 is the frame) and within range; for
    // another name the template index of the enabled area of that name
    // (CWebUIServer::FindArea) whose IsUserAllowed(user) holds. Null
    // otherwise.
    CTemplate* GetAreaTemplate(CUser* user, const char* areaName, int64_t index);
    // Re-checks page (CTemplate::Init) and appends its literals to out, each
    // token expanded by the shared page tokens (an unknown one as the
    // template's comment).
    void RenderWithCommonTokens(PageTokenContext& context, CTemplate& page, CStr& out);

private:
    // The page for session (null: none) and request:
    // - "action" (query item, else form field) "addressimport": without the
    //   field "SUBMIT" the import dialog; with it (and "dest" = "spam") the
    //   ticked addresses join the white list and the answer makes the
    //   opener resubmit its form "frmusersettings" and closes the dialog.
    //   Another non-empty action: 200 without output.
    // - an upload in kUploadField: the preferred addresses of its contacts
    //   join the white list.
    // - the frame: tabs, the current tab's page and the import's notice.
    // Imports change the user only for a POST with the session's form token
    // (403 otherwise); an upload over the server's import limit is refused
    // (413) and an unreadable one reported, nothing stored. Only valid
    // addresses are stored, lower-cased as the user database keeps them,
    // each once. The page goes to bodyText; the HTTP status.
    int RenderSettings(CWebSession* session, CHTTPRequest* request, CStr& bodyText);
    // The user of session's login (null without one or when the user
    // database does not know it).
    std::unique_ptr<CUser> FindSessionUser(CWebSession* session);
    // The "addressimport" action: the dialog, or the ticked addresses stored
    // into record's white list; the HTTP status.
    int RenderImportAction(PageTokenContext& context, CHTTPRequest* request, CUserRecord* record, bool mayChange,
                           CStr& bodyText);
    // The uploaded address book's addresses stored into record's white list;
    // notice says what happened. The HTTP status.
    int ImportUpload(const CHTTPUpload& upload, CUserRecord* record, bool mayChange, std::string& notice);
    // The tab shown: chosen by the request's "area" and "page", else kept in
    // session (where area and page as passed are kept when it holds none).
    void ChooseTab(CWebSession* session, CHTTPRequest* request, std::string& area, int64_t& page);
    // Appends the tab of the frame's token (TWK_SETTINGS_TAB, or with
    // listForm TWK_SETTINGS_TABLI) unless user may not see its template.
    void AppendTab(CUser* user, CTemplate& frame, int32_t token, bool listForm, const std::string& area,
                   int64_t page, CStr& bodyText);
    // Appends the frame (template 0) with its tabs, the current tab's page
    // and notice.
    void RenderFrame(PageTokenContext& context, const std::string& area, int64_t page, const std::string& notice,
                     CStr& bodyText);

    CWebUIServer* owner;
    CWebSession* servingSession = nullptr;  // while HandleRequest runs
};
