/*
 * Serves the web page on which a logged-in user edits the settings of their own download account.
 * HandleRequest loads the user's record, lets ApplyForm check and change it on a POST, saves it,
 * and then renders the page from that same record with a notice about the outcome. Rendering fills
 * the template's tokens from the record's settings. A successful save also tells the reader
 * manager, whose next synchronisation then picks up the change.
 */
#include "retrieval/pop3_settings_page.h"

#include "foundation/text/markup_escape.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "retrieval/pop3_reader_manager.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/users_result.h"
#include "webbase/form_token.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

constexpr int kOk = 200;
constexpr int kForbidden = 403;
constexpr int kUnavailable = 503;

// Hands status back even without a buffer, so a caller can return the result directly. An empty
// body sends a header alone.
int Answer(CSendBuffer* out, int status, const std::string& body)
{
    if (!out)
        return status;
    if (body.empty()) {
        WriteHTTPHeader(out->text, status, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
        return status;
    }
    WriteHTTPHeader(out->text, status, nullptr, static_cast<int64_t>(body.size()), 0, "text/html; charset=UTF-8", 0,
                    0, nullptr, 1, 0);
    out->text.Append(static_cast<int32_t>(body.size()), body.data());
    return status;
}

// Null adds nothing, which is the case for the notice when the page is merely opened.
void AppendHtml(CStr& out, const char* text)
{
    if (text)
        AppendEscaped(out, static_cast<int32_t>(std::strlen(text)), text, kEscapeHtmlAttribute);
}

// The settings page's tokens: the notice, the address, the settings shown
// as text, the check boxes that are on and the choices that are selected.
void AppendSettingsToken(const std::string& token, CUserRecord& user, const char* notice, CStr& out)
{
    // The password has no row here, so the stored one is not written into the page. A new setting
    // needs a row here as well as a place in ApplyForm.
    static const struct {
        const char* token;
        const char* setting;
    } kValues[] = {{"P3D_SERVER", "p3dserver"},     {"P3D_PORT", "p3dport"},
                   {"P3D_NAME", "p3dname"},         {"P3D_SCHEDULE", "p3dschedule"},
                   {"P3D_EXPIRETIME", "p3dexpiretime"}},
      kChecks[] = {{"P3D_ENABLE", "p3denable"}, {"P3D_SSL", "p3dssl"}};
    static const struct {
        const char* token;
        const char* setting;
        const char* choice;
    } kChoices[] = {{"P3D_PROT_POP3", "p3dprot", "POP3"},       {"P3D_PROT_IMAP", "p3dprot", "IMAP"},
                    {"P3D_ACTION_KEEP", "p3daction", "Keep"},   {"P3D_ACTION_DELETE", "p3daction", "Delete"},
                    {"P3D_ACTION_EXPIRE", "p3daction", "Expire"}};
    if (token == "P3D_NOTICE")
        AppendHtml(out, notice);
    else if (token == "P3D_EMAIL")
        AppendHtml(out, user.email.c_str());
    for (const auto& value : kValues)
        if (token == value.token)
            AppendHtml(out, user.GetSetting(value.setting));
    for (const auto& check : kChecks)
        if (token == check.token && user.GetSettingBool(check.setting))
            out.AppendSz("checked");
    // Case is ignored here, so a stored "keep" still selects the Keep choice, although ApplyForm
    // accepts only the exact spelling.
    for (const auto& choice : kChoices)
        if (token == choice.token && strcasecmp(user.GetSetting(choice.setting), choice.choice) == 0)
            out.AppendSz("selected");
}

// Digits only: "-1", "+5" and " 5" fail, while "007" passes as 7. The limit of 9 digits keeps the
// value within a 32-bit long, so atol cannot overflow.
bool IsNumber(const std::string& text, long least, long most)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::atol(text.c_str());
    return value >= least && value <= most;
}

}  // namespace

CPOP3SettingsPage::CPOP3SettingsPage(CUserDatabase* database, CPOP3ReaderManager* reader, std::string path)
    : CWebPage("pop3reader", kLogin), userDB(database), manager(reader)
{
    SetTemplates(kLoginTemplate, std::move(path));
}

// Checks every field before the first ChangeSetting, so a refused form leaves the record as it was
// loaded.
bool CPOP3SettingsPage::ApplyForm(CHTTPRequest* request, CUserRecord& user)
{
    // Null means that the field was not sent. The check boxes depend on this difference, which
    // value below hides by turning null into an empty string.
    auto given = [request](const char* name) {
        return request->GetFormField(static_cast<int>(std::strlen(name)), name, 1);
    };
    auto value = [&given](const char* name) {
        const char* text = given(name);
        return std::string(text ? text : "");
    };
    const std::string prot = value("p3dprot");
    const std::string action = value("p3daction");
    // A missing field reads as empty and fails here. The expiry time must be a number even when
    // the action is not Expire, so the form has to send it each time.
    if ((prot != "POP3" && prot != "IMAP") || (action != "Keep" && action != "Delete" && action != "Expire") ||
        !IsNumber(value("p3dport"), 1, 65535) || !IsNumber(value("p3dschedule"), 1, 525600) ||
        !IsNumber(value("p3dexpiretime"), 0, 36500))
        return false;
    // A line break is refused, so each of these three is stored as a single line.
    for (const char* text : {"p3dserver", "p3dname", "p3dpassword"})
        if (value(text).find_first_of("\r\n") != std::string::npos)
            return false;
    // Browsers leave an unchecked box out of the form, so absence means Off; what a sent box
    // contains does not matter.
    user.ChangeSetting("p3denable", given("p3denable") ? "On" : "Off");
    user.ChangeSetting("p3dssl", given("p3dssl") ? "On" : "Off");
    for (const char* name : {"p3dserver", "p3dport", "p3dprot", "p3daction", "p3dname", "p3dschedule", "p3dexpiretime"})
        user.ChangeSetting(name, value(name).c_str());
    // An empty password field keeps the stored password.
    if (!value("p3dpassword").empty())
        user.ChangeSetting("p3dpassword", value("p3dpassword").c_str());
    return true;
}

// Returns an empty string when the template cannot be rendered, which HandleRequest answers with
// 503.
std::string CPOP3SettingsPage::RenderSettings(CWebSession& session, CUserRecord& user, const char* notice)
{
    // The template object is kept between requests and made anew only when the page's template
    // path has changed.
    if (!settingsTemplate || settingsTemplate->Path() != PageTemplate())
        settingsTemplate = std::make_unique<CPageTemplate>(PageTemplate());
    CStr page;
    PageTokenContext context(&session, nullptr, &user);
    // The common tokens are tried first; only those they leave over reach the settings tables.
    const bool rendered = settingsTemplate->Render(page, [&](const std::string& token, CStr& out) {
        if (!ExpandCommonToken(context, token.c_str(), nullptr, -1, out))
            AppendSettingsToken(token, user, notice, out);
    });
    return rendered && page.data ? std::string(page.data, static_cast<size_t>(page.length)) : std::string();
}

// The login, the user record and the p3denableui setting are checked in this order before the form
// is looked at, and each failure gives a 403 without a body.
int CPOP3SettingsPage::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    if (!session || !session->HasUser() || !userDB || !request)
        return Answer(out, kForbidden, std::string());
    CUser* found = nullptr;
    // The record found belongs to this method: it is deleted here on failure and otherwise passes
    // to the unique_ptr below.
    if (userDB->FindUser(session->user.data, &found, 1) != kUsersOk || !found) {
        delete found;
        return Answer(out, kForbidden, std::string());
    }
    std::unique_ptr<CUserRecord> user(static_cast<CUserRecord*>(found));
    // The settings must be in the record before p3denableui is read from it.
    user->LoadSettings(false);
    user->settingsLoaded = true;
    if (!user->GetSettingBool("p3denableui"))
        return Answer(out, kForbidden, std::string());
    const char* notice = nullptr;
    int status = kOk;
    // Any other method changes nothing and just shows the page.
    if (request->method.data && strcasecmp(request->method.data, "POST") == 0) {
        if (!HasFormToken(session, request)) {
            // Not sent by this page's form in this session: another site's
            // form may have made the browser post it.
            notice = "The settings were not saved: the form is out of date or did not come from this page. "
                     "Please send it again.";
            // The page is still rendered with this status, so the user gets a fresh form to send.
            status = kForbidden;
        } else if (!ApplyForm(request, *user)) {
            // Here and when saving fails the status stays 200; only the notice tells the user.
            notice = "The settings were not saved: a value is missing or not allowed.";
        } else if (userDB->SaveUser(user.get(), true, true) != 1) {
            notice = "The settings could not be saved.";
        } else {
            // The manager is told only after the save, because its synchronisation reads the user
            // database and not this record.
            notice = "Saved.";
            if (manager)
                manager->UsersChanged();
        }
    }
    // Shows the record as it now is: after a failed save the form still holds the values just
    // entered.
    const std::string page = RenderSettings(*session, *user, notice);
    if (page.empty())
        return Answer(out, kUnavailable, std::string());
    return Answer(out, status, page);
}
