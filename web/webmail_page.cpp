// The webmail page.
#include "web/webmail_page.h"

#include "core/service/template.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "users/mailbox/mailbox_lease.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/data_acl.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "web/webmail_email_list.h"
#include "web/webmail_email_view.h"
#include "web/webmail_folder_list.h"
#include "webbase/http_interface.h"
#include "webbase/web_component_list.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <utility>

namespace {

// The simple rights letters and the ACL letters each stands for, in the
// order they are tried.
struct SimpleRight {
    // Compared whole and case-sensitively by SetFolderRights, so "A" or "wr" matches no entry.
    const char* letter;
    const char* rights;
};
// Each set contains the one after it, widest first, so rights that hold the first set also hold
// the other two. Both SetFolderRights and SimplifyRights read this table, so a change here alters
// what is stored and what is shown together.
constexpr SimpleRight kSimpleRights[] = {{"a", "cxkdawiptelrs"}, {"w", "wiptelrs"}, {"r", "lrs"}};

// The cast keeps UTF-8 bytes from 0x80 up from counting as control bytes where char is signed.
// 0x7F is let through.
bool HasControlByte(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

// pageTemplate is built from the member templateFolder, so that member must stay declared before
// it. The parameter folder has been moved from by then and must not be read in the body.
CWebMailPage::CWebMailPage(CHTTPInterface* owner, const char* name, std::string folder, std::string mailRootFolder,
                           std::string tempStoreFolder)
    : CWebPage(owner, name, kLogin),
      templateFolder(std::move(folder)),
      pageTemplate(templateFolder + "webmail.tmpl")
{
    order = kAreaOrder;
    // A visitor who must log in sees the web interface's own login form.
    SetTemplates(kLoginTemplate, "");
    // The folders the pages name: every mailbox here has its drafts and sent folder.
    mailRoot.SetSpecialFolderNames("INBOX", "Drafts", "Sent Items");
    mailRoot.Open(mailRootFolder);
    tempStore.Open("WebMail", tempStoreFolder.c_str(), false, -1);
    AddTemplate(kSettingsTemplate);
    AddTemplate(kForwardSettingsTemplate);
    AddStaticFolders();
    // The unique_ptr stays the owner and AddChild gets only the bare pointer. The connector is
    // destroyed with this class's members, before the CWebPage base.
    connector = std::make_unique<COutlookConnectorPage>(owner);
    AddChild(connector.get());
}

CWebMailPage::~CWebMailPage() = default;

void CWebMailPage::RegisterStatistics(CStatistics* manager)
{
    statistics = manager;
}

// Null without a server, without a user database, or when that database is of another class, so
// callers check the result before using it.
CUserDatabase* CWebMailPage::Users() const
{
    return Server() ? dynamic_cast<CUserDatabase*>(Server()->userDB) : nullptr;
}

std::unique_ptr<CUserRecord> CWebMailPage::SessionUser(CWebSession* session)
{
    CUserDatabase* users = Users();
    if (!users || !session || !session->HasUser())
        return nullptr;
    return users->FindRecord(session->user.data, true);
}

// Opening is tried first and creation only when that fails, so the call can be repeated on each
// request. A failed creation leaves the result null.
CUserMailbox* CWebMailPage::OpenMailbox(const CUserRecord& user)
{
    const char* address = user.GetSetting("e");
    if (!address || !*address)
        return nullptr;
    // A user's first visit makes the mailbox, with its special folders.
    CUserMailbox* box = mailRoot.OpenMailbox(address);
    if (!box && mailRoot.CreateMailboxByAddress(address) == kMailboxOk)
        box = mailRoot.OpenMailbox(address);
    return box;
}

CUserMailbox* CWebMailPage::HoldMailbox(CMailboxLease& lease, const CUserRecord& user)
{
    CUserMailbox* box = OpenMailbox(user);
    // The lease is taken only when it does not hold this mailbox yet, so repeated calls with one
    // lease acquire it once. When no mailbox opens, the lease stays as it was.
    if (box && lease.GetMailbox() != box)
        lease.Acquire(kLeaseName, box);
    return box;
}

// An absent field and an empty one look the same to the caller.
std::string CWebMailPage::FormValue(CHTTPRequest* request, const char* name)
{
    const char* value = request->GetFormField(static_cast<int>(std::strlen(name)), name, 1);
    return value ? value : "";
}

void CWebMailPage::OnSessionStart(CWebSession* session)
{
    CWebPage::OnSessionStart(session);
    // The result is dropped on purpose: the call matters for making the mailbox on a first visit.
    if (std::unique_ptr<CUserRecord> user = SessionUser(session))
        OpenMailbox(*user);
}

int CWebMailPage::HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out)
{
    const char* type = request ? request->GetParam(4, "type", 1) : nullptr;
    if (type && std::strcmp(type, "direct") == 0)
        return CWebPage::HandleRequest(session, request, out);
    PageTokenContext context(session, request);
    CStr body;
    // Shared tokens are tried first, and the connector token is looked at only when
    // ExpandCommonToken declines. An unknown token leaves an HTML comment in the page and does not
    // stop the rendering.
    const bool rendered = pageTemplate.Render(body, [&](const std::string& token, CStr& text) {
        if (ExpandCommonToken(context, token.c_str(), nullptr, -1, text))
            return;
        if (token == kConnectorToken) {
            // The link to the connector is offered only when it can be made.
            if (connector->MissingFile().empty())
                text.AppendSz(kConnectorLink);
            return;
        }
        text.AppendSz(("<!-- Unknown token: " + token + " -->").c_str());
    });
    return WriteHTMLAnswer(rendered, body, out);
}

// Only four characters are compared, so a new component's name must differ from the others within
// them. The mailbox is opened even when the name matches nothing.
CWebComponent* CWebMailPage::CreateComponent(CWebSession* session, const char* componentName)
{
    if (std::unique_ptr<CUserRecord> user = SessionUser(session))
        OpenMailbox(*user);
    if (componentName && strncasecmp(componentName, CWebMailFolderList::kName, 4) == 0)
        return new CWebMailFolderList(this, templateFolder + "webmailfolderlist.tmpl");
    if (componentName && strncasecmp(componentName, CWebMailEmailList::kName, 4) == 0)
        return new CWebMailEmailList(this, templateFolder + "webmailemaillist.tmpl");
    if (componentName && strncasecmp(componentName, CWebMailEmailView::kName, 4) == 0)
        return new CWebMailEmailView(this, templateFolder + "webmailemailview.tmpl");
    return nullptr;
}

// The shared flag is set before any check that can fail, so it is valid even when null is
// returned. For "Other Users/ann/Work/2024" the rest is "ann/Work/2024": the owner is "ann" and
// the folder "Work/2024", since only the first slash splits. "Other Users" without its slash
// counts as a path in the user's own mailbox.
CMailFolderStore* CWebMailPage::OpenFolderByPath(CUserMailbox* mailbox, const std::string& path,
                                                 CMailboxLease* lease, const std::string& identity, char right,
                                                 bool* shared)
{
    const std::string prefix = kSharedPrefix;
    const bool isShared = path.compare(0, prefix.size(), prefix) == 0;
    if (shared)
        *shared = isShared;
    if (HasControlByte(path))
        return nullptr;
    if (!isShared) {
        if (lease)
            lease->Release(false);
        // Until the user chooses a folder, the default folder is shown.
        if (mailbox && path.empty())
            return mailbox->GetDefaultFolder();
        return mailbox ? mailbox->GetFolder(path) : nullptr;
    }
    const std::string rest = path.substr(prefix.size());
    const size_t slash = rest.find('/');
    CUserDatabase* users = Users();
    // Both halves must be there: "ann", "/Work" and "ann/" name no folder.
    if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size() || !users)
        return nullptr;
    std::unique_ptr<CUserRecord> owner = users->FindRecord(rest.substr(0, slash).c_str(), true);
    CUserMailbox* ownerMailbox = owner ? OpenMailbox(*owner) : nullptr;
    CMailFolderStore* folder = ownerMailbox ? ownerMailbox->FindFolder(rest.substr(slash + 1)) : nullptr;
    CDataACL* acl = folder ? folder->GetACL() : nullptr;
    // A folder without an access-control list is refused just like a missing right. Returning here
    // leaves the caller's lease untouched.
    if (!acl || !acl->HasRight(identity, right))
        return nullptr;
    // The lease moves to the owner's mailbox only once access is granted, and what it held before
    // is let go first. Without a lease, nothing here holds that mailbox for the caller.
    if (lease) {
        lease->Release(false);
        lease->Acquire(kLeaseName, ownerMailbox);
    }
    return folder;
}

std::vector<std::string> CWebMailPage::ListSharedFolders(CUserMailbox* mailbox, const CUserRecord& user,
                                                         bool headings)
{
    std::vector<std::string> list;
    CUserDatabase* users = Users();
    if (!users)
        return list;
    for (const CSharedFolder& shared : mailRoot.GetSharedFolders(*users, user, mailbox, 0)) {
        const std::string owner = std::string(kSharedPrefix) + shared.ownerName;
        list.push_back(owner + "/" + shared.folder->GetName());
        // The headings are added again for each folder, and the sort and unique below reduce them
        // to one each.
        if (headings) {
            list.push_back(kSharedHeading);
            list.push_back(owner);
        }
    }
    // unique drops only neighbouring duplicates, so the sort must come first. It also puts a
    // heading ahead of its folders, as a text sorts before longer ones that begin with it.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

void CWebMailPage::SetFolderRights(CMailFolderStore* folder, const std::string& identifier, const std::string& simple)
{
    CDataACL* acl = folder && !identifier.empty() ? folder->GetACL() : nullptr;
    if (!acl)
        return;
    const auto found = std::find_if(std::begin(kSimpleRights), std::end(kSimpleRights),
                                    [&](const SimpleRight& entry) { return simple == entry.letter; });
    // An unknown or empty letter removes the whole entry instead of storing an empty set of
    // rights.
    if (found == std::end(kSimpleRights))
        acl->RemoveEntry(identifier);
    else
        acl->SetRights(identifier, found->rights);
    acl->Save();
}

// "wiptelrs" gives "wr", while "lrsw" gives only "r" because the write set is incomplete. The
// result can hold several letters, and SetFolderRights takes one: handing it "wr" would remove the
// entry.
std::string CWebMailPage::SimplifyRights(const std::string& rights)
{
    std::string simple;
    for (const SimpleRight& entry : kSimpleRights)
        if (CDataACL::HasAllRights(rights, entry.rights))
            simple += entry.letter;
    return simple;
}

std::string CWebMailPage::CurrentFolder(CWebSession* session)
{
    const char* value = session ? session->GetValue(kFolderValue) : nullptr;
    return value ? value : "";
}

bool CWebMailPage::SetCurrentFolder(CWebSession* session, const std::string& path)
{
    // A session without a stored folder counts as being at "", so choosing "" there changes
    // nothing and leaves the components alone.
    if (!session || CurrentFolder(session) == path)
        return false;
    session->SetValue(kFolderValue, path.c_str());
    if (CWebComponentList* components = CWebComponentList::Of(session, false))
        for (CWebComponent* component : components->Components())
            if (auto* mail = dynamic_cast<CMailWebPage*>(component)) {
                mail->folder = path;
                // The uid belongs to a message of the folder just left, so it must not be kept
                // with the new path.
                mail->uid.clear();
                mail->dirty = true;
            }
    return true;
}
