// The quarantine page of the web interface.
#include "spam/pages/spam_settings_page.h"

#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/mb_helpers.h"
#include "foundation/text/string_replace.h"
#include "message/email_address.h"
#include "message/local_domains.h"
#include "message/mail_address.h"
#include "message/store_email.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "spam/spam_blocker.h"
#include "spam/spam_result.h"
#include "storage/email_header_query.h"
#include "storage/email_header_result.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "webbase/count_text.h"
#include "webbase/email_body_html.h"
#include "webbase/shown_date.h"
#include "webbase/form_token.h"
#include "webbase/http_interface.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

// The retention ages are shown in whole days.
constexpr int64_t kRetentionDaySeconds = 86400;

// The leading words of the action fields and the actions they ask for.
struct SpamActionWord {
    const char* word;
    int32_t action;
};
// The first entry that matches wins, so "DELETEALL" must stay ahead of "DELE", which is a prefix
// of it; the other way round, a request to delete everything would be read as a plain delete.
constexpr SpamActionWord kSpamActionWords[] = {
    {"DELETEALL", CWebSpamSettingsPage::kActionDeleteAll},
    {"DELE", CWebSpamSettingsPage::kActionDelete},
    {"SEND", CWebSpamSettingsPage::kActionSend},
    {"REFRESH", CWebSpamSettingsPage::kActionRefresh},
};

bool StartsNoCase(const std::string& text, const char* prefix)
{
    // Only the prefix's length is compared, so "Delete selected" matches "DELE", while a text
    // shorter than the prefix fails at its terminator.
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The id a selection field names: the text after prefix and an optional
// "=", cut at its last "=", URL-decoded.
std::string SelectedId(const char* field, size_t prefixLength)
{
    std::string id = field + prefixLength;
    if (!id.empty() && id[0] == '=')
        id.erase(0, 1);
    // The cut comes before the decoding, so an encoded "=" inside the id survives. With a prefix
    // length of 5, "check=12=on" gives "=12=on", then "12=on", then "12".
    if (const size_t equals = id.rfind('='); equals != std::string::npos)
        id.resize(equals);
    std::vector<char> buffer(id.begin(), id.end());
    buffer.push_back('\0');
    // The decoder works in place on a terminated copy; a negative length is taken as an empty id.
    const int32_t length = URLDecodeNMb(static_cast<int32_t>(id.size()), buffer.data(), 1);
    return std::string(buffer.data(), static_cast<size_t>(std::max<int32_t>(length, 0)));
}

std::string TokenName(const std::string& token)
{
    // Without a "[" find gives npos and substr returns the whole token.
    return token.substr(0, token.find('['));
}

// The text between a token's first "[" and its last "]"; "" without them.
std::string BracketText(const std::string& token)
{
    // Searching from both ends keeps nested brackets: "X[a[b]c]" gives "a[b]c".
    const size_t open = token.find('[');
    const size_t close = token.rfind(']');
    return open == std::string::npos || close == std::string::npos || close <= open
               ? std::string()
               : token.substr(open + 1, close - open - 1);
}

void AppendHtml(CStr& out, std::string_view text)
{
    AppendEscaped(out, text, kEscapeHtmlAttribute);
}

// A time as the list shows it (AppendShownDate).
std::string ListDate(int64_t seconds)
{
    CStr text;
    AppendShownDate(text, seconds);
    return std::string(text.data ? text.data : "", static_cast<size_t>(text.length));
}

}  // namespace

std::string SpamPageField(CHTTPRequest* request, const char* name)
{
    const int length = static_cast<int>(std::strlen(name));
    // A form field that is found hides a query item of the same name; the query is asked only when
    // the form gives null. Callers can't tell a missing field from an empty one.
    const char* value = request->GetFormField(length, name, 1);
    if (!value)
        value = request->GetParam(length, name, 1);
    return value ? value : "";
}

// One class serves as two pages: the main page, which demands a login, and its preview child,
// which inherits the access rule and lists with the alert template. Only the main page gets the
// no-script, e-mail and login templates.
CWebSpamSettingsPage::CWebSpamSettingsPage(CSpamBlocker& spamBlocker, bool previewPage, CHTTPInterface* server)
    : CWebPage(server, previewPage ? kPreviewName : kName, previewPage ? kInherit : kLogin),
      blocker(spamBlocker),
      preview(previewPage),
      listTemplate(previewPage ? kAlertTemplate : kListTemplate, true)
{
    if (!preview) {
        // A visitor who must log in sees the web interface's own login form.
        SetTemplates(kLoginTemplate, "");
        listTemplateNoScript = std::make_unique<CPageTemplate>(kListTemplateNoScript, true);
        emailTemplate = std::make_unique<CPageTemplate>(kEmailTemplate, true);
        // The child is built with previewPage true and so skips this block, which ends the
        // recursion. previewChild owns it; AddChild is handed only the plain pointer.
        previewChild = std::make_unique<CWebSpamSettingsPage>(spamBlocker, true, server);
        AddChild(previewChild.get());
    }
}

CWebSpamSettingsPage::~CWebSpamSettingsPage() = default;

void CWebSpamSettingsPage::UserAddresses(CUserRecord& user, CSZList& addresses)
{
    // The aliases of kind 1 go in first, then kind 0, then the user's own address. Duplicates that
    // differ only in case are dropped. This list decides which quarantined mail the user may see
    // or change.
    for (int kind : {1, 0})
        if (const std::vector<std::string>* list = user.GetAliases(kind))
            for (const std::string& address : *list)
                addresses.AddUnique(address.c_str(), AsciiCompareNoCase);
    if (!user.email.empty())
        addresses.AddUnique(user.email.c_str(), AsciiCompareNoCase);
}

std::string CWebSpamSettingsPage::MakeFilterPattern(CHTTPRequest* request)
{
    const std::string text = request ? SpamPageField(request, "filter") : std::string();
    // "bob" becomes "*bob*", while "bob*" is kept as typed. An empty text stays empty, which
    // RenderSpamList takes as no filter at all.
    if (text.empty() || text.find('*') != std::string::npos)
        return text;
    return "*" + text + "*";
}

bool CWebSpamSettingsPage::AnswersPath(const WebPathParts& remainingParts) const
{
    // Both pages answer their own path; only the main one also takes exactly one further part,
    // kShowPath, under which a single message is shown.
    return remainingParts.empty() ||
           (!preview && remainingParts.size() == 1 && AsciiEqualNoCase(remainingParts[0], kShowPath));
}

// Reads what the request asks for and returns it as an action, with the rows it concerns in names.
// Nothing is changed here; HandleRequest carries the action out, and does nothing for a send or
// delete with empty names.
int32_t CWebSpamSettingsPage::HandleActions(CWebSession* session, CHTTPRequest* request,
                                            const CSZListBase& addresses, CSZList& names, int64_t& date)
{
    names.RemoveAll();
    const std::string dateText = SpamPageField(request, "DATEEPOCH").empty() ? SpamPageField(request, "date")
                                                                         : SpamPageField(request, "DATEEPOCH");
    // A missing or non-numeric date becomes 0.
    date = std::strtoll(dateText.c_str(), nullptr, 10);
    // Decided before the form token is looked at, which is harmless to the quarantine because
    // HandleRequest performs no action for kActionBackground and answers with an empty page.
    if (request->GetParam(4, "ajax", 0))
        return kActionBackground;

    // Anything that changes the quarantine comes only from our own form.
    if (!HasFormToken(session, request)) {
        CStr path;
        request->GetTarget(path);
        const std::string uid = request->GetParamText("uid");
        if (path.data && strcasestr(path.data, kShowPath) && !uid.empty()) {
            // The uid goes on unchecked; RenderQuarantinedEmail ties it to the user's addresses
            // when it looks the message up.
            names.AddCopy(uid.c_str());
            return kActionShow;
        }
        return kActionRefresh;
    }

    int32_t action = kActionRefresh;
    if (request->GetFormField(9, "DELETEALL", 0)) {
        action = kActionDeleteAll;
    } else {
        std::string word;
        // The first of the three fields with a value wins and the later ones are not read.
        for (const char* field : {"SUBMIT", "submitparam", "ajaxparam"})
            if (word.empty())
                word = SpamPageField(request, field);
        // A word that matches no entry leaves the action at refresh, and "sendselected" and
        // "deleteselected" are then not considered.
        if (!word.empty()) {
            for (const SpamActionWord& entry : kSpamActionWords)
                if (StartsNoCase(word, entry.word)) {
                    action = entry.action;
                    break;
                }
        } else if (!SpamPageField(request, "sendselected").empty()) {
            action = kActionSend;
        } else if (!SpamPageField(request, "deleteselected").empty()) {
            action = kActionDelete;
        }
        CSZList ids;
        for (int i = 0; i < request->GetFormFieldCount(); ++i) {
            const char* field = request->GetFormFieldAt(i);
            // A button belonging to one row overrides the action found above and ends the scan.
            if (strncasecmp(field, "chksend", 7) == 0 || strncasecmp(field, "chkdelete", 9) == 0) {
                const bool send = strncasecmp(field, "chksend", 7) == 0;
                std::string id = SelectedId(field, send ? 7 : 9);
                // Image buttons submit their click position as name.x and name.y. "chksend42.x=7"
                // gives "42.x" from SelectedId and "42" after this cut.
                if (const size_t dot = id.rfind('.'); dot != std::string::npos)
                    id.resize(dot);
                ids.AddCopy(id.c_str());
                action = send ? kActionSend : kActionDelete;
                break;
            }
            if (strncasecmp(field, "check", 5) == 0)
                ids.AddCopy(SelectedId(field, 5).c_str());
        }
        // Only rows of mail to the user's own addresses become names.
        if (ids.count > 0 && blocker.GetQuarantine().GetJunkStore() &&
            blocker.GetQuarantine().GetJunkStore()->FilterByRecipients(ids, addresses) == kEmailStoreOk)
            names.AppendCopies(&ids);
    }
    return action;
}

// Adds the envelope sender and the From address of the named messages to the user's sender list 1
// and returns how many were new. Without a store, names or a successful query it returns 0 and
// leaves the list alone.
int32_t CWebSpamSettingsPage::WhitelistSenders(CSpamBlocker& blocker, CUserRecord& user, const CSZListBase& names)
{
    CEmailStore* store = blocker.GetQuarantine().GetJunkStore();
    std::unique_ptr<CEmailHeaderQuery> cursor;
    if (!store || names.count == 0 || store->QueryHeadersByIds(&names, &cursor) != kEmailStoreOk)
        return 0;
    const std::vector<std::string>* current = user.GetSenderList(1);
    // Works on a copy, because the list is written back as a whole by SetSenderList.
    std::vector<std::string> list = current ? *current : std::vector<std::string>();
    const size_t before = list.size();
    CLocalDomains* domains = blocker.GetLocalDomains();
    // The cursor already stands on its first row after the query, so Next is called only at the
    // end of a pass.
    for (int more = cursor ? kHeaderOk : kHeaderNoRow; more == kHeaderOk; more = cursor->Next())
        for (const char* address : {cursor->GetSender(), cursor->GetFrom()}) {
            const size_t at = AddressAt(address);
            if (!*address || at == std::string::npos || (domains && domains->Contains(address + at + 1)) ||
                std::find(list.begin(), list.end(), address) != list.end())
                continue;
            list.emplace_back(address);
        }
    cursor.reset();
    // Nothing new was found, so the user record is not touched.
    if (list.size() == before)
        return 0;
    user.SetSenderList(1, list);
    return static_cast<int32_t>(list.size() - before);
}

// Answers a request in a fixed order: check the switch and the user, reset the spam counter, carry
// out the action, then render. As the action comes first, the list is queried after a release or
// deletion.
int CWebSpamSettingsPage::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    // Tested per request because the page stays with its host after the setting is switched off.
    if (!blocker.GetSettings().Quarantine().webUI) {
        WriteHTTPHeader(out->text, 404, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
        return 404;
    }
    CUserDatabase* users = blocker.GetUserDatabase();
    // Needs a session that carries a user name; without one, or when no record is found, the
    // answer is 501.
    std::unique_ptr<CUserRecord> user =
        session && request && users && session->user.data && *session->user.data
            ? users->FindRecord(session->user.data, true)
            : nullptr;
    if (!user) {
        WriteHTTPHeader(out->text, 501, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
        return 501;
    }
    // Visiting the page sets the user's spam count back to zero. The record is saved only if the
    // count was above zero, so repeated visits cause no further writes here.
    if (user->spamCount > 0) {
        user->spamCount = 0;
        user->SetModified(true);
        users->SaveUser(user.get(), true, false);
    }
    CSZList addresses;
    UserAddresses(*user, addresses);

    // The preview child has no no-script template and therefore uses listTemplate whether or not
    // the session runs JavaScript.
    CPageTemplate& page = listTemplateNoScript && !session->javascript ? *listTemplateNoScript : listTemplate;
    PageTokenContext context(session, request, user.get());
    CSZList names;
    int64_t date = 0;
    // The preview child never reads actions from its request; it can only list.
    const int32_t action = preview ? kActionRefresh : HandleActions(session, request, addresses, names, date);
    const std::string filter = MakeFilterPattern(request);
    CStr joined;
    names.Join(joined, ",", 0, 0);
    const char* userName = session->user.data;
    CStr body;
    bool rendered = true;
    switch (action) {
    case kActionSend:
        if (names.count > 0) {
            // Either of two fields switches white-listing on, if its value is "on" in any case.
            const bool whitelist = strcasecmp(SpamPageField(request, "whitelist").c_str(), "on") == 0 ||
                                   strcasecmp(SpamPageField(request, "whitelist2").c_str(), "on") == 0;
            // Must come before the release, since WhitelistSenders reads the addresses from the
            // messages' rows in the junk store.
            if (whitelist)
                WhitelistSenders(blocker, *user, names);
            blocker.Log(kLogMessage, kLogDebug, "User %s %s email from their quarantine (%s)", userName,
                                     whitelist ? "whitelisted and sent" : "sent", joined.data);
            blocker.GetQuarantine().QuarantineRelease(names, false);
            blocker.GetQuarantine().QuarantineFlush();
        }
        break;
    case kActionDelete:
        if (names.count > 0) {
            blocker.Log(kLogMessage, kLogDebug, "User %s %s email from their quarantine (%s)", userName,
                                     "deleted", joined.data);
            blocker.GetQuarantine().QuarantineDelete(names, false);
            blocker.GetQuarantine().QuarantineFlush();
        }
        break;
    case kActionDeleteAll:
        // Works without names: the filter, the date from the request and the user's own addresses
        // set the bounds of the deletion. Dropping addresses here would take away the limit to
        // this user's mail.
        blocker.GetQuarantine().QuarantineDeleteForUser(filter.c_str(), kSearchMask, date, &addresses);
        blocker.GetQuarantine().QuarantineFlush();
        blocker.Log(kLogMessage, kLogDebug, "User %s deleted all email in their quarantine", userName);
        break;
    default:
        break;
    }
    // For kActionShow HandleActions has put exactly one uid into names. A background request
    // renders nothing, so rendered stays true and the answer is 200 with an empty body.
    if (action == kActionShow)
        RenderQuarantinedEmail(context, names.GetItem(0), addresses, body);
    else if (action != kActionBackground)
        rendered = RenderSpamList(context, user.get(), page, filter, 0, 0, body) >= 0;
    if (!rendered) {
        WriteHTTPHeader(out->text, 501, nullptr, -2, 0, "text/html", 0, 0, nullptr, 1, 0);
        return 501;
    }
    // The charset is named only when CharsetName is not empty.
    const std::string contentType =
        *CharsetName() ? std::string("text/html; charset=") + CharsetName() : std::string("text/html");
    // The header carries the body's length, so the body must be complete before this call and
    // unchanged until it is appended.
    WriteHTTPHeader(out->text, 200, nullptr, body.length, 0, contentType.c_str(), 0,
                    static_cast<int32_t>(std::strlen(kPagePolicy)), kPagePolicy, 1, 0);
    out->text.AppendRaw(body.length, body.data);
    return 200;
}

void CWebSpamSettingsPage::RenderQuarantinedEmail(PageTokenContext& context, const char* rowId,
                                                  const CSZListBase& addresses, CStr& out)
{
    CEmailStore* store = blocker.GetQuarantine().GetJunkStore();
    CStr recipient;
    // The lookup takes the user's addresses along with the id, and this is what keeps a uid typed
    // into the link from opening other users' mail. It also fills recipient, shown below.
    std::unique_ptr<CStoreEmail> email =
        store && rowId ? store->FindForRecipient(rowId, addresses, recipient) : nullptr;
    if (!email) {
        // The text goes into the body, so HandleRequest still answers 200.
        out.AppendSz(kNotFound);
        return;
    }
    const char* subject = email->subjectField.Get();
    blocker.Log(kLogMessage, kLogDebug, "User '%s' viewed email '%s'", context.session->user.data,
                             subject ? subject : "");
    if (!emailTemplate)
        return;
    // A format given in the request is remembered in the session and used for later messages;
    // without one the remembered format applies.
    std::string format = SpamPageField(context.request, "radFormat");
    if (!format.empty())
        context.session->SetValue("radFormat", format.c_str());
    else if (const char* kept = context.session->GetValue("radFormat"))
        format = kept;
    // Any value other than "html", including none, selects the text form.
    const bool html = strcasecmp(format.c_str(), "html") == 0;
    // The message's own date, else (no Date: header) when it was filed, as
    // the list shows it.
    int64_t date = email->GetDate(false);
    // GetDate gives no positive value without a usable date; the store's row is then asked by the
    // message's name. If that fails too, the date stays as it was and is shown as blank.
    if (date <= 0) {
        std::unique_ptr<CEmailHeaderQuery> cursor;
        if (store->QueryHeaders(&cursor, email->GetName(), nullptr) == kEmailStoreOk && cursor)
            date = cursor->Int64(kHeaderColDate);
    }
    emailTemplate->Render(out, [&](const std::string& token, CStr& text) {
        // Tokens shared by the web pages are tried first; those below are reached only when the
        // common set doesn't know the token.
        if (ExpandCommonToken(context, token.c_str(), nullptr, -1, text))
            return;
        if (token == "TWK_EMAIL_SUBJECT") {
            const char* decoded = email->subjectField.GetText("UTF-8");
            AppendHtml(text, decoded && *decoded ? decoded : "");
            // This text is already escaped and so bypasses AppendHtml, which would escape its "&"
            // again.
            if (!decoded || !*decoded)
                text.AppendSz("&lt;no subject&gt;");
        } else if (token == "TWK_EMAIL_UID") {
            AppendHtml(text, rowId);
        } else if (token == "TWK_EMAIL_SENDER") {
            const CEmailAddress* sender = email->envelope.GetSender();
            const char* address = sender ? sender->GetAddress(true) : nullptr;
            AppendHtml(text, address ? address : "");
        } else if (token == "TWK_EMAIL_RECIPIENT") {
            AppendHtml(text, recipient.data ? recipient.data : "");
        } else if (token == "TWK_EMAIL_DATE") {
            if (date > 0)
                text.AppendSz(ListDate(date).c_str());
        } else if (token == "TWK_EMAIL_UTC") {
            text.AppendSz(std::to_string(date).c_str());
        } else if (token == "TWK_EMAIL_CONTENT") {
            // Made safe with every flag; the page's policy runs nothing either.
            text.AppendSz(EmailBodyHTML(*email, html, 0, 0).c_str());
        }
    });
}

// Joins the server's URL, the page name and, if given, the login value, adding a slash only where
// the URL lacks one. Without a server or URL the link is "". The login value is appended as it is,
// so it must already be fit for a query.
std::string CWebSpamSettingsPage::LinkFor(const std::string& loginValue) const
{
    if (!Server() || !Server()->url.data || !*Server()->url.data)
        return "";
    std::string link = Server()->url.data;
    if (link.back() != '/')
        link += '/';
    link += std::string(kName) + "/";
    if (!loginValue.empty())
        link += std::string("?") + CHTTPInterface::kAutoLoginField + "=" + loginValue;
    return link;
}

std::string CWebSpamSettingsPage::AlertLoginValue(const CUserRecord& user) const
{
    // Without a server the value is empty, and LinkFor then leaves the login field out.
    return Server() ? Server()->MakeLoginValue(user.GetName()) : std::string();
}

int32_t CWebSpamSettingsPage::RenderAlertList(CUserRecord& user, int32_t rowLimit, int64_t period,
                                              const std::string& loginValue, CStr& out)
{
    // Loaded on the first alert and kept for later ones.
    if (!alertTemplate)
        alertTemplate = std::make_unique<CPageTemplate>(kAlertTemplate, true);
    // An alert has neither session nor request, so RenderSpamList uses no sort order, lists live
    // rows only and stores no choice.
    PageTokenContext context(nullptr, nullptr, &user);
    return RenderSpamList(context, &user, *alertTemplate, "", rowLimit, period, out, loginValue);
}

// Reads the user's rows, expands the template around them and returns the row count, or
// kSpamFailed if the template can't be loaded. Both the web page and the alert mail are made here;
// they differ in context, template, rowLimit, period and loginValue.
int32_t CWebSpamSettingsPage::RenderSpamList(PageTokenContext& context, CUserRecord* user, CPageTemplate& page,
                                             const std::string& filter, int32_t rowLimit, int64_t period, CStr& out,
                                             const std::string& loginValue)
{
    CSZList addresses;
    if (user)
        UserAddresses(*user, addresses);
    CEmailStore* store = blocker.GetQuarantine().GetJunkStore();
    std::unique_ptr<CEmailHeaderQuery> cursor;
    // A request may ask for the deleted rows too; the session keeps the choice.
    int32_t state = kHeaderLive;
    if (context.request) {
        if (SpamPageField(context.request, "showdeleted") == "showdeleted")
            state = kHeaderLiveOrDeleted;
        // The choice is written on each request with a session, so a request without the field
        // sets it back to "off".
        if (context.session)
            context.session->SetValue("showdeleted", state == kHeaderLive ? "off" : "showdeleted");
    }
    // A user without addresses gets an empty list; the store is not searched with an empty address
    // list.
    if (store && addresses.count > 0) {
        const std::string order = context.request ? SpamPageField(context.request, "sort") : std::string();
        store->SearchHeaders(state, &cursor, &addresses, 0, kMaxListRows,
                             filter.empty() ? nullptr : filter.c_str(), kSearchMask,
                             order.empty() ? nullptr : order.c_str());
    }
    // The rows are read first, so that every token knows their count.
    std::vector<SpamListRow> rows;
    for (int more = cursor ? kHeaderOk : kHeaderNoRow; more == kHeaderOk; more = cursor->Next())
        if (*cursor->Text(kHeaderColUid))
            rows.push_back(ReadListRow(*cursor, addresses));
    cursor.reset();
    const int32_t count = static_cast<int32_t>(rows.size());
    CStr text;
    const bool loaded = page.Render(text, [&](const std::string& token, CStr& part) {
        if (ExpandCommonToken(context, token.c_str(), nullptr, -1, part))
            return;
        const std::string name = TokenName(token);
        if (name == "TWK_SPAMFILTER") {
            // Shows the pattern with its stars. When "*bob*" is posted back, MakeFilterPattern
            // finds a star and leaves it alone, so stars don't pile up.
            AppendHtml(part, filter);
        } else if (name == "TWK_SPAMLINK") {
            AppendHtml(part, LinkFor(loginValue));
        } else if (name == "TWK_SPAMDATE") {
            part.AppendSz(std::to_string(static_cast<int64_t>(std::time(nullptr))).c_str());
        } else if (name == "TWK_ALERT_TRIGGER") {
            // The caller owns the parsed options, hence the unique_ptr.
            std::unique_ptr<CSZList> options(CTemplate::ParseOptions(token.c_str()));
            if (!options || options->count < 3)
                return;
            std::string chosen;
            // Chooses what the alert names as its cause. With rowLimit 10, up to 8 rows name the
            // period and 9 or more name the count. A period of 7200 fills option 1 with 2 hours;
            // below 3600 option 2 is used as it stands.
            if (rowLimit == -1 || count < rowLimit - 1)
                chosen = period < 3600 ? options->GetItem(2) : CountText(options->GetItem(1), period / 3600);
            else
                chosen = CountText(options->GetItem(0), count);
            part.AppendSz(chosen.c_str());
        } else if (name == "TWK_SPAMCOUNT") {
            std::unique_ptr<CSZList> options(CTemplate::ParseOptions(token.c_str()));
            if (options && options->count > 0)
                part.AppendSz(CountText(options->GetItem(0), count).c_str());
        } else if (strcasecmp(name.c_str(), "TWK_SPAMPURGE") == 0 || strcasecmp(name.c_str(), "TWK_SPAMREAP") == 0) {
            if (store) {
                const int64_t age = strcasecmp(name.c_str(), "TWK_SPAMPURGE") == 0 ? store->GetPurgeAge()
                                                                                  : store->GetReapAge();
                // Negative ages count as 0 and part days are dropped: 604800 seconds give 7,
                // 100000 give 1.
                part.AppendSz(std::to_string(std::max<int64_t>(age, 0) / kRetentionDaySeconds).c_str());
            }
        } else if (name == "TWK_ADVANCED") {
            // The bracketed text appears only for users with "spamadv" set; otherwise the token
            // vanishes.
            if (user && user->GetSettingBool("spamadv"))
                part.AppendSz(BracketText(token).c_str());
        } else if (name == "TWK_SPAMLIST") {
            std::unique_ptr<CSZList> options(CTemplate::ParseOptions(token.c_str()));
            if (!options || options->count == 0)
                return;
            // All options but the last describe one row and are expanded once per row. The last is
            // the text for an empty list.
            for (size_t row = 0; row < rows.size(); ++row)
                ExpandListRow(context, *options, static_cast<int32_t>(row), rows[row], part);
            if (rows.empty())
                part.AppendSz(options->GetItem(options->count - 1));
        }
    });
    // The page was rendered into text, so out is still untouched on this failure.
    if (!loaded)
        return kSpamFailed;
    std::string result(text.data ? text.data : "", static_cast<size_t>(text.length));
    // Replaced after rendering, so the marker also works inside token options and plain template
    // text.
    result = ReplaceAll(result, "<NSPAMCOUNT>", std::to_string(count));
    out.AppendRaw(static_cast<int32_t>(result.size()), result.data());
    return count;
}

SpamListRow CWebSpamSettingsPage::ReadListRow(CEmailHeaderQuery& cursor, const CSZListBase& addresses)
{
    SpamListRow row;
    row.uid = cursor.Text(kHeaderColUid);
    row.subject = cursor.Text(kHeaderColSubject);
    row.country = cursor.Text(kHeaderColCountry);
    row.sender = cursor.GetSender();
    const std::string recipients = cursor.GetRecipients();
    // Takes the first recipient that matches one of the user's addresses. For "ann,bob" and the
    // address "bob", the first pass cuts at 3 and tests "ann", the second starts at 4 and takes
    // "bob". Without a further comma the cut is the text's size, so start passes the end and the
    // loop stops.
    for (size_t start = 0; row.recipient.empty() && start <= recipients.size();) {
        const size_t comma = std::min(recipients.find(',', start), recipients.size());
        const std::string one = recipients.substr(start, comma - start);
        // The user's address is the pattern and the recipient the text, so an address with
        // wildcards can match.
        for (int32_t a = 0; a < addresses.count && row.recipient.empty(); ++a)
            if (WildMatchAllMb(addresses.GetItem(a), one.c_str(), 0))
                row.recipient = one;
        start = comma + 1;
    }
    row.date = cursor.Int64(kHeaderColDateEmail);
    // A message without a date of its own shows the date of its store row.
    if (row.date <= 0)
        row.date = cursor.Int64(kHeaderColDate);
    row.flags = cursor.Int64(kHeaderColFlags);
    row.match = cursor.Text(kHeaderColMatch);
    row.reason = cursor.Text(kHeaderColReason);
    return row;
}

void CWebSpamSettingsPage::ExpandListRow(PageTokenContext& context, const CSZList& options, int32_t row,
                                         const SpamListRow& values, CStr& out)
{
    // Stops one short of the end, since the last option is the text for an empty list.
    for (int32_t i = 0; i + 1 < options.count; ++i) {
        const char* option = options.GetItem(i);
        if (ExpandCommonToken(context, option, nullptr, -1, out))
            continue;
        // Other options are the template's own markup and go out unescaped; values from the
        // message must go through AppendHtml instead.
        if (strncmp(option, "TWK_EMAIL_", 10) != 0) {
            out.AppendSz(option);
            continue;
        }
        const std::string field = option;
        if (field == "TWK_EMAIL_SELECTOR") {
            // The name joins "check" and the uid. A ticked box comes back as a field with that
            // prefix, from which HandleActions takes the id, so both places must change together.
            out.AppendSz("<INPUT TYPE=CHECKBOX NAME='check");
            AppendHtml(out, values.uid);
            out.AppendSz("'>");
        } else if (field == "TWK_EMAIL_BGCOLOR") {
            // Rows count from 0, so the first row gets the tinted colour.
            out.AppendSz(row % 2 == 0 ? "#E0EDFF" : "#FFFFFF");
        } else if (field == "TWK_EMAIL_SUBJECT") {
            if (values.subject.empty())
                out.AppendSz("&lt;no subject&gt;");
            AppendHtml(out, values.subject);
        } else if (field == "TWK_EMAIL_CNT") {
            // A row without a country gets "zz", so the template is never left with an empty code.
            AppendHtml(out, values.country.empty() ? "zz" : values.country);
        } else if (field == "TWK_EMAIL_UID") {
            AppendHtml(out, values.uid);
        } else if (field == "TWK_EMAIL_SENDER") {
            AppendHtml(out, values.sender);
        } else if (field == "TWK_EMAIL_RECIPIENT") {
            AppendHtml(out, values.recipient);
        } else if (field == "TWK_EMAIL_DATE") {
            // An unknown date leaves this blank, while TWK_EMAIL_UTC below still prints the
            // number.
            if (values.date > 0)
                out.AppendSz(ListDate(values.date).c_str());
        } else if (field == "TWK_EMAIL_UTC") {
            out.AppendSz(std::to_string(values.date).c_str());
        } else if (field == "TWK_EMAIL_FLAGS") {
            out.AppendSz(std::to_string(values.flags).c_str());
        } else if (field == "TWK_EMAIL_MATCH") {
            AppendHtml(out, values.match);
        } else if (field == "TWK_EMAIL_REASON") {
            AppendHtml(out, values.reason);
        }
    }
}
