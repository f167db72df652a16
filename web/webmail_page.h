// The webmail page "webmail": a logged-in user works with the mailbox the
// per-user mail store keeps for them. The page renders its main template
// and makes the session's webmail components on request (the folder list
// "wmfl"); it owns the mail root they share, and resolves folder paths,
// including the folders other users share under "Other Users/<owner>/",
// which need the ACL right of the action asked.
#pragma once

#include "storage/email_store.h"
#include "users/mailbox/mail_root.h"
#include "web/outlook_connector_page.h"
#include "webbase/page_template.h"
#include "webbase/web_page.h"

#include <memory>
#include <string>
#include <vector>

class CDataACL;
class CEmailProcessor;
class CMailFolderStore;
class CMailboxLease;
class CStatistics;
class CUserDatabase;
class CUserMailbox;
class CUserRecord;

class CWebMailPage : public CWebPage {
public:
    static constexpr const char* kPageName = "webmail";
    static constexpr int32_t kAreaOrder = 128;
    static constexpr const char* kPageTemplate = "webui/webmail.tmpl";
    static constexpr const char* kFolderListTemplate = "webui/webmailfolderlist.tmpl";
    static constexpr const char* kSettingsTemplate = "webui/webmailsettings.tmpl";
    static constexpr const char* kForwardSettingsTemplate = "webui/webmailfwdsettings.tmpl";
    static constexpr const char* kMailRootFolder = "data/mailroot/";
    // Where sent messages wait for the Email Processor.
    static constexpr const char* kTempStoreFolder = "data/webmailtemp/";
    // The heading of the folders other users share, and the prefix of their paths.
    static constexpr const char* kSharedHeading = "Other Users";
    static constexpr const char* kSharedPrefix = "Other Users/";
    // The name under which a lease holds a shared folder's owner's mailbox.
    static constexpr const char* kLeaseName = "WEBMAIL";
    // The session value of the current folder's path.
    static constexpr const char* kFolderValue = "wmfolder";

    // The page named name of server (not owned; may be null), kind kLogin,
    // area order kAreaOrder; templates below templateFolder ("webui/" of
    // the working folder), the mail root opened at mailRootFolder; its
    // child is the Outlook connector page, and its static folders; sent
    // messages wait in the store at tempStoreFolder.
    CWebMailPage(CHTTPInterface* server, const char* name, std::string templateFolder = "webui/",
                 std::string mailRootFolder = kMailRootFolder, std::string tempStoreFolder = kTempStoreFolder);
    ~CWebMailPage() override;

    // The statistics manager (not owned) and the Email Processor that takes
    // sent messages (not owned; null: none).
    void RegisterStatistics(CStatistics* statistics) override;
    CStatistics* Statistics() const { return statistics; }
    CEmailProcessor* emailProcessor = nullptr;
    // Whole messages up to this size download through an anonymous file
    // in memory, larger ones through a temporary file on disk: a
    // connection holds no more than this in memory while it sends one.
    static constexpr int64_t kDefaultMemoryDownloadBytes = 1024 * 1024;
    int64_t memoryDownloadBytes = kDefaultMemoryDownloadBytes;

    // Components are told first; then the session user's mailbox is opened.
    void OnSessionStart(CWebSession* session) override;
    // The main template's token of the link to the Outlook connector, and
    // the link it writes only while the connector can be made.
    static constexpr const char* kConnectorToken = "TWK_OUTLOOKCONNECTOR";
    static constexpr const char* kConnectorLink =
        "<a class=\"connector\" href=\"outlookconnector/\">Outlook connector</a>";
    // The main template with the shared tokens, which embed the components,
    // and kConnectorToken: 200 as text/html; 500 (empty) when the template
    // cannot be read. A request of type "direct" is a component's own answer.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out) override;
    // "wmfl" (the first four characters, any case): the folder list; "wmel"
    // the message list; "wmev" the message view and compose form; null for
    // any other name. The session user's mailbox is opened first.
    CWebComponent* CreateComponent(CWebSession* session, const char* componentName) override;

    // The session user's record in the server's user database, or null.
    std::unique_ptr<CUserRecord> SessionUser(CWebSession* session);
    // The mailbox of user's address in the mail root, made (with its
    // special folders) when the user has none yet; null for a user without
    // an address or when it cannot be made.
    CUserMailbox* OpenMailbox(const CUserRecord& user);
    // OpenMailbox, the mailbox then held by lease (as kLeaseName).
    CUserMailbox* HoldMailbox(CMailboxLease& lease, const CUserRecord& user);
    // The posted form field name of a component's request, URL-decoded
    // once; empty when absent.
    static std::string FormValue(CHTTPRequest* request, const char* name);

    // The folder a request's path names, or null. A path that does not
    // begin with kSharedPrefix (exact case) is a folder of mailbox (any
    // case, as the mailbox names them; "" its default folder, shown until
    // the user chooses one): *shared false, lease (when given) released. Otherwise *shared true; the rest is "<owner>/<folder>": the
    // owner's user record, its mailbox and the folder there (never made),
    // whose access-control list must give identity the right letter; with
    // it and a lease, the lease holds the owner's mailbox as kLeaseName.
    // A path holding a control character names no folder.
    CMailFolderStore* OpenFolderByPath(CUserMailbox* mailbox, const std::string& path, CMailboxLease* lease,
                                       const std::string& identity, char right, bool* shared);
    // The paths of the folders other mailboxes (not user's own, mailbox)
    // share with user ("Other Users/<owner>/<folder>"), sorted; with
    // headings also "Other Users" and "Other Users/<owner>", each once.
    std::vector<std::string> ListSharedFolders(CUserMailbox* mailbox, const CUserRecord& user, bool headings);

    // Sets identifier's rights on folder's access-control list from a
    // simple rights letter ("a" all, "w" write, "r" read; anything else
    // none) and saves the list. Nothing without a folder or identifier.
    static void SetFolderRights(CMailFolderStore* folder, const std::string& identifier, const std::string& simple);
    // The simple letters ("a", "w", "r" in that order) of the sets rights
    // holds whole.
    static std::string SimplifyRights(const std::string& rights);

    // The session's current folder path ("" for none).
    static std::string CurrentFolder(CWebSession* session);
    // Makes path the session's current folder; a change resets the
    // session's mail components to that folder without a message, each
    // marked dirty. Whether it changed.
    static bool SetCurrentFolder(CWebSession* session, const std::string& path);

    CMailRoot& MailRoot() { return mailRoot; }
    // The store sent messages are built in and submitted from.
    CEmailStore& TempStore() { return tempStore; }
    COutlookConnectorPage& Connector() { return *connector; }

private:
    CUserDatabase* Users() const;

    std::string templateFolder;
    CPageTemplate pageTemplate;
    CMailRoot mailRoot;
    CEmailStore tempStore;
    CStatistics* statistics = nullptr;
    std::unique_ptr<COutlookConnectorPage> connector;
};
