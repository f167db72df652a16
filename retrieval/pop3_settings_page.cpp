#include "retrieval/pop3_settings_page.h"

#include "foundation/codecs/url_escape.h"
#include "foundation/text/string_replace.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "retrieval/pop3_reader_manager.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/users_result.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <strings.h>

namespace {

constexpr int kOk = 200;
constexpr int kForbidden = 403;
constexpr int kUnavailable = 503;

std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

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

std::map<std::string, std::string> CPOP3SettingsPage::ParseForm(std::string_view body)
{
    std::map<std::string, std::string> form;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        std::string item(body.substr(start, end - start));
        const size_t eq = item.find('=');
        std::string name = item.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        for (std::string* text : {&name, &value}) {
            text->resize(static_cast<size_t>(URLDecodeN(static_cast<int32_t>(text->size()), text->data(), 1)));
        }
        if (!name.empty() && !form.count(name))
            form[name] = value;
        start = end + 1;
    }
    return form;
}

bool CPOP3SettingsPage::ApplyForm(const std::map<std::string, std::string>& form, CUserRecord& user)
{
    auto value = [&form](const char* name) {
        auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    const std::string prot = value("p3dprot");
    const std::string action = value("p3daction");
    if ((prot != "POP3" && prot != "IMAP") || (action != "Keep" && action != "Delete" && action != "Expire") ||
        !IsNumber(value("p3dport"), 1, 65535) || !IsNumber(value("p3dschedule"), 1, 525600) ||
        !IsNumber(value("p3dexpiretime"), 0, 36500))
        return false;
    for (const char* text : {"p3dserver", "p3dname", "p3dpassword"})
        if (value(text).find_first_of("\r\n") != std::string::npos)
            return false;
    user.ChangeSetting("p3denable", form.count("p3denable") ? "On" : "Off");
    user.ChangeSetting("p3dssl", form.count("p3dssl") ? "On" : "Off");
    for (const char* name : {"p3dserver", "p3dport", "p3dprot", "p3daction", "p3dname", "p3dschedule", "p3dexpiretime"})
        user.ChangeSetting(name, value(name).c_str());
    // An empty password field keeps the stored password.
    if (!value("p3dpassword").empty())
        user.ChangeSetting("p3dpassword", value("p3dpassword").c_str());
    return true;
}

std::string CPOP3SettingsPage::RenderSettings(CUserRecord& user, const char* notice) const
{
    std::ifstream in(PageTemplate(), std::ios::binary);
    if (!in)
        return std::string();
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto setting = [&user](const char* name) { return Escaped(user.GetSetting(name)); };
    auto checked = [&user](const char* name) { return user.GetSettingBool(name) ? "checked" : ""; };
    auto selected = [&user](const char* name, const char* choice) {
        return strcasecmp(user.GetSetting(name), choice) == 0 ? "selected" : "";
    };
    page = ReplaceAll(page, "<?P3D_NOTICE?>", Escaped(notice ? notice : ""));
    page = ReplaceAll(page, "<?P3D_EMAIL?>", Escaped(user.email));
    page = ReplaceAll(page, "<?P3D_ENABLE?>", checked("p3denable"));
    page = ReplaceAll(page, "<?P3D_SSL?>", checked("p3dssl"));
    for (const char* name : {"p3dserver", "p3dport", "p3dname", "p3dschedule", "p3dexpiretime"}) {
        std::string token = "<?" + std::string(name) + "?>";
        for (char& c : token)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        token = ReplaceAll(token, "P3D", "P3D_");
        page = ReplaceAll(page, token, setting(name));
    }
    for (const char* choice : {"POP3", "IMAP"})
        page = ReplaceAll(page, std::string("<?P3D_PROT_") + choice + "?>", selected("p3dprot", choice));
    for (const char* choice : {"Keep", "Delete", "Expire"}) {
        std::string upper = choice;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        page = ReplaceAll(page, "<?P3D_ACTION_" + upper + "?>", selected("p3daction", choice));
    }
    return page;
}

int CPOP3SettingsPage::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    if (!session || !session->HasUser() || !userDB || !request)
        return Answer(out, kForbidden, std::string());
    CUser* found = nullptr;
    if (userDB->FindUser(session->user.data, &found, 1) != kUsersOk || !found) {
        delete found;
        return Answer(out, kForbidden, std::string());
    }
    std::unique_ptr<CUserRecord> user(static_cast<CUserRecord*>(found));
    user->LoadSettings(false);
    user->settingsLoaded = true;
    if (!user->GetSettingBool("p3denableui"))
        return Answer(out, kForbidden, std::string());
    const char* notice = nullptr;
    if (request->method.data && strcasecmp(request->method.data, "POST") == 0) {
        if (!ApplyForm(ParseForm(request->GetBody()), *user)) {
            notice = "The settings were not saved: a value is missing or not allowed.";
        } else if (userDB->SaveUser(user.get(), true, true) != 1) {
            notice = "The settings could not be saved.";
        } else {
            notice = "Saved.";
            if (manager)
                manager->UsersChanged();
        }
    }
    const std::string page = RenderSettings(*user, notice);
    if (page.empty())
        return Answer(out, kUnavailable, std::string());
    return Answer(out, kOk, page);
}
