// The quarantine page "spam" of the web interface: a logged-in user's held
// messages listed from the spam blocker's junk store, one of them viewed,
// and the user's choice released (optionally white-listing the senders) or
// deleted, one by one or all at once.
#pragma once

#include "spam/pages/spam_alert_page.h"
#include "webbase/page_template.h"
#include "webbase/web_page.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEmailHeaderQuery;
class CHTTPRequest;
class CSpamBlocker;
class CSZList;
class CSZListBase;
class CUserRecord;

// One listed row of the junk store, as the list writes it.
struct SpamListRow {
    std::string uid;
    std::string subject;
    std::string country;
    std::string sender;
    std::string recipient;  // the first recipient that is one of the user's addresses
    int64_t date = 0;       // the Date header's time, else the storing time
    int64_t flags = 0;
    std::string match;
    std::string reason;
};

// A form field of request, else its query item, URL-decoded; "" when
// absent. The spam pages read their request words through it.
std::string SpamPageField(CHTTPRequest* request, const char* name);

class CWebSpamSettingsPage : public CWebPage, public CSpamAlertPage {
public:
    static constexpr const char* kName = "spam";
    static constexpr const char* kPreviewName = "previewemail";
    static constexpr const char* kListTemplate = "webui/userspamareastore.tmpl";
    static constexpr const char* kListTemplateNoScript = "webui/userspamareastorenoscript.tmpl";
    static constexpr const char* kEmailTemplate = "webui/userspamareaemail.tmpl";
    static constexpr const char* kAlertTemplate = "webui/userspamareanotifyemail.tmpl";
    static constexpr const char* kNotFound =
        "<B>Email no longer found. It may have been deleted or release by another recipient or the "
        "Administrator</B>";
    // Every answer of the pages: held messages are shown inside them, so
    // nothing runs and nothing is loaded from elsewhere.
    static constexpr const char* kPagePolicy =
        "Content-Security-Policy: default-src 'none'; img-src 'self'; style-src 'self' 'unsafe-inline'; "
        "form-action 'self'; frame-ancestors 'self'\r\nCache-Control: no-store\r\n";
    // The search mask of the list and of deleting all.
    static constexpr int32_t kSearchMask = 403;
    // The most rows a list shows.
    static constexpr int32_t kMaxListRows = 2000;

    // What a request asks of the page.
    enum Action : int32_t {
        kActionNone = 0,
        kActionSend = 1,
        kActionDelete = 2,
        kActionDeleteAll = 3,
        kActionShow = 4,
        kActionRefresh = 5,
        kActionBackground = 7,
    };

    // The page "spam" (or, with preview, its child "previewemail", which
    // shows the list through the alert mail's template) over blocker's junk
    // store, for logged-in users; blocker (and server, when given) outlive
    // the page. Template paths are below the working folder.
    explicit CWebSpamSettingsPage(CSpamBlocker& blocker, bool preview = false, CHTTPInterface* server = nullptr);
    ~CWebSpamSettingsPage() override;

    // The path word below the page that shows one message ("show?uid=").
    static constexpr const char* kShowPath = "show";
    // The page itself, and one message below it at kShowPath (any case).
    bool AnswersPath(const WebPathParts& remainingParts) const override;

    // The page for the session's user: 404 while the blocker's web pages
    // are off (spamblocker:webuienable), 501 without a logged-in user. The
    // actions of HandleActions, then the list (the script-free template for
    // a session without scripts), or one message's view; every answer 200
    // with kPagePolicy.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;

    // The user's held messages through page: the shared tokens, then
    // TWK_SPAMFILTER, TWK_SPAMDATE (the time of the list in seconds, for
    // the form's "DATEEPOCH"), TWK_ALERT_TRIGGER[a,b,c] (a with the count of
    // rows, b with the period in hours, each in CountText's forms),
    // TWK_SPAMCOUNT[forms] (the count of rows in CountText's forms),
    // TWK_ADVANCED[...],
    // TWK_SPAMPURGE and TWK_SPAMREAP (the junk store's retention ages in
    // whole days, 0 when off), and
    // TWK_SPAMLIST[options...,empty] with a row of the options per listed
    // message (filter searched with kSearchMask), and TWK_SPAMLINK (LinkFor
    // loginValue: an alert mail's link logs its reader in); every value
    // escaped for HTML. rowLimit (-1 none) and period (seconds) choose the
    // alert trigger's text. Every "<NSPAMCOUNT>" becomes the number of rows,
    // which is returned; kSpamFailed when the template cannot be read. A request's
    // field "showdeleted" equal to "showdeleted" lists the deleted rows too
    // (the choice kept as the session value "showdeleted", else "off").
    int32_t RenderSpamList(PageTokenContext& context, CUserRecord* user, CPageTemplate& page, const std::string& filter,
                           int32_t rowLimit, int64_t period, CStr& out, const std::string& loginValue = {});
    // The address of the quarantine page under the web interface's public
    // URL, with the auto-login value (CHTTPInterface::MakeLoginValue) as
    // its kAutoLoginField when one is given; "" without a server or URL.
    std::string LinkFor(const std::string& loginValue) const;

    // CSpamAlertPage: the server's login value for user, LinkFor, and
    // RenderSpamList of user through kAlertTemplate (read on the first
    // alert) without a filter.
    std::string AlertLoginValue(const CUserRecord& user) const override;
    std::string AlertLink(const std::string& loginValue) const override { return LinkFor(loginValue); }
    int32_t RenderAlertList(CUserRecord& user, int32_t rowLimit, int64_t period, const std::string& loginValue,
                            CStr& out) override;

    // The request's action, its selection reduced to the junk store's row
    // ids of messages to one of addresses (turned into message names) and
    // the list's date ("DATEEPOCH", else the query's "date"). Send, delete,
    // delete-all and white-list are taken only from a POST that carries the
    // session's form token; anything else asks for the list (or, with
    // "show" in the path and the query's "uid", that one message).
    int32_t HandleActions(CWebSession* session, CHTTPRequest* request, const CSZListBase& addresses, CSZList& names,
                          int64_t& date);
    // The form field "filter": empty gives "", a text with "*" is used as
    // it is, any other is searched as "*text*".
    static std::string MakeFilterPattern(CHTTPRequest* request);
    // Adds the envelope sender and the From address of the named held
    // messages of blocker's junk store to user's white sender list (those not there yet, and never
    // an address of a local domain) and saves the list. The count added.
    static int32_t WhitelistSenders(CSpamBlocker& blocker, CUserRecord& user, const CSZListBase& names);

private:
    // The addresses whose mail user sees: spam aliases, aliases and the
    // user's own address.
    static void UserAddresses(CUserRecord& user, CSZList& addresses);
    // The view of one held message (row id) to one of addresses; its date
    // (TWK_EMAIL_DATE, TWK_EMAIL_UTC) that of its Date: header, else the
    // time it was filed, as the list shows it.
    void RenderQuarantinedEmail(PageTokenContext& context, const char* rowId, const CSZListBase& addresses,
                                CStr& out);
    // The row the cursor stands on, its recipient the first of addresses'.
    static SpamListRow ReadListRow(CEmailHeaderQuery& cursor, const CSZListBase& addresses);
    // Writes every option but the last for row (its index), the row
    // fields escaped for HTML.
    void ExpandListRow(PageTokenContext& context, const CSZList& options, int32_t row, const SpamListRow& values,
                       CStr& out);

    CSpamBlocker& blocker;
    bool preview;
    CPageTemplate listTemplate;
    std::unique_ptr<CPageTemplate> listTemplateNoScript;  // none on the preview
    std::unique_ptr<CPageTemplate> emailTemplate;         // none on the preview
    std::unique_ptr<CWebSpamSettingsPage> previewChild;   // the child "previewemail" of "spam"
    std::unique_ptr<CPageTemplate> alertTemplate;         // made on the first alert
};
