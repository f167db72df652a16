// The web page ("/pop3reader/") where a logged-in user whose "p3denableui"
// is on sees and changes the own download: server, port, TLS, protocol,
// action, login, schedule and expiry. The page is webui/pop3settings.tmpl
// with its tokens filled (the password is never shown, TWK_FORM_TOKEN is the
// session's form token field); a POST of the form that carries the
// session's form token saves the settings and has the POP3 Reader look at
// the user again.
#pragma once

#include "webbase/page_template.h"
#include "webbase/web_page.h"

#include <memory>
#include <string>

class CPOP3ReaderManager;
class CUserDatabase;
class CUserRecord;

class CPOP3SettingsPage : public CWebPage {
public:
    static constexpr const char* kTemplate = "webui/pop3settings.tmpl";

    // Neither is owned; userDB may be null (then every request is refused).
    // The login template is the web interface's common one.
    CPOP3SettingsPage(CUserDatabase* userDB, CPOP3ReaderManager* manager, std::string templatePath = kTemplate);

    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;

    // Applies the download settings of request's form fields to user; false
    // when a value is refused (nothing is changed then).
    static bool ApplyForm(CHTTPRequest* request, CUserRecord& user);

private:
    // The settings page of user with notice (null: none), its form carrying
    // session's form token; the tokens every page shares come first (the
    // page's own are "P3D_"...). "" when the template cannot be read.
    std::string RenderSettings(CWebSession& session, CUserRecord& user, const char* notice);

    CUserDatabase* userDB;
    CPOP3ReaderManager* manager;
    std::unique_ptr<CPageTemplate> settingsTemplate;  // of PageTemplate(), made on first use
};
