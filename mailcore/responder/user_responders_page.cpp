/*
 * Serves the form with which a logged-in user sets the own automatic answer. HandleRequest finds
 * the user's record, loads its settings and, for a POST with the right form token, lets ApplyForm
 * change them before the database saves the record. RenderPage then fills the template from that
 * same record, so the page shows the values just applied. The record lives for one request, while
 * the template object is kept between requests.
 */
#include "mailcore/responder/user_responders_page.h"

#include "foundation/text/markup_escape.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "webbase/form_token.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr int kOk = 200;
constexpr int kForbidden = 403;

// Whether the user's answer is on: "respond" begins with "Respond", as
// the responder reads it.
bool AnswerOn(const CUserRecord& user)
{
    const char* respond = user.GetSetting("respond");
    // Case counts here: "respond" in small letters is off, and so is a setting that is not there.
    return respond && std::strncmp(respond, "Respond", 7) == 0;
}

}  // namespace

CUserRespondersPage::CUserRespondersPage(const char* name, CUserDatabase* database, std::string loginTemplate,
                                         std::string page)
    : CWebPage(name, kLogin), userDB(database)
{
    SetTemplates(std::move(loginTemplate), std::move(page));
}

void CUserRespondersPage::ApplyForm(CHTTPRequest* request, CUserRecord& user)
{
    // A missing field reads as empty text, the same as one sent blank, so a form without
    // "respondtext" clears that setting.
    auto value = [request](const char* name) {
        const char* text = request->GetFormField(static_cast<int>(std::strlen(name)), name, 1);
        return std::string(text ? text : "");
    };
    // Browsers leave an unticked checkbox out of the post, so an empty value means off.
    if (value("respondon").empty())
        user.ChangeSetting("respond", "Off");
    else if (!AnswerOn(user))
        user.ChangeSetting("respond", "Respond");
    user.ChangeSetting("respondsubj", value("respondsubj").c_str());
    user.ChangeSetting("respondtext", value("respondtext").c_str());
}

bool CUserRespondersPage::RenderPage(CWebSession& session, CUserRecord& user, const char* notice, CStr& page)
{
    // The template is made again when PageTemplate() names another path than the one in use.
    if (!pageTemplate || pageTemplate->Path() != PageTemplate())
        pageTemplate = std::make_unique<CPageTemplate>(PageTemplate());
    auto appendHtml = [](CStr& out, const char* text) {
        // User text is escaped so that quotes or angle brackets in a subject stay text and cannot
        // end an attribute or open a tag.
        AppendEscaped(out, std::string_view(text ? text : ""), kEscapeHtmlAttribute);
    };
    PageTokenContext context(&session, nullptr, &user);
    return pageTemplate->Render(page, [&](const std::string& token, CStr& out) {
        if (token == "RSP_NOTICE")
            appendHtml(out, notice);
        else if (token == "RSP_ON")
            out.AppendSz(AnswerOn(user) ? "checked" : "");
        else if (token == "RSP_SUBJECT")
            appendHtml(out, user.GetSetting("respondsubj"));
        else if (token == "RSP_TEXT")
            appendHtml(out, user.GetSetting("respondtext"));
        else
            ExpandCommonToken(context, token.c_str(), nullptr, -1, out);
    });
}

int CUserRespondersPage::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    // The tests run from left to right, so a null session, database or request ends in a null user
    // and the 403 below.
    std::unique_ptr<CUserRecord> user =
        session && session->HasUser() && userDB && request ? userDB->FindRecord(session->user.data, true) : nullptr;
    if (!user) {
        WriteHTTPHeader(out->text, kForbidden, nullptr, -2, 0, nullptr, 0, 0, nullptr, 1, 0);
        return kForbidden;
    }
    user->LoadSettings(false);
    user->settingsLoaded = true;
    const char* notice = nullptr;
    int status = kOk;
    // A request without a method is handled as a plain view.
    if (request->method.data && strcasecmp(request->method.data, "POST") == 0) {
        if (!HasFormToken(session, request)) {
            // Not sent by this page's form in this session: another site's
            // form may have made the browser post it.
            notice = "Nothing was saved: the form is out of date or did not come from this page. "
                     "Please send it again.";
            status = kForbidden;
        } else {
            ApplyForm(request, *user);
            notice = userDB->SaveUser(user.get(), true, true) == 1 ? "Saved." : "The answer could not be saved.";
        }
    }
    // Drawn after a refused POST too: the record is then unchanged, so the form shows the stored
    // values and not the ones posted.
    CStr page;
    const bool rendered = RenderPage(*session, *user, notice, page);
    return WriteHTMLAnswer(rendered, page, out, status);
}
