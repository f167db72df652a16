// The web page ("/responder/") where a logged-in user sees and changes the
// own out-of-office answer: whether mail is answered, the answer's subject
// and text (the user settings "respond", "respondsubj", "respondtext" the
// responder reads). The page is its template with its tokens filled and
// the session's form token in the form; only a POST that carries that
// token saves.
#pragma once

#include "webbase/page_template.h"
#include "webbase/web_page.h"

#include <memory>
#include <string>

class CUserDatabase;
class CUserRecord;

class CUserRespondersPage : public CWebPage {
public:
    // userDB is not owned and may be null (then every request is refused).
    // The page is name, its login template loginTemplate and its own
    // pageTemplate (files below the working folder).
    CUserRespondersPage(const char* name, CUserDatabase* userDB, std::string loginTemplate, std::string pageTemplate);

    // The page for the session's user: 200 with the form, after a POST
    // that carries the session's form token with the form's values saved;
    // 403 for a POST without it (nothing saved) and for a session whose
    // user is not found; 500 when the template cannot be read.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;

    // Applies the form's fields of request to user: "respondon" set turns
    // the answer on (a value of "respond" that already begins with
    // "Respond", such as "RespondDeliver", is kept), else "respond" becomes
    // "Off"; "respondsubj" and "respondtext" are taken as given.
    static void ApplyForm(CHTTPRequest* request, CUserRecord& user);

private:
    // Appends the page of user with notice (null: none) to page; false
    // when the template cannot be read.
    bool RenderPage(CWebSession& session, CUserRecord& user, const char* notice, CStr& page);

    CUserDatabase* userDB;
    std::unique_ptr<CPageTemplate> pageTemplate;  // of PageTemplate(), made on first use
};
