// The web archive's page node "archive": a logged-in user whose setting
// "archivereview" is on searches the archive for mail of the user's own
// addresses (an administrator, whose address is on the administrator
// list, for all mail), reads, downloads, resends and forwards it. Each web
// session has its query list and viewer, and the references that its own
// queries returned: only those are shown, downloaded, resent or forwarded.
// The list and the viewer are the session's page components.
// A reference is 1 to 19 digits or the request is refused. Resending and
// forwarding ("act" = "resend", "fwdto") take only a POST that carries the
// session's form token (webbase/form_token.h; the templates place its field
// with TWK_FORM_TOKEN); anything else is refused with a 403.
//
// URLs, below the page wherever the tree puts it ("/archive/", or "/" when
// it is the root): the page's own address draws the page (actions "act",
// "prm", "acomp" as query items or form fields); "download/" below it
// answers directly: with "acomp" = "waev" and "act" = "atch" an attachment
// of the viewed message ("prm" its name), with "act" = "body" the viewed
// message's text for the viewer's sandboxed frame, with "acomp" = "waev"
// otherwise the viewed message, else the message "ref" ("fmt" = "zip"
// zipped). Every search asks the store; one without a criterion lists the
// mail of the store's recent span (7 days). A logged-in user without the
// right gets a page that says so and leads on (webarchiverefused.tmpl).
//
// Threads: requests are answered on the HTTP server's thread; queries and
// fetches wait on the store on a worker behind the answer (which closes the
// connection), and the answer is drawn back on the server's thread, its
// components' output kept (useCache). A request that asks nothing (no
// action, search, reference, component or "dirty") is answered from that
// output on the server's thread, keeping the connection, while nothing is
// dirty and the viewed message is fetched: the store is asked only when
// something changed or nothing is kept yet. The session keeps the user's
// record (and with it the right to the archive), which the page's shared
// tokens write about, and reads it again for such a request once the
// Archiver's webUIRightCheck seconds have passed or the user database
// changed through this process; every other request reads it.
#pragma once

#include "webbase/web_page.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CArchiveQueryList;
class CArchiveViewer;
class CArchiver;
class CUserRecord;
struct CArchiveSession;

class CArchivePage : public CWebPage {
public:
    static constexpr const char* kPageName = "archive";
    // The page's tab of the user's settings page: the archive's list
    // length, line width and HTML choice, as user fields. The Archiver adds
    // it to the page's templates from the web interface's cache once the
    // page is in the interface's page list.
    static constexpr const char* kSettingsTemplate = "webui/webarchivesettings.tmpl";
    // So many references a session remembers as returned to it.
    static constexpr size_t kMaxReturned = 100000;

    // archiver is not owned and outlives the page; the templates are read
    // from templateFolder ("webui/" of the working folder).
    CArchivePage(CArchiver& archiver, std::string templateFolder);
    ~CArchivePage() override;

    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;
    // The path word below the page of its direct answers ("download/").
    static constexpr const char* kDownloadPath = "download";
    // The page itself, and its direct answers at kDownloadPath (any case).
    bool AnswersPath(const WebPathParts& remainingParts) const override;
    // The session's query list ("wael") and viewer ("waev"), which share
    // the session's archive state; null for any other name.
    CWebComponent* CreateComponent(CWebSession* session, const char* componentName) override;
    // Whether user may use the archive: a user record whose address is on
    // the administrator list or whose "archivereview" is on. The settings
    // page and the area tabs offer the page only to such a user.
    bool IsUserAllowed(CUser* user) override;

    // The page of the Archiver's folder, for the Archiver's page maker.
    static std::unique_ptr<CWebPage> Make(CArchiver& archiver);

private:
    struct Core;

    // The message, its body or an attachment of the one the viewer shows
    // (toViewer, act "body" or "atch"), or the message ref names, answered
    // from the store on a worker: 200 with the answer's source set on out,
    // else the refusal's status.
    int AnswerDownload(const std::shared_ptr<CArchiveSession>& session, CArchiveViewer& viewer,
                       const std::string& ref, bool toViewer, const std::string& act, CHTTPRequest* request,
                       CSendBuffer* out);
    // The page drawn after the store answered the list's query, fetched the
    // message the viewer needs and the messages in sends (resent, or
    // forwarded to address), the page's status line saying what they did
    // (queued when mail to recipient waits for a mail server): 200 with the
    // answer's source set on out, or 500 when no worker could start. A user
    // other than an administrator queries only the mail of their own
    // addresses. The status line is shown once, in this answer.
    int AnswerDrawing(const std::shared_ptr<CArchiveSession>& session, CArchiveQueryList& list,
                      CArchiveViewer& viewer, CUserRecord& user, bool administrator,
                      const std::vector<std::string>& sends, bool forward, const std::string& address,
                      const std::string& recipient, CSendBuffer* out);

    std::shared_ptr<Core> core;
};
