// The template tokens every page of the web interface may use.
#include "webbase/page_tokens.h"

#include "core/service/app_host.h"
#include "core/service/template.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/text_shape.h"
#include "foundation/time/date_text.h"
#include "foundation/time/date_time.h"
#include "net/auth_user_db.h"
#include "net/http_client.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "users/calendar/ical_time.h"
#include "users/user_text.h"
#include "webbase/form_helpers.h"
#include "webbase/form_token.h"
#include "webbase/http_interface.h"
#include "webbase/web_component.h"
#include "webbase/web_handler.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// One token being expanded: the page and its context, the token's whole
// text and what follows the shared name, its template and index.
struct TokenCall {
    CWebHandler& page;
    PageTokenContext& context;
    std::string_view token;
    // For "TWK_REQUESTVAR_id=5?a:b" this is "id=5?a:b". Like token it is a view of the caller's
    // text, so it must not be kept after the call.
    std::string_view rest;
    // May be null; the options are then parsed from the token's own text.
    CTemplate* tmpl;
    int32_t index;
    CStr& out;
};

// The form for everything that comes from a request, a user or a setting. The attribute escape is
// used in element text as well, so writers need not tell the two apart.
void AppendSafe(CStr& out, std::string_view text)
{
    AppendEscaped(out, text, kEscapeHtmlAttribute);
}

// Null writes nothing, so a value that may be absent can be passed without a test.
void AppendSafe(CStr& out, const char* text)
{
    if (text)
        AppendSafe(out, std::string_view(text));
}

// Writes without escaping. Use it for numbers, ready markup and the template's own text, not for
// values a visitor or user can choose.
void AppendText(CStr& out, std::string_view text)
{
    out.Append(static_cast<int32_t>(text.size()), text.data());
}

void AppendNumber(CStr& out, int64_t value)
{
    AppendText(out, std::to_string(value));
}

// The user a token writes about: the context's, else the session's user
// from the server's user database (looked up once).
CUser* TokenUser(TokenCall& call)
{
    PageTokenContext& context = call.context;
    // A user set in the context wins over the session's user, so a page can write about someone
    // other than the person logged in.
    if (context.user)
        return context.user;
    if (!context.sessionUser && context.session && context.session->HasUser() && call.page.Server() &&
        call.page.Server()->userDB) {
        CUser* found = nullptr;
        // A record that was found is kept in the context, and later tokens of the page reuse it.
        // With any other result the record goes back to the database and null is returned, so each
        // caller must test for it.
        if (call.page.Server()->userDB->FindUser(context.session->user.data, &found, 0) == CUserDB::kFound)
            context.sessionUser.reset(found);
        else
            call.page.Server()->userDB->DeleteRecord(&found);
    }
    return context.sessionUser.get();
}

// The token's options when it has at least required of them; else null,
// after the template's missing-options comment when report is set and the
// token's template is known.
std::unique_ptr<CSZList> TokenOptions(TokenCall& call, int32_t required, bool report)
{
    // Without a template there is nowhere to look the token up by index, so its text is parsed
    // instead, and report has no effect.
    std::unique_ptr<CSZList> options(call.tmpl ? call.tmpl->GetTokenOptions(call.index, required,
                                                                             report ? &call.out : nullptr)
                                               : CTemplate::ParseOptions(std::string(call.token).c_str()));
    // Needed for the parsed case, where ParseOptions is not told how many are required. A required
    // count of -1 lets any list through, even an empty one.
    if (options && options->count < required)
        return nullptr;
    return options;
}

const char* OptionAt(const CSZList& options, int32_t index)
{
    // An index past the end gives "" and not null, so optional options can be read without a test:
    // TWK_USER_LIST asks for one option and still reads the second.
    const char* item = index < options.count ? options.GetItem(index) : nullptr;
    return item ? item : "";
}

// The session's id as links and forms carry it.
std::string_view SessionId(const TokenCall& call)
{
    const CWebSession* session = call.context.session;
    return session && session->cookieText.data ? std::string_view(session->cookieText.data) : std::string_view();
}

std::string_view UrlPath(const TokenCall& call)
{
    // Parses the URL before reading it. The result is a view into the request and is empty without
    // one.
    CHTTPRequest* request = call.context.request;
    if (!request)
        return {};
    request->ParseURL();
    return request->url.data ? std::string_view(request->url.data) : std::string_view();
}

std::string_view UrlPrefix(const TokenCall& call)
{
    const CHTTPInterface* server = call.page.Server();
    return server && server->pathPrefix.data ? std::string_view(server->pathPrefix.data) : std::string_view();
}

// The variable tokens: the name is the text after the prefix up to the
// first of "=!><".
std::string VariableName(std::string_view rest)
{
    // "id=5?a:b" gives "id". When none of the characters occurs, find_first_of returns npos and
    // the clamp takes the whole text.
    return std::string(rest.substr(0, std::min(rest.find_first_of("=!><"), rest.size())));
}

int WriteRequestVar(TokenCall& call)
{
    // Returning 1 without a request marks the token as handled: it writes nothing and is not
    // offered to the other handlers.
    if (!call.context.request)
        return 1;
    const std::string name = VariableName(call.rest);
    // The whole rest is passed on and not just the name, because ExpandConditional finds the
    // comparison and both alternatives in it.
    CPageTokens::ExpandConditional(
        call.rest, call.context.request->GetParam(static_cast<int>(name.size()), name.c_str(), 1), call.out);
    return 1;
}

int WriteHeaderVar(TokenCall& call)
{
    if (!call.context.request)
        return 1;
    const std::string name = VariableName(call.rest);
    CPageTokens::ExpandConditional(
        call.rest, call.context.request->GetHeader(static_cast<int>(name.size()), name.c_str()), call.out);
    return 1;
}

int WritePostVar(TokenCall& call)
{
    if (!call.context.request)
        return 1;
    const std::string name = VariableName(call.rest);
    CPageTokens::ExpandConditional(
        call.rest, call.context.request->GetFormField(static_cast<int>(name.size()), name.c_str(), 1), call.out);
    return 1;
}

// The first source that has the name wins: form field, query item, then session value. A request
// can therefore override what the session holds.
int WriteAnyVar(TokenCall& call)
{
    const std::string name = VariableName(call.rest);
    const int length = static_cast<int>(name.size());
    const char* value = nullptr;
    if (CHTTPRequest* request = call.context.request) {
        value = request->GetFormField(length, name.c_str(), 1);
        if (!value)
            value = request->GetParam(length, name.c_str(), 1);
    }
    if (!value && call.context.session)
        value = call.context.session->GetValue(name.c_str());
    // A null value is passed on as well, since a conditional still has to choose: without a value
    // "id=5?a:b" writes "b".
    CPageTokens::ExpandConditional(call.rest, value, call.out);
    return 1;
}

// Opens the form that the components of a page share and leaves it open; TWK_COMPONENTS_END has to
// follow in the template. The four hidden fields start out empty.
int WriteComponentsStart(TokenCall& call)
{
    CStr& out = call.out;
    out.AppendSz("<form method=\"POST\" action=\"");
    const std::string_view path = UrlPath(call);
    // Without a path the prefix is left out too. The action is then empty, which makes a browser
    // post to the page's own address.
    if (!path.empty()) {
        AppendSafe(out, UrlPrefix(call));
        AppendSafe(out, path);
    }
    out.AppendSz("\" name=\"frmcomps\" id=\"frmcomps\" enctype=\"multipart/form-data\">\r\n");
    // The session goes by its cookie alone (HttpOnly, so no script of the
    // page reads it): its id is never written into the page.
    out.AppendSz("<INPUT TYPE=HIDDEN NAME=\"acomp\" VALUE=\"\">\r\n"
                 "<INPUT TYPE=HIDDEN NAME=\"act\" VALUE=\"\">\r\n"
                 "<INPUT TYPE=HIDDEN NAME=\"prm\" VALUE=\"\">\r\n"
                 "<INPUT TYPE=HIDDEN NAME=\"dirty\" VALUE=\"\">\r\n");
    // The components' posts change what a user keeps: they carry the
    // session's form token (never equal to the session's id), so that a
    // form of another site cannot post them.
    if (call.context.session)
        AppendText(out, FormTokenField(*call.context.session));
    return 1;
}

int WriteComponentsEnd(TokenCall& call)
{
    call.out.AppendSz("</form>");
    return 1;
}

int WriteFormToken(TokenCall& call)
{
    if (call.context.session)
        AppendText(call.out, FormTokenField(*call.context.session));
    return 1;
}

// Returns 0, not 1, when there is no session, the user is not allowed or no component has the
// name, so the caller can go on to its other handlers.
int WriteComponent(TokenCall& call)
{
    PageTokenContext& context = call.context;
    if (!context.session || !call.page.IsUserAllowed(TokenUser(call)))
        return 0;
    // All that follows the prefix is the component's name: "TWK_COMP_list" looks for "list".
    const std::string name(call.rest);
    CWebComponent* component = call.page.FindComponent(context.session, context.request, name.c_str());
    return component ? component->RenderWrapped(context.session, context.request, call.out) : 0;
}

int WriteBrowserOffset(TokenCall& call)
{
    if (!call.context.session)
        return 1;
    const int64_t offset = call.context.session->clockOffset;
    if (call.rest.starts_with("HOURS")) {
        // Division and remainder both cut toward zero, so left has the sign of the offset and the
        // rounding has to look at both sides.
        const int64_t whole = offset / 3600;
        const int64_t left = offset % 3600;
        // Half hours round away from zero: 19800 seconds are 5 hours and 1800 left, written as 6,
        // and -19800 gives -6.
        AppendNumber(call.out, whole + (left >= 1800 ? 1 : left <= -1800 ? -1 : 0));
    } else if (call.rest.starts_with("TZ")) {
        // Hours and minutes of the offset's size, rounded down to the minute.
        const int64_t size = offset < 0 ? -offset : offset;
        // The sign is written on its own and the digits come from the size: -12600 seconds give
        // "-0330".
        char text[48];
        std::snprintf(text, sizeof text, "%c%02" PRId64 "%02" PRId64, offset > 0 ? '+' : '-', size / 3600,
                      size % 3600 / 60);
        call.out.AppendSz(text);
    } else {
        // The token without "HOURS" or "TZ" writes the plain offset in seconds.
        AppendNumber(call.out, offset);
    }
    return 1;
}

int WriteAutoRefresh(TokenCall& call)
{
    if (call.page.Server())
        AppendNumber(call.out, call.page.Server()->autoRefresh);
    return 1;
}

// With prefix "/ui" and path "/mail" this writes "/ui/mail?action=logout", so the logout is asked
// of the page that shows the link.
int WriteLogoutUrl(TokenCall& call)
{
    AppendSafe(call.out, UrlPrefix(call));
    AppendSafe(call.out, UrlPath(call));
    call.out.AppendSz("?action=logout");
    return 1;
}

// A visitor's session (one without a user) is named by its id in the
// page; a user's session goes by its HttpOnly cookie alone, and its id is
// never written.
int WriteSecureId(TokenCall& call)
{
    if (call.context.session && !call.context.session->HasUser())
        AppendSafe(call.out, SessionId(call));
    return 1;
}

int WriteCharset(TokenCall& call)
{
    AppendSafe(call.out, call.page.CharsetName());
    return 1;
}

int WriteStyle(TokenCall& call)
{
    CStr& out = call.out;
    out.AppendSz("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1\"/>\n");
    CUser* user = TokenUser(call);
    // The file name is the user's setting in lower case: "Blue" loads "/css/blue.css". No user and
    // an empty setting both lead to default.css.
    const std::string style = AsciiLowerCopy(user ? user->GetSetting("emlstyle") : "");
    // From the root, so that a page answering below its area (a download's
    // refusal, a path the page does not read) finds the one style sheet.
    if (style.empty()) {
        out.AppendSz("<link type=\"text/css\"  rel=\"stylesheet\" href=\"");
        AppendSafe(out, UrlPrefix(call));
        out.AppendSz("/css/default.css\" media=\"screen\"/>");
        return 1;
    }
    out.AppendSz("<link type=\"text/css\" rel=\"stylesheet\" href=\"");
    AppendSafe(out, UrlPrefix(call));
    out.AppendSz("/css/");
    AppendSafe(out, style);
    out.AppendSz(".css\" media=\"screen\"/>");
    return 1;
}

int WriteUserName(TokenCall& call)
{
    if (CUser* user = TokenUser(call))
        AppendSafe(call.out, user->GetName());
    return 1;
}

// The shared body of the tokens that write one setting. The value is escaped, and without a user
// nothing is written.
int WriteUserSetting(TokenCall& call, const char* setting)
{
    if (CUser* user = TokenUser(call))
        AppendSafe(call.out, user->GetSetting(setting));
    return 1;
}

int WriteDisplayName(TokenCall& call)
{
    return WriteUserSetting(call, "d");
}

int WriteUserEmail(TokenCall& call)
{
    return WriteUserSetting(call, "e");
}

int WriteUserLogin(TokenCall& call)
{
    CUser* user = TokenUser(call);
    // Both are needed: the user gives the name, and the server makes the value from it.
    if (user && call.page.Server())
        AppendSafe(call.out, call.page.Server()->MakeLoginValue(user->GetName()));
    return 1;
}

// TWK_USER_FIELD(name): the setting, cut at the ')' that ends its name;
// the alias list broken into lines of about 48 characters.
int WriteUserField(TokenCall& call)
{
    CUser* user = TokenUser(call);
    // An empty rest has to be stopped here, since substr(1) on it would throw.
    if (call.rest.empty() || !user)
        return 1;
    // For "(alias)" the ')' is at 6, so 5 characters are taken from position 1: "alias". Without a
    // ')' everything after the first character is the name.
    const std::string name(call.rest.substr(1, call.rest.find(')', 1) - 1));
    CStr value(user->GetSetting(name.c_str()));
    if (name == "alias")
        WrapLines(value, 48, " \r\n\t,");
    // Escaping comes after the wrapping, so the lines are measured on the text itself and no break
    // can fall inside an entity. An empty value may have null data.
    AppendSafe(call.out, std::string_view(value.data ? value.data : "", static_cast<size_t>(value.length)));
    return 1;
}

// TWK_USER_DATE_PICKER, a separator, a setting name and ',': the date
// picker of the fields "user" with the setting's date (a local date text;
// without a user or setting, today).
int WriteUserDatePicker(TokenCall& call)
{
    std::string_view name = call.rest.empty() ? std::string_view() : call.rest.substr(1);
    name = name.substr(0, std::min(name.find(','), name.size()));
    // The 11 is the length of "setuserdate": "_setuserdatebirthday," ends up as the setting
    // "birthday".
    if (name.starts_with("setuserdate"))
        name.remove_prefix(11);
    CUser* user = TokenUser(call);
    const char* stored = user && !name.empty() ? user->GetSetting(std::string(name).c_str()) : "";
    CDateTime date(1);
    if (stored && *stored)
        date.SetFromText(stored, 1);
    // The fields count months from 0 and years from 1900, while the picker takes calendar numbers:
    // month 2 and year 124 are passed as 3 and 2024.
    WriteDatePicker("user", date.fields.tm_mday, date.fields.tm_mon + 1, date.fields.tm_year + 1900, call.tmpl,
                    call.index, call.out);
    return 1;
}

int WriteUserToggle(TokenCall& call)
{
    CUser* user = TokenUser(call);
    const std::unique_ptr<CSZList> options = TokenOptions(call, -1, false);
    // Exactly three options are expected: the setting's name, the text when it reads true and the
    // text when it does not. Any other count writes nothing.
    if (!user || !options || options->count != 3)
        return 1;
    // Written unescaped, as the options are the template's own markup. "[digest,on,off]" writes
    // "on" when the setting "digest" reads true.
    call.out.AppendSz(OptionAt(*options, ReadsTrue(user->GetSetting(OptionAt(*options, 0))) ? 1 : 2));
    return 1;
}

int WriteUserSelect(TokenCall& call)
{
    CUser* user = TokenUser(call);
    const std::unique_ptr<CSZList> options = TokenOptions(call, 1, false);
    if (!user || !options)
        return 1;
    const std::string name = OptionAt(*options, 0);
    std::vector<std::string> items;
    const CHTTPInterface* server = call.page.Server();
    // This option stands for the server's list of styles and replaces any items after it. Without
    // a server the select element is written with no items.
    if (options->count > 1 && std::strncmp(OptionAt(*options, 1), "TWK_STYLES", 10) == 0) {
        for (int32_t i = 0; server && i < server->styles.count; ++i)
            items.emplace_back(server->styles.GetItem(i) ? server->styles.GetItem(i) : "");
    } else {
        // Starts at 1 because option 0 is the setting's name.
        for (int32_t i = 1; i < options->count; ++i)
            items.emplace_back(OptionAt(*options, i));
    }
    const std::string current = user->GetSetting(name.c_str());
    CStr& out = call.out;
    // The setting's name becomes part of the field's name, so the setting "lang" is posted as
    // "setusrfieldlang".
    out.AppendSz("<select name=setusrfield");
    AppendSafe(out, name);
    out.AppendSz(">\r\n");
    for (const std::string& item : items) {
        // A leading '!' marks the default and is not shown.
        const bool marked = item.starts_with('!');
        const std::string_view text = std::string_view(item).substr(marked ? 1 : 0);
        // The mark counts only while nothing is stored. With "[lang,!en,de]" an empty setting
        // selects "en", and a stored "DE" selects "de", since case is ignored. The lengths are
        // compared first, so "de" does not match "de-at".
        const bool selected = current.empty() ? marked
                                              : text.size() == current.size() &&
                                                    strncasecmp(text.data(), current.data(), text.size()) == 0;
        out.AppendSz(selected ? "<OPTION SELECTED>" : "<OPTION >");
        AppendSafe(out, text);
        out.AppendSz("</OPTION>");
    }
    out.AppendSz("</select>\n");
    return 1;
}

// TWK_USER_LIST[name,attributes]: the user's list setting as a select
// element, its items sorted without regard to case.
int WriteUserList(TokenCall& call)
{
    CUser* user = TokenUser(call);
    const std::unique_ptr<CSZList> options = TokenOptions(call, 1, false);
    if (!user || !options)
        return 1;
    const std::string name = OptionAt(*options, 0);
    std::vector<std::string> items;
    const std::string stored = user->GetSetting(name.c_str());
    // The "<=" lets an empty value or one ending in a comma give a last empty piece, which is
    // dropped below: "b, A," yields "b" and "A". The clamp on comma makes the final start size +
    // 1, which ends the loop.
    for (size_t start = 0; start <= stored.size();) {
        const size_t comma = std::min(stored.find(',', start), stored.size());
        std::string item = stored.substr(start, comma - start);
        // For a blank item the search gives npos and everything is erased; the next line then
        // computes npos + 1, which is 0, and erases an empty string.
        item.erase(0, item.find_first_not_of(" \t\r\n"));
        item.erase(item.find_last_not_of(" \t\r\n") + 1);
        if (!item.empty())
            items.push_back(item);
        start = comma + 1;
    }
    // The sort is stable, so items that differ only in case keep their stored order. Repeated
    // items are not removed.
    std::stable_sort(items.begin(), items.end(),
                     [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    CStr& out = call.out;
    out.AppendSz("<SELECT ");
    // The attributes are template text and go out unescaped; the name and the items come from
    // options and settings and are escaped.
    out.AppendSz(OptionAt(*options, 1));
    out.AppendSz(" name=userdatalist");
    AppendSafe(out, name);
    out.AppendSz(">\r\n");
    for (const std::string& item : items) {
        out.AppendSz("<OPTION >");
        AppendSafe(out, item);
        out.AppendSz("</OPTION>");
    }
    out.AppendSz("</SELECT>");
    return 1;
}

// Whether the stored password is checked by a directory: its marker.
std::string_view DirectoryMarker(const CUser& user)
{
    // Returns the marker as spelled here, not as stored. Nothing else of the password field gets
    // out this way, and callers can compare the result with ==.
    for (const char* marker : {"$activedir$", "$ldap$"})
        if (strncasecmp(user.GetPassword(), marker, std::strlen(marker)) == 0)
            return marker;
    return {};
}

int WritePasswordHidden(TokenCall& call)
{
    if (CUser* user = TokenUser(call))
        AppendSafe(call.out, DirectoryMarker(*user));
    return 1;
}

// For a password without a directory marker nothing is written, so the template shows no note.
int WritePasswordShow(TokenCall& call)
{
    CUser* user = TokenUser(call);
    const std::string_view marker = user ? DirectoryMarker(*user) : std::string_view();
    if (marker == "$activedir$")
        call.out.AppendSz("(Password as used in MS Exchange)");
    else if (marker == "$ldap$")
        call.out.AppendSz("(Password as stored in LDAP)");
    return 1;
}

// The host and port of the web server's URL.
struct UrlHost {
    // A view into the server's URL text, valid while that text is unchanged; empty when the server
    // has no URL or no host was found in it.
    std::string_view host;
    int port = 80;
};

UrlHost ServerUrlHost(const TokenCall& call)
{
    UrlHost parts;
    const CHTTPInterface* server = call.page.Server();
    if (!server || !server->url.data)
        return parts;
    const char* start = nullptr;
    int length = 0;
    // The port goes in holding 80, so a caller without any URL to parse writes 80.
    ParseURLHost(server->url.data, &start, &length, &parts.port);
    if (start && length > 0)
        parts.host = std::string_view(start, static_cast<size_t>(length));
    return parts;
}

int WriteUrlPort(TokenCall& call)
{
    AppendNumber(call.out, ServerUrlHost(call).port);
    return 1;
}

int WriteUrlServer(TokenCall& call)
{
    AppendSafe(call.out, ServerUrlHost(call).host);
    return 1;
}

int WriteUrl(TokenCall& call)
{
    if (call.page.Server())
        AppendSafe(call.out, call.page.Server()->url.data);
    return 1;
}

int WriteProtocol(TokenCall& call)
{
    call.out.AppendSz("http");
    return 1;
}

int WriteWebHost(TokenCall& call)
{
    const CHTTPInterface* server = call.page.Server();
    // Without a configured host the loopback address is written.
    const char* host = server && server->plain.host.length > 0 ? server->plain.host.data : "127.0.0.1";
    AppendSafe(call.out, host);
    return 1;
}

int WriteWebPort(TokenCall& call)
{
    const CHTTPInterface* server = call.page.Server();
    // Brings its own colon, so a template can put it straight after the host: port 8080 gives
    // ":8080" and port 80 gives nothing.
    if (server && server->plain.port != 80) {
        call.out.AppendSz(":");
        AppendNumber(call.out, server->plain.port);
    }
    return 1;
}

int WritePrefix(TokenCall& call)
{
    AppendSafe(call.out, UrlPrefix(call));
    return 1;
}

int WriteThisUrl(TokenCall& call)
{
    // Copied into a string because characters are removed from it; the view points into the
    // request and must stay as it is.
    std::string path(UrlPath(call));
    std::erase_if(path, [](char c) { return std::strchr("<>'\"", c) != nullptr; });
    AppendSafe(call.out, path);
    return 1;
}

int WriteAdminEmail(TokenCall& call)
{
    // Only a page with a known user shows the administrator's address; a visitor gets nothing, but
    // the token still counts as handled. TWK_ADMIN_NAME follows the same rule.
    if (TokenUser(call) && call.page.Server())
        AppendSafe(call.out, call.page.Server()->adminAddress.data);
    return 1;
}

int WriteAdminName(TokenCall& call)
{
    if (TokenUser(call) && call.page.Server())
        AppendSafe(call.out, call.page.Server()->adminName.data);
    return 1;
}

int WriteDateEpoch(TokenCall& call)
{
    AppendNumber(call.out, static_cast<int64_t>(std::time(nullptr)));
    return 1;
}

int WriteDate(TokenCall& call)
{
    CStr date;
    SetDate(date, static_cast<int64_t>(std::time(nullptr)), 1);
    AppendSafe(call.out, date.data);
    return 1;
}

int WriteServerTime(TokenCall& call)
{
    CICalTime now;
    now.FromUTCTimeT(static_cast<int64_t>(std::time(nullptr)));
    now.Format(call.out);
    return 1;
}

// The application's text of a token it knows (product version and build).
int WriteAppToken(TokenCall& call, const char* appToken)
{
    // Without an application host the token writes nothing. The text it resolves to is escaped
    // like any other value.
    if (CAppHost* app = GetAppHost()) {
        CStr text;
        app->ResolveToken(appToken, text);
        AppendSafe(call.out, text.data);
    }
    return 1;
}

int WriteProductVersion(TokenCall& call)
{
    return WriteAppToken(call, "TWK_PRODUCT_VERSION");
}

int WriteProductBuild(TokenCall& call)
{
    return WriteAppToken(call, "TWK_PRODUCT_BUILD");
}

// The product name; with "NBSP" its blanks written as "&nbsp;".
int WriteProductName(TokenCall& call)
{
    CAppHost* app = GetAppHost();
    const char* name = app ? app->GetProductName() : nullptr;
    if (!name)
        return 1;
    if (!call.rest.starts_with("NBSP")) {
        AppendSafe(call.out, name);
        return 1;
    }
    // Goes character by character because "&nbsp;" must not be escaped while the rest must be:
    // "Mail Server" becomes "Mail&nbsp;Server".
    for (const char* c = name; *c; ++c) {
        if (*c == ' ')
            call.out.AppendSz("&nbsp;");
        else
            AppendSafe(call.out, std::string_view(c, 1));
    }
    return 1;
}

// The running program file's name without its folder.
int WriteProductUid(TokenCall& call)
{
    AppendSafe(call.out, program_invocation_short_name);
    return 1;
}

int WritePasswordError(TokenCall& call)
{
    const int32_t result = call.page.passwordChangeResult;
    // The results 1 and 2 pick the first and second option; any other value has no message and
    // writes nothing.
    if (result != 1 && result != 2)
        return 1;
    // Both options must be there, or neither message is shown.
    if (const std::unique_ptr<CSZList> options = TokenOptions(call, 2, false))
        call.out.AppendSz(OptionAt(*options, result - 1));
    return 1;
}

// TWK_VERIFYIMAGE: the form's hidden session field and the picture of a
// new code, which only the session keeps; a visitor without a session is
// given one of the sessions made for visitors.
int WriteVerifyImage(TokenCall& call)
{
    PageTokenContext& context = call.context;
    CHTTPInterface* server = call.page.Server();
    if (!context.session && server && context.request) {
        CWebSession* made = nullptr;
        // The new session is put into the context, so tokens later in the same page, such as
        // TWK_SECUREID, see it too. Tokens before this one were written without it.
        if (server->CreateAnonymousSession(context.request->clientAddress.data, &made) == 0)
            context.session = made;
    }
    if (!context.session)
        return 1;
    CBinStr code;
    // A code shorter than asked for is not used: the function stops before the session or the page
    // is touched.
    if (SetRandom(code, CWebHandler::kVerificationCodeLength, 3, CWebHandler::kVerificationExcluded) !=
        CWebHandler::kVerificationCodeLength)
        return 1;
    // The code goes into the session and not into the page. It is stored before the picture's
    // address is written, so it is there when the browser asks for the picture.
    context.session->SetValue("vrfycode", code.data);
    CStr& out = call.out;
    // A visitor's session, which holds nothing but the code, is named by
    // the form's field and in the picture's address (a picture cannot
    // post); a user's goes by its cookie alone.
    const bool visitor = !context.session->HasUser();
    if (visitor) {
        out.AppendSz("<input type=\"hidden\" name=\"secureid\" value=\"");
        AppendSafe(out, SessionId(call));
        out.AppendSz("\"/>");
    }
    out.AppendSz("<img width=\"");
    AppendNumber(out, CWebHandler::kVerificationWidth);
    out.AppendSz("\" height=\"");
    AppendNumber(out, CWebHandler::kVerificationHeight);
    out.AppendSz("\" alt=\"Verification code\" src=\"");
    const std::string_view prefix = UrlPrefix(call);
    // Without a prefix only the query is written, and a browser resolves that against the page's
    // own address.
    if (!prefix.empty()) {
        AppendSafe(out, prefix);
        AppendSafe(out, UrlPath(call));
    }
    // The picture's address differs every time, so that no cache answers it.
    std::random_device random;
    // Large enough: 8 hex digits from a 32-bit random number and at most 16 from the time, plus
    // the NUL.
    char unique[40];
    std::snprintf(unique, sizeof unique, "%x%llx", random(), static_cast<unsigned long long>(std::time(nullptr)));
    out.AppendSz("?");
    if (visitor) {
        out.AppendSz("secureid=");
        AppendSafe(out, SessionId(call));
        out.AppendSz("&amp;");
    }
    out.AppendSz("type=direct&amp;rand=");
    out.AppendSz(unique);
    out.AppendSz("&amp;vrfyimg=");
    out.AppendSz(unique);
    out.AppendSz(".png\"/>");
    return 1;
}

// The page a tab's page option names, or null (Algorithms of the tabs):
// "/" is this page; else this page when enabled and named so, the parent
// when named so, the parent's child, or without a parent this page's child.
CWebHandler* TabTarget(CWebHandler& page, const char* option)
{
    // This function does not test whether a child it finds is enabled or open to the user, so
    // callers that need it do so themselves. Names are compared with case here.
    if (std::strcmp(option, "/") == 0)
        return &page;
    if (page.enabled && std::strcmp(page.GetName(), option) == 0)
        return &page;
    CWebHandler* parent = page.Parent();
    if (!parent)
        return page.FindChild(option);
    // A disabled parent hides its other children as well: a tab can then lead only to this page
    // itself.
    if (!parent->enabled)
        return nullptr;
    if (std::strcmp(parent->GetName(), option) == 0)
        return parent;
    return parent->FindChild(option);
}

// A tab's address after its leading part: the option without leading '/'
// and '\' and then '/' for a target below the root; nothing for the root
// itself, which answers at "/" whatever its name.
void AppendTabAddress(CStr& out, const char* option, const CWebHandler& target)
{
    // For a target below the root "/mail" gives "mail/". The caller has already written the
    // leading '/', which is why it is removed here and why the root needs nothing more.
    while (*option == '/' || *option == '\\')
        ++option;
    if (target.Parent()) {
        AppendSafe(out, option);
        out.AppendSz("/");
    }
}

int WriteMenuTab(TokenCall& call)
{
    // "TWK_MENU_TABLI" in either case asks for the list form, which takes page, image and label.
    // The other form has the page first, two class names at 1 and 4, the image at 3 and the label
    // at 5.
    const bool listForm = call.rest.size() >= 2 && strncasecmp(call.rest.data(), "LI", 2) == 0;
    const std::unique_ptr<CSZList> options = TokenOptions(call, listForm ? 3 : 5, true);
    if (!options)
        return 1;
    const char* pageName = OptionAt(*options, 0);
    CWebHandler* target = TabTarget(call.page, pageName);
    // A page the user may not open gets no tab at all.
    if (!target || !target->IsUserAllowed(TokenUser(call)))
        return 1;
    // The tab is marked as the current one only inside the area and when this page carries the
    // option's name, compared without case.
    const bool selected = call.context.inArea && strcasecmp(call.page.GetName(), pageName) == 0;
    const char* image = OptionAt(*options, listForm ? 1 : 3);
    const char* label = OptionAt(*options, listForm ? 2 : 5);
    CStr& out = call.out;
    // Leaves the anchor open; imageLink and textLink put their content in and close it.
    const auto link = [&] {
        out.AppendSz("<a title=\"");
        AppendSafe(out, label);
        out.AppendSz("\" href=\"");
        AppendSafe(out, UrlPrefix(call));
        out.AppendSz("/");
        AppendTabAddress(call.out, pageName, *target);
        out.AppendSz("\">");
    };
    const auto imageLink = [&] {
        link();
        out.AppendSz("<img src=\"");
        AppendSafe(out, UrlPrefix(call));
        out.AppendSz("/img/");
        AppendSafe(out, image);
        out.AppendSz("\" alt=\"");
        AppendSafe(out, label);
        out.AppendSz("\" />\r\n</a>");
    };
    const auto textLink = [&] {
        link();
        AppendSafe(out, label);
        out.AppendSz("</a>");
    };
    if (listForm) {
        out.AppendSz(selected ? "<li class=\"select\">" : "<li >");
        imageLink();
        out.AppendSz("<label>");
        textLink();
        out.AppendSz("</label></li>\r\n");
        return 1;
    }
    out.AppendSz("<div class=\"");
    AppendSafe(out, OptionAt(*options, 1));
    // Joined to the class name without a blank: "tab" becomes "tabselect", so the style sheet
    // needs a class of that name.
    if (selected)
        out.AppendSz("select");
    out.AppendSz("\">\r\n<div class=\"");
    AppendSafe(out, label);
    out.AppendSz("\">\r\n");
    imageLink();
    out.AppendSz("</div>\r\n<div class=\"");
    AppendSafe(out, OptionAt(*options, 4));
    out.AppendSz("\">\r\n");
    textLink();
    out.AppendSz("</div>\r\n</div>\r\n");
    return 1;
}

int WriteAreaTab(TokenCall& call)
{
    const std::unique_ptr<CSZList> options = TokenOptions(call, 5, false);
    if (!options)
        return 1;
    // The options are the markup before the cells, the label, the page, the image and the markup
    // after the cells.
    const char* pageName = OptionAt(*options, 2);
    CWebHandler* target = TabTarget(call.page, pageName);
    // Tests only that the target is enabled, whereas TWK_MENU_TAB asks whether the user is
    // allowed.
    if (!target || !target->enabled)
        return 1;
    // Holds the whole attribute and not just the class name, since it is written into the anchor
    // and each of the cells.
    const char* tabClass = call.context.inArea && strcasecmp(call.page.GetName(), pageName) == 0
                               ? "class=headertabselect"
                               : "class=headertab";
    const char* label = OptionAt(*options, 1);
    CStr& out = call.out;
    // Begins with '>' because the caller has just written an open "<td" and its class; this closes
    // that tag before the anchor starts.
    const auto link = [&] {
        out.AppendSz("><a ");
        out.AppendSz(tabClass);
        out.AppendSz(" title=\"");
        AppendSafe(out, label);
        out.AppendSz("\" href=\"/");
        AppendTabAddress(call.out, pageName, *target);
        out.AppendSz("\">");
    };
    // The first and last options wrap the cells and are written as the markup they are.
    out.AppendSz(OptionAt(*options, 0));
    out.AppendSz("<td ");
    out.AppendSz(tabClass);
    link();
    out.AppendSz("<img alt=\"");
    AppendSafe(out, label);
    out.AppendSz("\" border=0 src=\"img/");
    AppendSafe(out, OptionAt(*options, 3));
    out.AppendSz("\"></a></td><td width=\"4\" ");
    out.AppendSz(tabClass);
    out.AppendSz("><img alt=\"\" src=\"img/spcr.gif\" ></td><td ");
    out.AppendSz(tabClass);
    link();
    AppendSafe(out, label);
    out.AppendSz("</a></td><td width=\"4\" ");
    out.AppendSz(tabClass);
    out.AppendSz("></td>");
    out.AppendSz(OptionAt(*options, 4));
    return 1;
}

int WriteXmlHeader(TokenCall& call)
{
    call.out.AppendSz("<?xml version=\"1.0\" encoding=\"");
    AppendSafe(call.out, call.page.CharsetName());
    call.out.AppendSz("\" ?>");
    return 1;
}

// An XML declaration written in a template passes through.
int WriteXmlDeclaration(TokenCall& call)
{
    // The token's text comes without its "<?" and "?>", so both are put back around it unchanged.
    call.out.AppendSz("<?");
    AppendText(call.out, call.token);
    call.out.AppendSz("?>");
    return 1;
}

struct SharedToken {
    std::string_view name;
    // When set, the name is matched without regard to case.
    bool anyCase;
    // Returns 0 to leave the token to the caller's other handlers, any other value when it is
    // dealt with, even if nothing was written.
    int (*write)(TokenCall&);
};

// The shared tokens in the order they are matched: a name that begins
// another stands after it.
constexpr SharedToken kSharedTokens[] = {
    {"TWK_COMPONENTS_START", false, WriteComponentsStart},
    {"TWK_COMPONENTS_END", false, WriteComponentsEnd},
    {"TWK_REQUESTVAR_", false, WriteRequestVar},
    {"TWK_HTTPHDR_", false, WriteHeaderVar},
    {"TWK_POSTVAR_", false, WritePostVar},
    {"TWK_ANYVAR_", false, WriteAnyVar},
    {"TWK_COMP_", false, WriteComponent},
    {"TWK_SERVERTIME", false, WriteServerTime},
    {"TWK_BROWSEROFFSET", false, WriteBrowserOffset},
    {"TWK_AUTOREFRESH", false, WriteAutoRefresh},
    {"TWK_LOGOUT_URL", false, WriteLogoutUrl},
    {"TWK_SECUREID", false, WriteSecureId},
    {"TWK_CHARSET", false, WriteCharset},
    {"TWK_STYLE", false, WriteStyle},
    {"TWK_USER_NAME", false, WriteUserName},
    {"TWK_DISPLAY_NAME", false, WriteDisplayName},
    {"TWK_USER_LOGIN", false, WriteUserLogin},
    {"TWK_USER_DATE_PICKER", false, WriteUserDatePicker},
    {"TWK_USER_FIELD", false, WriteUserField},
    {"TWK_USER_TOGGLE", false, WriteUserToggle},
    {"TWK_USER_SELECT", false, WriteUserSelect},
    {"TWK_USER_LIST", false, WriteUserList},
    {"TWK_USER_EMAIL", false, WriteUserEmail},
    {"TWK_USER_PASSWORDHIDDEN", false, WritePasswordHidden},
    {"TWK_USER_PASSWORDSHOW", false, WritePasswordShow},
    {"TWK_USER_PASSWORD", false, WritePasswordShow},
    {"TWK_URL_PORT", false, WriteUrlPort},
    {"TWK_URL_SERVER", false, WriteUrlServer},
    {"TWK_URL", false, WriteUrl},
    {"TWK_WEBUI_PROTOCOL", false, WriteProtocol},
    {"TWK_WEBUI_HOST", false, WriteWebHost},
    {"TWK_WEBUI_PORT", false, WriteWebPort},
    {"TWK_PREFIX", false, WritePrefix},
    {"TWK_THIS_URL", false, WriteThisUrl},
    {"TWK_ADMIN_EMAIL", false, WriteAdminEmail},
    {"TWK_ADMIN_NAME", false, WriteAdminName},
    {"TWK_DATEEPOCH", false, WriteDateEpoch},
    {"TWK_DATE", false, WriteDate},
    {"TWK_PRODUCTVERSION", false, WriteProductVersion},
    {"TWK_PRODUCTBUILD", false, WriteProductBuild},
    {"TWK_PRODUCTNAME", false, WriteProductName},
    {"TWK_PRODUCTUID", false, WriteProductUid},
    {"TWK_PASSWORDERROR", false, WritePasswordError},
    {"TWK_VERIFYIMAGE", false, WriteVerifyImage},
    {"TWK_MENU_TAB", true, WriteMenuTab},
    {"TWK_AREA_TAB", true, WriteAreaTab},
    {"TWK_OUTPUT_ENCODING", true, WriteCharset},
    {"TWK_XMLVERSION_HEADER", true, WriteXmlHeader},
    {"xml ", true, WriteXmlDeclaration},
    {kFormTokenTag, false, WriteFormToken},
};

}  // namespace

CPageTokens::CPageTokens(CWebHandler& owner) : page(owner) {}

int CPageTokens::Expand(PageTokenContext& context, const char* token, CTemplate* tmpl, int32_t tokenIndex, CStr& out)
{
    if (!token)
        return 0;
    const std::string_view text(token);
    // The first name that begins the token decides, and its result is returned even when it is 0;
    // later entries are not tried. With "TWK_URL" ahead of "TWK_URL_PORT", the second would not be
    // reached.
    for (const SharedToken& shared : kSharedTokens) {
        const bool matches = shared.anyCase ? AsciiStartsWithNoCase(text, shared.name) : text.starts_with(shared.name);
        if (!matches)
            continue;
        TokenCall call{page, context, text, text.substr(shared.name.size()), tmpl, tokenIndex, out};
        return shared.write(call);
    }
    return 0;
}

bool CPageTokens::AppendAreaPath(CWebHandler& page, const char* name, CStr& out)
{
    const CWebHandler* target = TabTarget(page, name);
    // out is untouched when the page is not found, so a caller can write something else. The path
    // has no server prefix in it.
    if (!target)
        return false;
    out.AppendSz("/");
    AppendTabAddress(out, name, *target);
    return true;
}

void CPageTokens::ExpandConditional(std::string_view text, const char* value, CStr& out)
{
    // The last '?' and the last ':' are taken, so the compared text may contain either: in
    // "t=10:30?a:b" the comparison is with "10:30".
    const size_t question = text.rfind('?');
    const size_t colon = text.rfind(':');
    // Without both characters this is a plain variable: the value is escaped and written, and null
    // writes nothing.
    if (text.empty() || question == std::string_view::npos || colon == std::string_view::npos) {
        AppendSafe(out, value);
        return;
    }
    const std::string_view first = colon > question ? text.substr(question + 1, colon - question - 1) : std::string_view();
    const std::string_view second = text.substr(colon + 1);
    const std::string_view given = value ? std::string_view(value) : std::string_view();
    // Compares only the beginning: for "id=5?a:b" the value "57" writes "a" and "6" writes "b".
    // With nothing between '=' and '?' each value that is present matches, so "id=?a:b" tests
    // whether there is one. Null does not match.
    const auto begins = [&](size_t from) {
        const std::string_view prefix = from < question ? text.substr(from, question - from) : std::string_view();
        return value && given.starts_with(prefix);
    };
    // "!=" has to be looked for first, as it contains the '=' of the other test. Both alternatives
    // are template text and go out unescaped; without either sign nothing is written.
    if (const size_t differs = text.find("!="); differs != std::string_view::npos)
        AppendText(out, begins(differs + 2) ? second : first);
    else if (const size_t equals = text.find('='); equals != std::string_view::npos)
        AppendText(out, begins(equals + 1) ? first : second);
}
