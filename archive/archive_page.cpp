// The web archive's page node.
#include "archive/archive_page.h"

#include "archive/archive_download.h"
#include "archive/archive_query_list.h"
#include "archive/archive_viewer.h"
#include "archive/archiver.h"
#include "archive/archiver_commands.h"
#include "core/logs/log.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/mem_stream.h"
#include "message/email_address.h"
#include "net/archiveproto/archive_proto.h"
#include "net/archiveproto/archive_results.h"
#include "net/deferred_http_answer.h"
#include "net/http_request.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "webbase/web_component_list.h"
#include "net/send_buffer.h"
#include "storage/sql_database.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "webbase/count_text.h"
#include "webbase/form_token.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/markup_escape.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <strings.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr int kRefused = 403;
constexpr int kBadReference = 400;
constexpr int kNotReturned = 404;
constexpr int kGone = 503;

// The page's own header line: it runs its own scripts and shows its own
// images and styles, frames only its own answers (the sandboxed message
// body) and posts only to itself.
constexpr const char* kPagePolicy =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; img-src 'self'; style-src 'self'; "
    "frame-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'self'\r\n";

std::string Field(CHTTPRequest* request, const char* name)
{
    return ArchiveFormValue(request, name).value_or("");
}

// The checked messages: the values (after the "=") of the items whose names
// begin "chk" ("chk<ref>=<ref>"), form fields and query items.
std::vector<std::string> CheckedRefs(CHTTPRequest* request)
{
    std::vector<std::string> refs;
    const auto take = [&refs](const char* item) {
        if (!item || strncasecmp(item, "chk", 3) != 0)
            return;
        const char* equals = std::strchr(item, '=');
        std::string value(equals ? equals + 1 : "");
        value.resize(static_cast<size_t>(URLDecode(value.data(), 1)));
        refs.push_back(std::move(value));
    };
    for (int i = 0; i < request->GetFormFieldCount(); ++i)
        take(request->GetFormFieldAt(i));
    for (int i = 0; i < request->GetQueryParamCount(); ++i)
        take(request->GetQueryParamText(i));
    return refs;
}

// "1 message", "2 messages".
std::string Messages(size_t count)
{
    return CountText("%ld message|%ld messages", static_cast<int64_t>(count));
}

// What a resend or forward of asked messages did: sent went out to the
// relay, queued of them wait in the Retry store for a mail server, the rest
// failed (the log says why).
std::string SendStatus(bool forward, size_t asked, size_t sent, size_t queued)
{
    const char* verb = forward ? "Forwarded " : "Resent ";
    std::string status;
    if (sent > queued)
        status = verb + std::to_string(sent - queued) + " of " + Messages(asked);
    if (queued > 0)
        status += (status.empty() ? "Queued " : "; queued ") + std::to_string(queued) + " of " + Messages(asked) +
                  ": no mail server (relay) is set, so " + (queued == 1 ? "it waits" : "they wait") +
                  " in the Retry store until one is";
    if (sent < asked)
        status += (status.empty() ? "" : "; ") + Messages(asked - sent) + " could not be " +
                  (forward ? "forwarded" : "resent") + " (the log says why)";
    return status;
}

// Writes a whole answer of a short text; with request and buffer the
// connection stays open as the request asks (SetResponseConnection), else
// it closes. extra: header lines (each ending in CR LF) or null.
void WriteText(CStr& out, int status, const char* contentType, const std::string& body,
               CHTTPRequest* request = nullptr, CSendBuffer* buffer = nullptr, const char* extra = nullptr)
{
    CHTTPResponseHeader header;
    header.minorVersion = 1;
    header.status = status;
    header.contentLength = static_cast<int64_t>(body.size());
    header.contentType.AppendSz(contentType);
    if (extra)
        header.extraHeaders.AppendSz(extra);
    if (request && buffer)
        SetResponseConnection(request, true, header, buffer);
    else
        header.connection.AppendSz("close");
    header.Write(out);
    out.Append(static_cast<int32_t>(body.size()), body.data());
}

// Whether the request asks nothing of the page: no action, no search, no
// reference, no component addressed or marked dirty (as query items or
// form fields). Such a request is answered from the components' cache.
bool AsksNothing(CHTTPRequest* request)
{
    for (const char* name : {"act", "prm", "acomp", "query", "dirty", "ref"})
        if (ArchiveFormValue(request, name))
            return false;
    return true;
}

// Whether a component's rendered output can be shown as it is.
bool IsCached(const CWebComponent& component)
{
    return component.useCache && !component.dirty && component.cachedOutput.length > 0;
}

// A valid address with nothing in it that would split or bend the
// envelope recipient it becomes (blanks, control bytes, commas, brackets).
bool IsForwardAddress(const std::string& address)
{
    for (unsigned char c : address)
        if (c <= ' ' || c == 0x7F || std::strchr(",;<>\"()", c))
            return false;
    return IsValidAddressText(address, false);
}

// Whether the request's path ends in "download/": the page's direct
// answers, below it wherever the tree put it ("/download/" at the root,
// "/archive/download/" below another page).
bool AsksDownload(CHTTPRequest* request)
{
    request->ParseURL();
    std::string_view path(request->url.data ? request->url.data : "", static_cast<size_t>(request->url.length));
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    const size_t cut = path.rfind('/');
    return AsciiEqualNoCase(cut == std::string_view::npos ? path : path.substr(cut + 1), "download");
}

int Refuse(CSendBuffer* out, int status, const std::string& reason)
{
    WriteText(out->text, status, "text/plain; charset=UTF-8", reason + "\n");
    out->closeAfterSend = 1;
    return status;
}

}  // namespace

// What the archive's two components of one web session share: the user
// they serve, the references the session's queries returned, what the last
// resend or forward did. Each component holds it; an answer that waits on
// the store holds it weakly and finds it gone once the session ended (its
// components end with it, both at once).
struct CArchiveSession {
    std::string user;
    CArchiveQueryList* list = nullptr;  // the session's components; not owned
    CArchiveViewer* viewer = nullptr;
    std::unordered_set<std::string> returned;  // references the session's queries returned
    std::string status;                        // what the last resend or forward did
    std::string formField;                     // the hidden field of the web session's form token
    // The web session the components belong to; not owned: they end with
    // it, and so does every hold on this state but an answer's weak one.
    CWebSession* webSession = nullptr;
    bool administrator = false;                // as the user record said at rightChecked
    time_t rightChecked = 0;                   // when the user's right to the archive was last read; 0: never
    // The user record read at rightChecked, which the page's shared tokens
    // write about; null when none is kept.
    std::unique_ptr<CUserRecord> record;
    int64_t usersChanged = 0;                  // the user database's changes when record was read
};

struct CArchivePage::Core {
    CArchiver& archiver;
    CWebPage* page;
    std::string folder;
    CPageTemplate pageTemplate;

    CPageTemplate refusedTemplate;
    CPageTemplate noMessageTemplate;

    Core(CArchiver& owner, CWebPage* node, std::string templateFolder)
        : archiver(owner), page(node), folder(std::move(templateFolder)), pageTemplate(folder + "webarchive.tmpl"),
          refusedTemplate(folder + "webarchiverefused.tmpl"), noMessageTemplate(folder + "webarchivenomessage.tmpl")
    {
    }

    // Writes status with the page of shown, drawn for context, to response
    // (request and out as WriteText takes them: null once the request is
    // gone); false, writing nothing, when its template cannot be read.
    bool WritePage(CPageTemplate& shown, int status, PageTokenContext& context, CStr& response,
                   CHTTPRequest* request, CSendBuffer* out)
    {
        CStr body;
        if (!shown.Render(body, SharedTokens(context)))
            return false;
        WriteText(response, status, "text/html; charset=UTF-8",
                  std::string(body.data ? body.data : "", static_cast<size_t>(body.length)), request, out,
                  kPagePolicy);
        return true;
    }
    // Answers status with the page of shown, drawn for the session's user:
    // the page says why and leads on (the other areas, the logout); the
    // bare reason when its template cannot be read.
    int RefuseWithPage(CPageTemplate& shown, int status, const std::string& reason, CWebSession& webSession,
                              CHTTPRequest* request, CSendBuffer* out)
    {
        PageTokenContext context(&webSession, request);
        if (!WritePage(shown, status, context, out->text, request, out))
            return Refuse(out, status, reason);
        return status;
    }
    // Answers a logged-in user who may not use the archive: 403.
    int RefuseUser(CWebSession& webSession, CHTTPRequest* request, CSendBuffer* out)
    {
        return RefuseWithPage(refusedTemplate, kRefused, "The archive is not open to this user", webSession, request,
                              out);
    }
    // Answers a reference the session's searches did not return (another
    // user's message, an old link): 404.
    int RefuseMessage(CWebSession& webSession, CHTTPRequest* request, CSendBuffer* out)
    {
        return RefuseWithPage(noMessageTemplate, kNotReturned, "No such message", webSession, request, out);
    }
    // Writes to response, once the request is gone, the answer to a message
    // or part the store could not give the session's user: the page of
    // RefuseMessage, so that a download tells another user's message from
    // none no more than the view does.
    void WriteNoMessage(CArchiveSession& session, CStr& response)
    {
        PageTokenContext context(session.webSession, nullptr);
        if (!WritePage(noMessageTemplate, kNotReturned, context, response, nullptr, nullptr))
            WriteText(response, kNotReturned, "text/plain; charset=UTF-8", "No such message\n");
    }

    // The state the session's archive components share: the one its first
    // component holds, else a new one for the session's user.
    static std::shared_ptr<CArchiveSession> SharedOf(CWebSession* session)
    {
        if (CWebComponentList* components = CWebComponentList::Of(session, false)) {
            if (auto* list = dynamic_cast<CArchiveQueryList*>(components->Find(CArchiveQueryList::kName)))
                return list->shared;
            if (auto* viewer = dynamic_cast<CArchiveViewer*>(components->Find(CArchiveViewer::kName)))
                return viewer->shared;
        }
        auto made = std::make_shared<CArchiveSession>();
        made->user.assign(session->user.data ? session->user.data : "");
        made->webSession = session;
        return made;
    }

    // The archive state the session's components hold; null before they
    // were made.
    static std::shared_ptr<CArchiveSession> KeptOf(CWebSession* session)
    {
        CWebComponentList* components = CWebComponentList::Of(session, false);
        auto* list = components ? dynamic_cast<CArchiveQueryList*>(components->Find(CArchiveQueryList::kName)) : nullptr;
        return list ? list->shared : nullptr;
    }

    bool IsAdministrator(const CUserRecord& user) const
    {
        CSZList* admins = archiver.GetAdminAddresses();
        for (int32_t i = 0; admins && !user.email.empty() && i < admins->count; ++i)
            if (admins->items[i] && strcasecmp(admins->items[i], user.email.c_str()) == 0)
                return true;
        return false;
    }

    // The record of the session's user when the user may use the archive
    // (an administrator, or "archivereview" on), else null.
    std::unique_ptr<CUserRecord> EntitledUser(CWebSession& webSession, bool& administrator)
    {
        CUserDatabase* users = archiver.Commands().Resender().Users();
        std::unique_ptr<CUserRecord> user = users ? users->FindRecord(webSession.user.data, true) : nullptr;
        return user && Entitled(*user, administrator) ? std::move(user) : nullptr;
    }

    // The rows the user database's connection has changed so far: a write
    // through it (a setting saved by a page, an administrator's command)
    // makes the record a session keeps out of date.
    int64_t UsersChanged() const
    {
        CUserDatabase* users = archiver.Commands().Resender().Users();
        return users && users->Database() ? users->Database()->TotalChanges() : 0;
    }

    // Whether user may use the archive: an administrator (administrator
    // set), or a user whose "archivereview" is on.
    bool Entitled(const CUserRecord& user, bool& administrator) const
    {
        administrator = IsAdministrator(user);
        return administrator || user.GetSettingBool("archivereview");
    }

    // Answers a request that asks nothing from the components' cached
    // output, on the server's thread and keeping the connection: the
    // status written, or 0 when the page must be drawn afresh (nothing
    // cached, something dirty, the viewed message not fetched, the user's
    // administrator standing changed). The user record, and with it the
    // right to the archive, is read again once archiver.webUIRightCheck
    // seconds have passed since it was, or the user database changed
    // through this process; the page's shared tokens write about the
    // record read then.
    int AnswerFromCache(CArchiveSession& session, CWebSession& webSession, CHTTPRequest* request, time_t now,
                        CSendBuffer* out)
    {
        if (!session.list || !session.viewer || session.rightChecked == 0 || session.user != webSession.user.data)
            return 0;
        const CArchiveViewer& viewer = *session.viewer;
        if (!IsCached(*session.list) || viewer.dirty || viewer.NeedsFetch() || (viewer.mode != 0 && !IsCached(viewer)))
            return 0;
        if (!session.record || session.usersChanged != UsersChanged() || now < session.rightChecked ||
            now - session.rightChecked >= archiver.webUIRightCheck) {
            session.record.reset();
            bool administrator = false;
            std::unique_ptr<CUserRecord> user = EntitledUser(webSession, administrator);
            if (!user) {
                session.rightChecked = 0;
                return RefuseUser(webSession, request, out);
            }
            if (administrator != session.administrator) {
                session.rightChecked = 0;
                return 0;
            }
            session.rightChecked = now;
            session.record = std::move(user);
            session.usersChanged = UsersChanged();
        }
        CStr body;
        PageTokenContext context(&webSession, request, session.record.get());
        if (!DrawPage(session, context, body))
            return 0;
        WriteText(out->text, 200, "text/html; charset=UTF-8", std::string(body.data ? body.data : "", body.length),
                  request, out, kPagePolicy);
        return 200;
    }

    // Keeps the answer's references as returned to the session; the total.
    void TakeAnswer(CArchiveSession& session, const std::string& answer, ArchiveResults& results, bool& parsed)
    {
        std::string error;
        parsed = ParseArchiveResults(answer, results, &error);
        if (!parsed) {
            archiver.Log(kLogWarning, kLogGeneral, "Errorparsing XML response from Otsrel Archvie Store '%s'",
                         error.c_str());
            std::string base = archiver.workingFolder.data ? archiver.workingFolder.data : "./";
            if (!base.empty() && base.back() != '/')
                base += '/';
            std::error_code ignored;
            std::filesystem::create_directories(base + "temp/webui", ignored);
            std::ofstream(base + "temp/webui/invalid.xml", std::ios::binary) << answer;
            return;
        }
        session.list->total = results.total;
        if (session.returned.size() + results.rows.size() > kMaxReturned)
            session.returned.clear();
        for (const ArchiveResultRow& row : results.rows)
            if (const std::string* ref = row.Find("ref"))
                session.returned.insert(*ref);
    }

    // The tokens every page shares, for the tokens a template of the page
    // does not know itself.
    CPageTemplate::Expand SharedTokens(PageTokenContext& context)
    {
        return [this, &context](const std::string& token, CStr& text) {
            page->ExpandCommonToken(context, token.c_str(), nullptr, -1, text);
        };
    }

    // Renders the session's components anew into their caches, the list
    // with the rows of results; false when a template cannot be read. The
    // tokens neither component knows are the shared ones, for context.
    bool RenderComponents(CArchiveSession& session, const ArchiveResults* results, PageTokenContext& context)
    {
        CArchiveQueryList& list = *session.list;
        CArchiveViewer& viewer = *session.viewer;
        list.cachedOutput.Set(0, "");
        viewer.cachedOutput.Set(0, "");
        const CPageTemplate::Expand shared = SharedTokens(context);
        const CPageTemplate::Expand withToken = [&](const std::string& token, CStr& text) {
            if (token == kFormTokenTag)
                text.AppendSz(session.formField.c_str());
            else
                shared(token, text);
        };
        const bool listDrawn = list.Render(list.cachedOutput, results, withToken);
        const bool viewerDrawn = viewer.Render(viewer.cachedOutput, withToken);
        list.dirty = !listDrawn;
        viewer.dirty = !viewerDrawn;
        return listDrawn && viewerDrawn;
    }

    // The page of the session around its components' cached output, the
    // tokens it does not know itself the shared ones for context; false
    // when the page's template cannot be read.
    bool DrawPage(const CArchiveSession& session, PageTokenContext& context, CStr& body)
    {
        const CPageTemplate::Expand shared = SharedTokens(context);
        return pageTemplate.Render(body, [&](const std::string& token, CStr& text) {
            if (token == "TWK_COMPONENT[WAEL]")
                text.Append(session.list->cachedOutput.length, session.list->cachedOutput.data);
            else if (token == kFormTokenTag)
                text.AppendSz(session.formField.c_str());
            else if (token == "TWK_COMPONENT[WAEV]")
                text.Append(session.viewer->cachedOutput.length, session.viewer->cachedOutput.data);
            else if (token == "TWK_USER")
                AppendEscaped(text, session.user, kEscapeHtmlAttribute);
            else if (token == "TWK_ARCHIVE_STATUS")
                AppendEscaped(text, session.status, kEscapeHtmlAttribute);
            else
                shared(token, text);
        });
    }

    // The page drawn for the session with its components rendered anew,
    // the list with the rows of results. Drawn once the store answered, the
    // request is gone: the shared tokens that write about it write nothing.
    void Draw(CArchiveSession& session, const ArchiveResults* results, CStr& out)
    {
        CStr body;
        PageTokenContext context(session.webSession, nullptr, session.record.get());
        if (!RenderComponents(session, results, context) || !DrawPage(session, context, body)) {
            WriteText(out, 500, "text/plain", "The archive page's template cannot be read\n");
            return;
        }
        WriteText(out, 200, "text/html; charset=UTF-8", std::string(body.data ? body.data : "", body.length), nullptr,
                  nullptr, kPagePolicy);
    }
};

CArchivePage::CArchivePage(CArchiver& archiver, std::string templateFolder)
    : CWebPage(kPageName, kLogin), core(std::make_shared<Core>(archiver, this, std::move(templateFolder)))
{
    SetTemplates(kLoginTemplate, "");
}

CArchivePage::~CArchivePage() = default;

bool CArchivePage::IsUserAllowed(CUser* user)
{
    const auto* record = dynamic_cast<const CUserRecord*>(user);
    bool administrator = false;
    return record && core->Entitled(*record, administrator);
}

CWebComponent* CArchivePage::CreateComponent(CWebSession* session, const char* componentName)
{
    const std::string name(componentName ? componentName : "");
    const bool list = strcasecmp(name.c_str(), CArchiveQueryList::kName) == 0;
    if (!session || (!list && strcasecmp(name.c_str(), CArchiveViewer::kName) != 0))
        return nullptr;
    std::shared_ptr<CArchiveSession> shared = Core::SharedOf(session);
    if (list) {
        auto* made = new CArchiveQueryList(this, core->folder + "webarchivequerylist.tmpl");
        made->shared = shared;
        shared->list = made;
        return made;
    }
    auto* made = new CArchiveViewer(this, core->folder + "webarchiveviewer.tmpl",
                                    core->folder + "webarchiveemailattach.tmpl");
    made->shared = shared;
    shared->viewer = made;
    return made;
}

std::unique_ptr<CWebPage> CArchivePage::Make(CArchiver& archiver)
{
    std::string folder = archiver.workingFolder.data ? archiver.workingFolder.data : "./";
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return std::make_unique<CArchivePage>(archiver, folder + "webui/");
}

bool CArchivePage::AnswersPath(const WebPathParts& remainingParts) const
{
    return remainingParts.empty() ||
           (remainingParts.size() == 1 && strcasecmp(remainingParts[0].c_str(), kDownloadPath) == 0);
}

int CArchivePage::HandleRequest(CWebSession* webSession, CHTTPRequest* request, CSendBuffer* out)
{
    if (!out || !request)
        return 500;
    if (!webSession || !webSession->HasUser())
        return Refuse(out, kRefused, "No user is logged in");
    const bool direct = AsksDownload(request);
    const time_t now = time(nullptr);
    std::shared_ptr<CArchiveSession> kept = Core::KeptOf(webSession);
    if (kept && !direct && AsksNothing(request))
        if (const int status = core->AnswerFromCache(*kept, *webSession, request, now, out))
            return status;
    bool administrator = false;
    std::unique_ptr<CUserRecord> user = core->EntitledUser(*webSession, administrator);
    if (!user) {
        if (kept)
            kept->rightChecked = 0;
        return core->RefuseUser(*webSession, request, out);
    }
    CUserDatabase* users = core->archiver.Commands().Resender().Users();
    auto* listComponent = dynamic_cast<CArchiveQueryList*>(FindComponent(webSession, request, CArchiveQueryList::kName));
    auto* viewerComponent = dynamic_cast<CArchiveViewer*>(FindComponent(webSession, request, CArchiveViewer::kName));
    if (!listComponent || !viewerComponent)
        return Refuse(out, 500, "The archive's components could not be made");
    std::shared_ptr<CArchiveSession> session = listComponent->shared;
    // Each login makes a session of its own: one whose user changed is not
    // shown what its earlier user searched and viewed.
    if (session->user != webSession->user.data)
        return Refuse(out, kRefused, "The session's user changed");
    session->formField = FormTokenField(*webSession);
    session->administrator = administrator;
    session->rightChecked = now;
    session->record.reset();

    const std::string act = Field(request, "act");
    const std::string prm = Field(request, "prm");
    const std::string component = Field(request, "acomp");
    const bool toViewer = strcasecmp(component.c_str(), "waev") == 0;

    // Every reference named must be one, and one the session was shown.
    std::vector<std::string> named;
    std::vector<std::string> sends;
    const bool sending = act == "resend" || act == "fwdto";
    // Mail goes out only for the page's own form, posted in this session:
    // a link or another site's form sends nothing.
    if (sending && !HasFormToken(webSession, request))
        return Refuse(out, kRefused,
                      "Nothing was resent or forwarded: the form is out of date or did not come from this page");
    if (direct && !toViewer)
        named.push_back(Field(request, "ref"));
    if ((act == "view" || sending) && prm != "selected")
        named.push_back(prm);
    if (sending && prm == "selected")
        for (const std::string& ref : CheckedRefs(request))
            named.push_back(ref);
    for (const std::string& ref : named) {
        int64_t value = 0;
        if (!ParseArchiveRef(ref, value))
            return Refuse(out, kBadReference, "Invalid message reference: a reference is 1 to 19 digits");
        if (!administrator && !session->returned.count(ref))
            return core->RefuseMessage(*webSession, request, out);
    }

    CArchiveViewer& viewer = *viewerComponent;
    CArchiveQueryList& list = *listComponent;
    list.ApplySettings(*user);
    viewer.ApplySettings(*user);
    if (direct)
        return AnswerDownload(session, viewer, toViewer ? viewer.ref : named.front(), toViewer, act, request, out);

    // Actions: the viewer's or the list's; "view" in the list shows the
    // message in the viewer too.
    std::string address;
    bool forward = false;
    if (toViewer) {
        viewer.Act(act, prm);
    } else {
        list.Act(act, prm);
        if (act == "view")
            viewer.Act(act, prm);
    }
    // What the last action did is said once, in the answer to it.
    session->status.clear();
    if (sending) {
        sends = named;
        forward = act == "fwdto";
        if (sends.empty())
            session->status = std::string("Nothing was ") + (forward ? "forwarded" : "resent") +
                              ": no message was ticked";
        if (forward) {
            address = Field(request, "addrfwd");
            if (!sends.empty() && !IsForwardAddress(address)) {
                sends.clear();
                session->status = "Nothing was forwarded: the address to forward to is not a valid e-mail address";
            }
        }
    }
    // A search by link searches; only the page's own form, posted in this
    // session, changes the user's saved search.
    if (list.ReadSearchForm(request, act, *user, time(nullptr), HasFormToken(webSession, request)))
        users->SaveUser(user.get(), true, false);

    // Resent mail goes to the user's own address.
    const std::string recipient = forward ? address : user->email;
    const int status =
        AnswerDrawing(session, list, viewer, *user, administrator, sends, forward, address, recipient, out);
    session->record = std::move(user);
    session->usersChanged = core->UsersChanged();
    return status;
}

int CArchivePage::AnswerDownload(const std::shared_ptr<CArchiveSession>& session, CArchiveViewer& viewer,
                                 const std::string& ref, bool toViewer, const std::string& act, CHTTPRequest* request,
                                 CSendBuffer* out)
{
    const std::weak_ptr<Core> weakCore = core;
    const std::weak_ptr<CArchiveSession> weakSession = session;
    const CArchiveStoreAccess access = core->archiver.StoreAccess();
    if (ref.empty() || (toViewer && viewer.mode == 0))
        return Refuse(out, kNotReturned, "No message is shown");
    const ArchiveDownloadRequest asked = ArchiveDownloadRequest::From(request);
    const bool attachment = toViewer && act == "atch";
    const bool body = toViewer && act == "body";
    auto fetched = std::make_shared<std::string>(toViewer ? viewer.MessageFile() : std::string());
    auto answer = std::make_unique<CDeferredHTTPAnswer>(
        "ArchiveFetch",
        [fetched, access, ref] {
            if (!fetched->empty())
                return;
            CMemStream stream;
            if (access.Fetch(ref.c_str(), &stream, 1) == kArchiveFetchOk)
                fetched->assign(stream.buffer.data, static_cast<size_t>(stream.buffer.length));
        },
        [fetched, weakCore, weakSession, ref, asked, attachment, body, toViewer](CStr& response) {
            std::shared_ptr<Core> page = weakCore.lock();
            std::shared_ptr<CArchiveSession> held = weakSession.lock();
            if (!page || !held) {
                WriteText(response, kGone, "text/plain", "The archive page is gone\n");
                return;
            }
            if (toViewer && held->viewer->ref == ref && held->viewer->MessageFile().empty())
                held->viewer->SetMessageFile(*fetched);
            const int written = attachment ? held->viewer->WriteAttachment(asked.prm, response)
                                : body       ? held->viewer->WriteBody(response)
                                             : WriteArchivedDownload(asked, *fetched, ref, response);
            if (!written)
                page->WriteNoMessage(*held, response);
        });
    if (!answer->Begin())
        return Refuse(out, 500, "No worker could be started");
    out->SetSource(answer.release());
    out->closeAfterSend = 1;
    return 200;
}

int CArchivePage::AnswerDrawing(const std::shared_ptr<CArchiveSession>& session, CArchiveQueryList& list,
                                CArchiveViewer& viewer, CUserRecord& user, bool administrator,
                                const std::vector<std::string>& sends, bool forward, const std::string& address,
                                const std::string& recipient, CSendBuffer* out)
{
    const std::weak_ptr<Core> weakCore = core;
    const std::weak_ptr<CArchiveSession> weakSession = session;
    const CArchiveStoreAccess access = core->archiver.StoreAccess();
    // What waits on the store runs on the worker, on copies.
    struct Work {
        bool query = false;
        ArchiveCriteria criteria;
        std::shared_ptr<CUserRecord> restricted;  // null: the administrator's query, unrestricted
        std::string answer;
        std::string viewRef;
        std::string viewFile;
        std::vector<std::string> sendRefs;
        std::vector<std::string> sendFiles;
    };
    auto work = std::make_shared<Work>();
    // Every drawing asks the store: without a criterion it lists the mail
    // of the last days (the store's own span).
    work->query = true;
    work->criteria = list.criteria;
    if (!administrator) {
        work->restricted = std::make_shared<CUserRecord>(nullptr);
        if (const std::vector<std::string>* aliases = user.GetAliases())
            work->restricted->SetAliases(*aliases);
        work->restricted->SetSetting("archivealias", user.GetSetting("archivealias"));
        work->restricted->SetSetting("archivereview", "on");
    }
    if (viewer.NeedsFetch())
        work->viewRef = viewer.ref;
    work->sendRefs = sends;
    const std::string userName = session->user;

    auto answer = std::make_unique<CDeferredHTTPAnswer>(
        "ArchiveQuery",
        [work, access] {
            if (work->query) {
                CArchiveQuery query;
                work->criteria.Fill(query);
                query.user = work->restricted.get();
                if (access.Query(query) == ArchiveQueryResult::kAnswered)
                    work->answer.assign(query.output.data, static_cast<size_t>(query.output.length));
            }
            auto fetch = [&access](const std::string& ref) {
                CMemStream stream;
                if (access.Fetch(ref.c_str(), &stream, 1) != kArchiveFetchOk)
                    return std::string();
                return std::string(stream.buffer.data, static_cast<size_t>(stream.buffer.length));
            };
            if (!work->viewRef.empty())
                work->viewFile = fetch(work->viewRef);
            for (const std::string& ref : work->sendRefs)
                work->sendFiles.push_back(fetch(ref));
        },
        [work, weakCore, weakSession, userName, forward, address, recipient](CStr& response) {
            std::shared_ptr<Core> page = weakCore.lock();
            std::shared_ptr<CArchiveSession> held = weakSession.lock();
            if (!page || !held) {
                WriteText(response, kGone, "text/plain", "The archive page is gone\n");
                return;
            }
            ArchiveResults results;
            bool parsed = false;
            if (!work->answer.empty())
                page->TakeAnswer(*held, work->answer, results, parsed);
            else if (work->query)
                held->list->total = 0;
            if (!work->viewRef.empty() && held->viewer->ref == work->viewRef)
                held->viewer->SetMessageFile(work->viewFile);
            if (!work->sendRefs.empty()) {
                CArchiveResender& resender = page->archiver.Commands().Resender();
                size_t done = 0;
                for (size_t i = 0; i < work->sendRefs.size() && i < work->sendFiles.size(); ++i)
                    done += forward ? resender.ResendFetched("Forward", work->sendRefs[i], work->sendFiles[i],
                                                             address.c_str())
                                    : resender.ResendArchived("Resend", work->sendRefs[i], work->sendFiles[i],
                                                              userName.c_str());
                const size_t queued = resender.WaitsForMailServer(recipient) ? done : 0;
                held->status = SendStatus(forward, work->sendRefs.size(), done, queued);
            }
            page->Draw(*held, parsed ? &results : nullptr, response);
            held->status.clear();
            // A query the store did not answer is asked again by the next request.
            if (work->query && !parsed)
                held->list->dirty = true;
        });
    if (!answer->Begin())
        return Refuse(out, 500, "No worker could be started");
    out->SetSource(answer.release());
    out->closeAfterSend = 1;
    return 200;
}
