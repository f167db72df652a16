// The webmail page, its folder list and its message list: folder paths of the user's own
// mailbox and of the folders other users share (each action needing its
// ACL right, the owner's mailbox held while used), the simple rights
// letters, the shared folders' headings, and the folder tree through the
// server: standard folders first, branches that open, close and open when
// chosen, the current folder, and folder names escaped where they are
// written; the message list's paging and sorting, its actions on chosen
// rows (shared folders only with each action's right) and its searches.
#include "web/webmail_folder_list.h"

#include "net/http_web_session.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"
#include "users/mailbox/mailbox_lease.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/data_acl.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "core/xml/xml_element.h"
#include "users/mailfolder/folder_message.h"
#include "webbase/form_token.h"
#include "webbase/web_component_list.h"
#include "web/web_ui_server.h"
#include "web/webmail_email_list.h"
#include "web/webmail_email_view.h"
#include "web/webmail_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Entries as "(id:title:parent:selected)", the trees and the current index
// between markers.
constexpr const char* kListTemplate =
    "{{<?TWK_FOLDER_DEFAULTLIST[(,TWK_FOLDERID,:,TWK_FOLDERTITLE,:,TWK_FOLDERPARENTID,:,TWK_SELECTED,)]?>"
    "|<?TWK_FOLDER_LIST[(,TWK_FOLDERID,:,TWK_FOLDERTITLE,:,TWK_FOLDERPARENTID,:,TWK_SELECTED,)]?>"
    "|<?TWK_FOLDERSELECTEDID?>}}";

// Message rows as "(uid subject state action)" between markers.
constexpr const char* kEmailListTemplate =
    "[[<?TWK_EMAIL_LIST[(,TWK_UID, ,TWK_SUBJ, ,TWK_STATE, ,TWK_ACTION,)]?>]]"
    "<<<?TWK_EMAIL_LIST[(,TWK_PRI,!,TWK_TITLE,TWK_PRIEND,TWK_SENS,~,TWK_TITLE,TWK_SENSEND,TWK_ATTCH,@,TWK_NAME,/,"
    "TWK_TYPE,TWK_ATTCHEND, ,TWK_FROM, ,TWK_FROMADDR,)]?>|<?TWK_ACLRIGHT!t[no-t]?>|<?TWK_EMAILLISTHEADSORT[n,f,d]?>"
    "|<?TWK_FOLDERLISTALL?>|>>";

class WebMailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy(SourcePath("/webui"), folder.Path("webui"), std::filesystem::copy_options::recursive);
        folder.Write("tmpl/webmail.tmpl", "<?TWK_COMP_wmfl?><?TWK_COMP_wmel?>");
        folder.Write("tmpl/webmailfolderlist.tmpl", kListTemplate);
        folder.Write("tmpl/webmailemaillist.tmpl", kEmailListTemplate);
        ASSERT_EQ(db.Open(folder.Path().c_str(), "users"), 0);
        for (const char* name : {"bob", "ann", "cy"}) {
            CUserRecord user(&db);
            user.SetUserName(name);
            user.SetEmail((std::string(name) + "@example.test").c_str());
            user.SetPassword("secret");
            ASSERT_EQ(db.AddUser(&user, true), 1);
        }
        server.userDB = &db;
        auto made = std::make_unique<CWebMailPage>(&server, CWebMailPage::kPageName, TemplateFolder(),
                                                   folder.Path("mailroot"));
        page = made.get();
        page->enabled = true;
        page->MailRoot().SetSpecialFolderNames("INBOX", "Drafts", "Sent Items");
        server.Areas().AddPage(std::move(made));
        server.SetupInterface(kIntegrateNone, "", "UTF-8", false, nullptr);
        for (const char* name : {"bob", "ann", "cy"})
            ASSERT_EQ(page->MailRoot().CreateMailbox("example.test", name), kMailboxOk);
        ASSERT_EQ(server.CreateSession("bob", "127.0.0.1", &bob), 0);
    }

    virtual std::string TemplateFolder() const { return folder.Path("tmpl/"); }

    CUserMailbox* Box(const char* user) { return page->MailRoot().OpenMailbox(std::string(user) + "@example.test"); }
    CMailFolderStore* MakeFolder(const char* user, const char* name)
    {
        CMailFolderStore* made = nullptr;
        EXPECT_EQ(Box(user)->CreateFolder(name, &made, false, true), kMailboxOk) << name;
        return made;
    }
    void Share(const char* owner, const char* name, const char* who, const char* rights)
    {
        CMailFolderStore* shared = Box(owner)->FindFolder(name);
        if (!shared)
            shared = MakeFolder(owner, name);
        ASSERT_EQ(shared->GetACL()->SetRights(who, rights), 0);
    }
    std::unique_ptr<CUserRecord> Bob() { return db.FindRecord("bob", true); }

    // bob's page after a request of the folder list with act and prm (none
    // when act is empty): the list's text between its markers.
    std::string List(const std::string& act = {}, const std::string& prm = {})
    {
        const DispatchedAnswer answer = Ask("/", act.empty() ? "" : "acomp=wmfl&act=" + act + "&prm=" + prm);
        const size_t begin = answer.body.find("{{");
        const size_t end = answer.body.find("}}");
        if (answer.status != 200 || begin == std::string::npos || end == std::string::npos)
            return "status " + std::to_string(answer.status) + ": " + answer.body;
        return answer.body.substr(begin + 2, end - begin - 2);
    }
    // bob's request of target, a POST of form when it is not empty.
    DispatchedAnswer Ask(const std::string& target, const std::string& form = {})
    {
        return DispatchRequest(server, target, "Cookie: secureid=" + std::string(bob->cookieText.data) + "\r\n",
                               form);
    }

    TempFolder folder;
    WorkingFolderScope inFolder{folder.Path()};
    CUserDatabase db;
    CWebUIServer server;
    CWebMailPage* page = nullptr;
    CWebSession* bob = nullptr;
};

}  // namespace

TEST_F(WebMailTest, FolderPathsNameOwnOrSharedFoldersWithTheRightAsked)
{
    MakeFolder("bob", "Work");
    Share("ann", "Team", "bob", "lr");
    Share("ann", "Drop", "bob", "lri");
    Share("cy", "Team", "cy", "lr");  // not shared with bob
    struct Case {
        const char* path;
        char right;
        const char* found;  // the folder's name, null for none
        bool shared;
    } const cases[] = {
        {"Work", 'r', "Work", false},
        {"work", 'r', "Work", false},
        {"INBOX", 'r', "INBOX", false},
        {"Nowhere", 'r', nullptr, false},
        // The prefix is exact: in another case it names an own folder.
        {"other users/ann/Team", 'r', nullptr, false},
        {"Other Users/ann/Team", 'r', "Team", true},
        {"Other Users/ann/Team", 'i', nullptr, true},
        {"Other Users/ann/Drop", 'i', "Drop", true},
        {"Other Users/ann", 'r', nullptr, true},
        {"Other Users/ann/", 'r', nullptr, true},
        {"Other Users//Team", 'r', nullptr, true},
        {"Other Users/cy/Team", 'r', nullptr, true},
        {"Other Users/nobody/Team", 'r', nullptr, true},
        {"Other Users/ann/Team\r\nX", 'r', nullptr, true},
        {"Work\n", 'r', nullptr, false},
    };
    for (const Case& c : cases) {
        bool shared = !c.shared;
        CMailFolderStore* found = page->OpenFolderByPath(Box("bob"), c.path, nullptr, "bob", c.right, &shared);
        EXPECT_EQ(found ? found->GetName() : std::string("(none)"), c.found ? c.found : "(none)") << c.path;
        EXPECT_EQ(shared, c.shared) << c.path;
    }
}

TEST_F(WebMailTest, ALeaseHoldsASharedFoldersOwnerUntilAnOwnFolderIsUsed)
{
    Share("ann", "Drop", "bob", "lri");
    CMailboxLease lease;
    bool shared = false;
    // Without the right the lease is left alone.
    EXPECT_EQ(page->OpenFolderByPath(Box("bob"), "Other Users/ann/Drop", &lease, "bob", 'x', &shared), nullptr);
    EXPECT_EQ(lease.GetMailbox(), nullptr);
    ASSERT_NE(page->OpenFolderByPath(Box("bob"), "Other Users/ann/Drop", &lease, "bob", 'i', &shared), nullptr);
    EXPECT_EQ(lease.GetMailbox(), Box("ann"));
    EXPECT_EQ(lease.GetName(), CWebMailPage::kLeaseName);
    EXPECT_FALSE(Box("ann")->IsIdle());
    ASSERT_NE(page->OpenFolderByPath(Box("bob"), "INBOX", &lease, "bob", 'i', &shared), nullptr);
    EXPECT_EQ(lease.GetMailbox(), nullptr);
    EXPECT_TRUE(Box("ann")->IsIdle());
}

TEST(WebMailRights, SimpleLettersStandForWholeSets)
{
    struct Case {
        const char* rights;
        const char* simple;
    } const cases[] = {
        {"wiptelrs", "wr"}, {"srletpiw", "wr"}, {"cxkdawiptelrs", "awr"}, {"lrs", "r"},
        {"lr", ""},         {"", ""},           {"cxkdawiptelr", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWebMailPage::SimplifyRights(c.rights), c.simple) << c.rights;
}

TEST_F(WebMailTest, SimpleRightsAreStoredAsTheirACLLetters)
{
    CMailFolderStore* shared = MakeFolder("ann", "Team");
    struct Case {
        const char* simple;
        const char* stored;  // null: no line
    } const cases[] = {{"a", "cxkdawiptelrs"}, {"w", "wiptelrsd"}, {"r", "lrs"}, {"x", nullptr}, {"r", "lrs"}};
    for (const Case& c : cases) {
        CWebMailPage::SetFolderRights(shared, "bob", c.simple);
        std::string rights;
        const bool present = shared->GetACL()->FindEntry("bob", &rights) >= 0;
        EXPECT_EQ(present ? rights : std::string("(none)"), c.stored ? c.stored : "(none)") << c.simple;
        EXPECT_FALSE(shared->GetACL()->IsChanged()) << "saved: " << c.simple;
    }
    // Nothing without a folder or an identifier.
    CWebMailPage::SetFolderRights(nullptr, "bob", "a");
    CWebMailPage::SetFolderRights(shared, "", "a");
    EXPECT_EQ(shared->GetACL()->FindEntry("", nullptr), -1);
}

TEST_F(WebMailTest, SharedFoldersComeWithTheirHeadingsOnce)
{
    EXPECT_TRUE(page->ListSharedFolders(Box("bob"), *Bob(), true).empty());
    Share("cy", "Plans", "bob", "l");
    Share("ann", "Team", "bob", "lr");
    Share("ann", "Drop", "bob", "lri");
    Share("ann", "Hidden", "bob", "r");  // not listable
    Share("bob", "Own", "bob", "lr");    // bob's own mailbox is not "other"
    EXPECT_EQ(page->ListSharedFolders(Box("bob"), *Bob(), true),
              (std::vector<std::string>{"Other Users", "Other Users/ann", "Other Users/ann/Drop",
                                        "Other Users/ann/Team", "Other Users/cy", "Other Users/cy/Plans"}));
    EXPECT_EQ(page->ListSharedFolders(Box("bob"), *Bob(), false),
              (std::vector<std::string>{"Other Users/ann/Drop", "Other Users/ann/Team", "Other Users/cy/Plans"}));
}

TEST_F(WebMailTest, TheTreeListsStandardFoldersFirstAndOpensBranches)
{
    for (const char* name : {"Zoo", "Archive", "Archive/2025", "Archive/2025/Q1", "Archive 2"})
        MakeFolder("bob", name);
    Box("bob")->GetDraftsFolder();
    Box("bob")->GetSentFolder();
    // A user with no shared folders sees no heading.
    EXPECT_EQ(List(), "(0:INBOX:-1:)(1:Drafts:-1:)(2:Sent Items:-1:)|(3:Archive:-1:)(4:Archive 2:-1:)(7:Zoo:-1:)|0");

    Share("ann", "Team", "bob", "lr");
    const std::string closed = "(0:INBOX:-1:)(1:Drafts:-1:)(2:Sent Items:-1:)|(3:Archive:-1:)(4:Archive 2:-1:)"
                               "(7:Other Users:-1:)(10:Zoo:-1:)";
    EXPECT_EQ(List(), closed + "|0");
    EXPECT_EQ(List("ef", "Archive"), "(0:INBOX:-1:)(1:Drafts:-1:)(2:Sent Items:-1:)|(3:Archive:-1:)(5:2025:3:)"
                                     "(4:Archive 2:-1:)(7:Other Users:-1:)(10:Zoo:-1:)|0");
    EXPECT_EQ(List("cf", "Archive"), closed + "|0");
    // Choosing a closed folder opens it; choosing it again keeps it open.
    const std::string chosen = "(0:INBOX:-1:)(1:Drafts:-1:)(2:Sent Items:-1:)|(3:Archive:-1:select)(5:2025:3:)"
                               "(4:Archive 2:-1:)(7:Other Users:-1:)(10:Zoo:-1:)|3";
    EXPECT_EQ(List("sf", "Archive"), chosen);
    EXPECT_EQ(List("sf", "Archive"), chosen);
    EXPECT_EQ(CWebMailPage::CurrentFolder(bob), "Archive");
    // "#<index>" names the entry of that index; the path may come
    // URL-encoded twice.
    EXPECT_EQ(List("ef", "%237"), "(0:INBOX:-1:)(1:Drafts:-1:)(2:Sent Items:-1:)|(3:Archive:-1:select)(5:2025:3:)"
                                  "(4:Archive 2:-1:)(7:Other Users:-1:)(8:ann:7:)(10:Zoo:-1:)|3");
    EXPECT_EQ(List("ef", "Other%2520Users%252Fann"),
              "(0:INBOX:-1:)(1:Drafts:-1:)(2:Sent Items:-1:)|(3:Archive:-1:select)(5:2025:3:)"
              "(4:Archive 2:-1:)(7:Other Users:-1:)(8:ann:7:)(9:Team:8:)(10:Zoo:-1:)|3");
    EXPECT_EQ(List("sf", "Other%20Users%2Fann%2FTeam"),
              "(0:INBOX:-1:)(1:Drafts:-1:)(2:Sent Items:-1:)|(3:Archive:-1:)(5:2025:3:)"
              "(4:Archive 2:-1:)(7:Other Users:-1:)(8:ann:7:)(9:Team:8:select)(10:Zoo:-1:)|9");
}

TEST_F(WebMailTest, OnlyListedFoldersTheUserMayReadBecomeCurrent)
{
    MakeFolder("bob", "Work");
    Share("ann", "Peek", "bob", "l");  // listed, not readable
    const std::string before = List("sf", "Work");
    EXPECT_TRUE(before.ends_with("(6:Work:-1:select)|6")) << before;
    // Not readable, not a folder (the heading), not listed, no such index.
    for (const char* prm : {"Other%20Users%2Fann%2FPeek", "Other%20Users", "Nowhere", "%2399", "%23x",
                            "Other%20Users%2Fcy%2FINBOX"})
        EXPECT_EQ(List("sf", prm), before) << prm;
    EXPECT_EQ(CWebMailPage::CurrentFolder(bob), "Work");
}

namespace {

// The shipped templates.
class WebMailShippedTest : public WebMailTest {
protected:
    std::string TemplateFolder() const override { return folder.Path("webui/"); }
};

}  // namespace

TEST_F(WebMailShippedTest, FolderNamesAreEscapedWhereverTheyAreWritten)
{
    MakeFolder("bob", "<i>x'\"&\\");
    const DispatchedAnswer answer = Ask("/");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body.find("<i>"), std::string::npos) << answer.body;
    // The link text, and the path in the link's script call.
    EXPECT_NE(answer.body.find("class=\"fldrtext\">&lt;i&gt;x&#39;&quot;&amp;\\</a>"), std::string::npos)
        << answer.body;
    EXPECT_NE(answer.body.find("wmfl('sf','&lt;i&gt;x\\&#39;\\&quot;&amp;\\\\')"), std::string::npos)
        << answer.body;
    // The script list, inside a script element.
    EXPECT_NE(answer.body.find("title:'\\x3Ci\\x3Ex\\x27\\x22\\x26\\x5C'"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("name=\"frmcomps\""), std::string::npos);
    EXPECT_NE(answer.body.find("function wmfl("), std::string::npos);
    // Minimised, the list shows only its size bar.
    const DispatchedAnswer small = Ask("/", "acomp=wmfl&act=SZE&prm=min");
    EXPECT_EQ(small.body.find("class=\"folders\""), std::string::npos) << small.body;
    EXPECT_NE(small.body.find("folderlist min"), std::string::npos) << small.body;
}

// The shipped pages write every token they use, in an empty inbox, with a
// message shown and in the compose form: no "Unknown token" comment is
// left in a page, and the session's id (the HttpOnly cookie's value) is
// never written into one.
TEST_F(WebMailShippedTest, PagesLeaveNoUnknownTokenAndNoSessionId)
{
    const std::string id = bob->cookieText.data;
    const auto check = [&](const std::string& form) {
        const DispatchedAnswer answer = Ask("/", form);
        ASSERT_EQ(answer.status, 200) << form;
        EXPECT_EQ(answer.body.find("Unknown token"), std::string::npos) << form << "\n" << answer.body;
        EXPECT_EQ(answer.body.find(id), std::string::npos) << form;
        EXPECT_EQ(answer.body.find(bob->name.data), std::string::npos) << form;
    };
    check("");
    check("acomp=wmev&act=eml&prm=new");
    SFolderMessage message;
    message.raw = "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: s\r\n\r\nsee\r\n";
    ASSERT_EQ(Box("bob")->GetDefaultFolder()->Messages().AddEmail(1000, &message, 0, true, true), 0);
    check("acomp=wmel&act=sf&prm=INBOX");
    check("acomp=wmel&act=se&prm=1");
}

// Every image and script the shipped pages name, in the tree, the list
// (rows of each kind, both sort directions), a message shown and the
// compose form, is there to be served.
TEST_F(WebMailShippedTest, EveryImageAndScriptThePagesNameIsServed)
{
    MakeFolder("bob", "Work");
    MakeFolder("bob", "Work/Sub");
    CMailFolderStore* inbox = Box("bob")->GetDefaultFolder();
    struct Kind {
        int32_t priority, sensitivity;
        uint8_t flags;
        const char* type;
    } const kinds[] = {
        {1, 3, 0, "multipart/mixed; boundary=\"b\""},  // with an attachment
        {-1, 2, 1, "text/plain"},  {0, 1, 1 | 8, "text/plain"}, {0, 0, 1 | 128, "text/plain"},
        {0, 0, 1 | 4, "text/plain"}, {0, 0, 2, "text/plain"},  {0, 0, 1 | 32, "text/plain"},
    };
    for (const Kind& kind : kinds) {
        SFolderMessage message;
        message.raw = std::string("From: Ann <ann@example.test>\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: ") +
                      kind.type +
                      "\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n--b\r\nContent-Type: text/plain; "
                      "name=\"a\"\r\nContent-Disposition: attachment; filename=\"a\"\r\n\r\nx\r\n--b--\r\n";
        message.priority = kind.priority;
        message.sensitivity = kind.sensitivity;
        ASSERT_EQ(inbox->Messages().AddEmail(1000, &message, kind.flags, true, true), 0);
    }
    const std::regex named(R"re(<(?:img|script)\b[^>]*?\bsrc=(?:"([^"]*)"|([^\s>"]+)))re", std::regex::icase);
    std::set<std::string> names;
    for (const char* form : {"acomp=wmel&act=se&prm=rfrsh", "acomp=wmfl&act=ef&prm=Work", "acomp=wmel&act=sf&prm=INBOX",
                             "acomp=wmel&act=srt&prm=date", "acomp=wmel&act=srt&prm=date", "acomp=wmel&act=se&prm=1",
                             "acomp=wmev&act=eml&prm=new"}) {
        const DispatchedAnswer answer = Ask("/", form);
        ASSERT_EQ(answer.status, 200) << form;
        for (std::sregex_iterator it(answer.body.begin(), answer.body.end(), named), end; it != end; ++it)
            names.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    for (const char* expected : {"scr/webmail.js", "img/fldr.gif", "img/expand.gif", "img/collapse.gif", "img/min.gif",
                                 "img/up.gif", "img/down.gif"})
        EXPECT_EQ(names.count(expected), 1u) << expected;
    for (const std::string& name : names) {
        const DispatchedAnswer answer = Ask("/" + name);
        EXPECT_EQ(answer.status, 200) << name;
        EXPECT_FALSE(answer.body.empty()) << name;
    }
}

// Each row shows its importance, sensitivity, attachment and state as
// images, and its own reply and forward links open the compose form on it.
TEST_F(WebMailShippedTest, RowsShowTheirFactsAsImagesAndReplyOrForwardThemselves)
{
    CMailFolderStore* inbox = Box("bob")->GetDefaultFolder();
    struct Kind {
        int32_t priority, sensitivity;
        uint8_t flags;
        bool attached;
        const char* images;
    } const kinds[] = {
        {1, 3, 0, true, "high confidential attach emlunr"},  {-1, 1, 1, false, "low personal spcr eml"},
        {0, 2, 1 | 8, false, "spcr private spcr emlans"},    {0, 0, 1 | 128, false, "spcr spcr spcr emlfwd"},
        {0, 0, 1 | 4 | 8, false, "spcr spcr spcr emldel"},  {0, 0, 2, false, "spcr spcr spcr emlnew"},
    };
    std::string expected;
    for (const Kind& kind : kinds) {
        SFolderMessage message;
        message.raw = std::string("From: Ann <ann@example.test>\r\nSubject: s\r\nMIME-Version: 1.0\r\n") +
                      (kind.attached ? "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                                       "Content-Type: text/plain; name=\"a.txt\"\r\n\r\nx\r\n--b--\r\n"
                                     : "\r\ntext\r\n");
        message.priority = kind.priority;
        message.sensitivity = kind.sensitivity;
        // Listed newest first: in the order of the table.
        ASSERT_EQ(inbox->Messages().AddEmail(10000 - static_cast<time_t>(expected.size()), &message, kind.flags, true,
                                             true),
                  0);
        expected += std::string(kind.images) + " minirply minifwd|";
    }
    const DispatchedAnswer answer = Ask("/", "acomp=wmel&act=sf&prm=INBOX");
    std::string shown;
    const std::regex image(R"re(src="img/([a-z]+)\.gif")re");
    for (size_t at = answer.body.find("<tr class=\"elr\""); at != std::string::npos;) {
        const size_t next = answer.body.find("<tr class=\"elr\"", at + 1);
        const std::string row = answer.body.substr(at, next == std::string::npos ? std::string::npos : next - at);
        for (std::sregex_iterator it(row.begin(), row.end(), image), end; it != end; ++it)
            shown += (*it)[1].str() + (std::next(it) == end ? "|" : " ");
        at = next;
    }
    EXPECT_EQ(shown, expected);
    EXPECT_NE(answer.body.find("wmel('se','rply1')"), std::string::npos);
    EXPECT_NE(answer.body.find("title=\"Forward email\""), std::string::npos);

    CWebComponentList* components = CWebComponentList::Of(bob, false);
    auto* view = components ? dynamic_cast<CWebMailEmailView*>(components->Find(CWebMailEmailView::kName)) : nullptr;
    ASSERT_NE(view, nullptr);
    struct Step {
        const char* prm;
        CWebMailEmailView::Mode mode;
        const char* uid;
    } const steps[] = {
        {"rply2", CWebMailEmailView::kReply, "2"}, {"fwd3", CWebMailEmailView::kForward, "3"},
        // No such row: the form stays as it was.
        {"rply99", CWebMailEmailView::kForward, "3"},
    };
    for (const Step& step : steps) {
        Ask("/", std::string("acomp=wmel&act=se&prm=") + step.prm);
        EXPECT_EQ(view->mode, step.mode) << step.prm;
        EXPECT_EQ(view->uid, step.uid) << step.prm;
    }
    EXPECT_EQ(view->answered, -1);
}

// The occurrences of what in text.
size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The first page, in UTF-8, lists the folders beside the default folder's
// messages: a table of one row a message under a heading cell for each of
// its cells. A folder without messages says so, without a range of rows,
// and so does a search that finds none. The Outlook connector is offered
// only while its files are there.
TEST_F(WebMailShippedTest, TheFirstPageListsFoldersAndMessagesOneRowEach)
{
    CMailFolderStore* inbox = Box("bob")->GetDefaultFolder();
    for (const char* subject : {"one", "two", "three"}) {
        SFolderMessage message;
        message.raw = std::string("From: Ann <ann@example.test>\r\nSubject: ") + subject + "\r\n\r\ntext\r\n";
        ASSERT_EQ(inbox->Messages().AddEmail(1000, &message, 0, true, true), 0);
    }
    const DispatchedAnswer first = Ask("/");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_NE(first.head.find("Content-Type: text/html; charset=UTF-8"), std::string::npos) << first.head;
    EXPECT_NE(first.body.find("<meta charset=\"UTF-8\">"), std::string::npos);
    for (const char* folderName : {"INBOX", "Drafts", "Sent Items"})
        EXPECT_NE(first.body.find(std::string("class=\"fldrtext\">") + folderName + "</a>"), std::string::npos)
            << folderName << "\n" << first.body;
    const size_t head = first.body.find("<thead>");
    const size_t body = first.body.find("<tbody>");
    ASSERT_NE(head, std::string::npos) << first.body;
    ASSERT_NE(body, std::string::npos) << first.body;
    const size_t headings = Count(first.body.substr(head, body - head), "<th class=");
    EXPECT_EQ(headings, 12u);
    const std::string rows = first.body.substr(body, first.body.find("</tbody>") - body);
    EXPECT_EQ(Count(rows, "<tr class=\"elr\""), 3u) << rows;
    EXPECT_EQ(Count(rows, "<td"), 3 * headings) << rows;
    EXPECT_EQ(first.body.find(CWebMailEmailList::kEmptyFolder), std::string::npos);

    const DispatchedAnswer drafts = Ask("/", "acomp=wmel&act=sf&prm=Drafts");
    EXPECT_NE(drafts.body.find(std::string("<td colspan=\"12\">") + CWebMailEmailList::kEmptyFolder + "</td>"),
              std::string::npos)
        << drafts.body;
    EXPECT_EQ(drafts.body.find("1-20"), std::string::npos) << drafts.body;
    Ask("/", "acomp=wmel&act=sf&prm=INBOX");
    const DispatchedAnswer none = Ask("/", "acomp=wmel&search=SUBJECT%20nothing&searchwhere=");
    EXPECT_NE(none.body.find(CWebMailEmailList::kNoneFound), std::string::npos) << none.body;

    EXPECT_EQ(first.body.find("outlookconnector/"), std::string::npos) << "offered without its files";
    folder.Write("webui/outlookconnector.exe", "MZ");
    folder.Write("data/se.dat", "MZ");
    const std::string offered = Ask("/").body;
    EXPECT_NE(offered.find("<a class=\"connector\" href=\"outlookconnector/\">Outlook connector</a>"),
              std::string::npos)
        << offered.substr(0, 600);
}

// A user without a mailbox yet (as every new user) gets one, with its
// special folders, at the first visit; a user without an address has none,
// and the page says so.
TEST_F(WebMailTest, AMailboxIsMadeAtTheFirstVisitAndNoneWithoutAnAddress)
{
    ASSERT_EQ(page->MailRoot().DeleteMailbox("example.test", "bob", true), kMailboxOk);
    EXPECT_EQ(List(), "(0:INBOX:-1:)(1:Drafts:-1:)(2:Sent Items:-1:)||0");
    ASSERT_NE(Box("bob"), nullptr);

    CUserRecord dan(&db);
    dan.SetUserName("dan");
    dan.SetPassword("secret");
    ASSERT_EQ(db.AddUser(&dan, true), 1);
    CWebSession* danSession = nullptr;
    ASSERT_EQ(server.CreateSession("dan", "127.0.0.1", &danSession), 0);
    const DispatchedAnswer answer =
        DispatchRequest(server, "/", "Cookie: secureid=" + std::string(danSession->cookieText.data) + "\r\n");
    EXPECT_NE(answer.body.find(CWebMailFolderList::kNoMailbox), std::string::npos) << answer.body;
}

namespace {

class WebMailListTest : public WebMailTest {
protected:
    void SetUp() override
    {
        WebMailTest::SetUp();
        inbox = Box("bob")->GetDefaultFolder();
        work = MakeFolder("bob", "Work");
        Add(inbox, "alpha", "Zed <zed@example.test>", 1000);  // UID 1
        Add(inbox, "gamma", "Amy <amy@example.test>", 3000);  // UID 2
        Add(inbox, "beta", "bo@example.test", 2000);          // UID 3
    }

    static void Add(CMailFolderStore* into, const char* subject, const char* from, time_t received)
    {
        SFolderMessage message;
        message.raw = std::string("From: ") + from + "\r\nTo: bob@example.test\r\nSubject: " + subject +
                      "\r\n\r\ntext\r\n";
        ASSERT_EQ(into->Messages().AddEmail(received, &message, 0, true, true), 0) << subject;
    }
    // The rows of bob's page after posting form (acomp=wmel and act=se
    // unless form names them), between the markers.
    std::string Rows(const std::string& form)
    {
        std::string posted = form;
        if (posted.find("acomp=") == std::string::npos)
            posted = "acomp=wmel&" + posted;
        if (posted.find("act=") == std::string::npos)
            posted += "&act=se";
        return Between(Ask("/", posted + "&formtoken=" + SessionFormToken(*bob)), "[[", "]]");
    }
    // The text of answer between begin and end.
    static std::string Between(const DispatchedAnswer& answer, const char* begin, const char* end)
    {
        const size_t from = answer.body.find(begin);
        const size_t to = answer.body.find(end, from == std::string::npos ? 0 : from);
        if (answer.status != 200 || from == std::string::npos || to == std::string::npos)
            return "status " + std::to_string(answer.status) + ": " + answer.body;
        return answer.body.substr(from + 2, to - from - 2);
    }
    // The row facts, rights text, sort option and folder choices of bob's page.
    std::string Facts(const std::string& form = "acomp=wmel&act=se&prm=rfrsh")
    {
        return Between(Ask("/", form), "<<", ">>");
    }
    // The choice list of folders as written, with the closing marker.
    static std::string Options(std::initializer_list<const char*> folders)
    {
        std::string list;
        for (const char* each : folders)
            list += std::string("<option value=\"") + each + "\">" + each + "</option>";
        return list + "|";
    }
    CWebMailEmailList* EmailList()
    {
        CWebComponentList* components = CWebComponentList::Of(bob, false);
        if (components)
            for (CWebComponent* component : components->Components())
                if (auto* list = dynamic_cast<CWebMailEmailList*>(component))
                    return list;
        return nullptr;
    }
    struct Step {
        std::string form;
        std::string rows;
    };
    void RunSteps(const std::vector<Step>& steps)
    {
        for (const Step& step : steps)
            EXPECT_EQ(Rows(step.form), step.rows) << step.form;
    }

    CMailFolderStore* inbox = nullptr;
    CMailFolderStore* work = nullptr;
};

}  // namespace

TEST_F(WebMailListTest, PagesAndSortsTheCurrentFolder)
{
    // Until a folder is chosen the default folder is listed.
    EXPECT_EQ(Between(Ask("/"), "[[", "]]"), "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)");
    RunSteps({
        {"act=sf&prm=INBOX", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
        // The date column newest first, again oldest first, and newest first once more.
        {"act=srt&prm=date", "(1 alpha  flg)(3 beta  flg)(2 gamma  flg)"},
        {"act=srt&prm=date", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
        {"act=srt&prm=subj", "(1 alpha  flg)(3 beta  flg)(2 gamma  flg)"},
        {"act=srt&prm=subj", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
        // A display name, else the address.
        {"act=srt&prm=from", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
        {"act=srt&prm=nothing", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
        {"act=sf&prm=INBOX", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
    });
    ASSERT_NE(EmailList(), nullptr);
    EmailList()->pageSize = 2;
    RunSteps({
        {"act=batch&prm=prev", "(2 gamma  flg)(3 beta  flg)"},
        {"act=batch&prm=next", "(1 alpha  flg)"},
        {"act=batch&prm=next", "(1 alpha  flg)"},
        {"act=batch&prm=start", "(2 gamma  flg)(3 beta  flg)"},
        // The last page is the page of the last rows, overlapping none before.
        {"act=batch&prm=end", "(1 alpha  flg)"},
        {"act=batch&prm=prev", "(2 gamma  flg)(3 beta  flg)"},
        // Another folder starts at its first page.
        {"act=sf&prm=Work", ""},
        {"act=sf&prm=INBOX", "(2 gamma  flg)(3 beta  flg)"},
    });
}

// Each row shows its size as a size and its date in the web interface's
// one form: a message of 243 bytes and one of some kilobytes are told
// apart, not both "1KB".
TEST_F(WebMailListTest, RowsShowTheirSizeAndDateAsTheInterfaceDoes)
{
    folder.Write("tmpl/webmailemaillist.tmpl", "[[<?TWK_EMAIL_LIST[(,TWK_SUBJ,|,TWK_SIZE,|,TWK_DATE,)]?>]]");
    SFolderMessage large;
    large.raw = "From: a@example.test\r\nTo: bob@example.test\r\nSubject: large\r\n\r\n" + std::string(1400, 'x') + "\r\n";
    ASSERT_EQ(inbox->Messages().AddEmail(4000, &large, 0, true, true), 0);
    const std::string rows = Rows("act=srt&prm=subj");
    const std::regex row("\\(([a-z]+)\\|([^|]*)\\|<time datetime=\"([0-9T:Z-]+)\">([A-Z][a-z]{2} [0-9]{1,2}, [0-9]{4}, [0-9]{2}:[0-9]{2})</time>\\)");
    std::map<std::string, std::string> sizes;
    for (auto it = std::sregex_iterator(rows.begin(), rows.end(), row); it != std::sregex_iterator(); ++it)
        sizes[(*it)[1]] = (*it)[2];
    ASSERT_EQ(sizes.size(), 4u) << rows;
    EXPECT_TRUE(std::regex_match(sizes["alpha"], std::regex("[1-9][0-9]* bytes"))) << sizes["alpha"];
    EXPECT_EQ(sizes["large"], "1.4 KB");
    EXPECT_NE(rows.find("<time datetime=\"1970-01-01T00:16:40Z\">"), std::string::npos) << rows;
}

TEST_F(WebMailListTest, ActionsMarkPurgeMoveAndCopyChosenRows)
{
    RunSteps({
        {"act=sf&prm=INBOX", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
        {"prm=del1&chk3=on", "(2 gamma  flg)(3 beta del undel)(1 alpha del undel)"},
        {"prm=undel3", "(2 gamma  flg)(3 beta  flg)(1 alpha del undel)"},
        {"prm=flg2", "(2 gamma  unflg)(3 beta  flg)(1 alpha del undel)"},
        {"prm=unflg2", "(2 gamma  flg)(3 beta  flg)(1 alpha del undel)"},
        // Only the messages marked deleted go.
        {"prm=purge", "(2 gamma  flg)(3 beta  flg)"},
        // A move marks the source deleted; a copy leaves it.
        {"prm=move&chk2=on&dlfolders=Work", "(2 gamma del undel)(3 beta  flg)"},
        {"prm=copy&chk3=on&dlfolders=Work", "(2 gamma del undel)(3 beta  flg)"},
        // Into the folder itself or one that is not there: nothing.
        {"prm=move&chk3=on&dlfolders=INBOX", "(2 gamma del undel)(3 beta  flg)"},
        {"prm=move&chk3=on&dlfolders=Nowhere", "(2 gamma del undel)(3 beta  flg)"},
        {"act=sf&prm=Work", "(1 gamma  flg)(2 beta  flg)"},
    });
}

// A page of another site can make the browser send the session's cookie,
// but not the form token: without it in a POST, no action changes anything.
TEST_F(WebMailListTest, ActionsNeedAPostWithTheFormToken)
{
    const std::string unchanged = "(2 gamma  flg)(3 beta  flg)(1 alpha del undel)";
    Rows("act=sf&prm=INBOX");
    EXPECT_EQ(Rows("prm=del1"), unchanged);
    const std::string token = SessionFormToken(*bob);
    const std::string wrong = (token[0] == '0' ? "1" : "0") + token.substr(1);
    const char* const actions[] = {
        "prm=del2&chk3=on", "prm=undel1",  "prm=flg2",  "prm=purge", "prm=move&chk2=on&dlfolders=Work",
        "prm=copy&chk2=on&dlfolders=Work", "prm=move3toWork", "prm=movepurge1toWork", "prm=abadd&chk2=on",
    };
    for (const char* action : actions) {
        const std::string form = std::string("acomp=wmel&act=se&") + action;
        Ask("/", form);
        Ask("/", form + "&formtoken=" + wrong);
        Ask("/?" + form + "&formtoken=" + token);
        EXPECT_EQ(Rows("prm=rfrsh"), unchanged) << action;
    }
    EXPECT_EQ(work->Index().GetCount(), 0);
    EXPECT_EQ(Box("bob")->Addresses().FindAddress("amy@example.test"), nullptr);
}

TEST_F(WebMailListTest, ActionsOnASharedFolderNeedTheirRights)
{
    Share("ann", "Team", "bob", "lr");
    // ann's mailbox may be closed while no lease holds it.
    auto team = [&] { return Box("ann")->FindFolder("Team"); };
    Add(team(), "shared", "ann@example.test", 1000);
    Add(team(), "other", "ann@example.test", 2000);
    const std::string open = "act=sf&prm=" + std::string("Other%20Users/ann/Team");
    RunSteps({
        {open, "(2 other  flg)(1 shared  flg)"},
        {"prm=del1", "(2 other  flg)(1 shared  flg)"},
        {"prm=flg1", "(2 other  flg)(1 shared  flg)"},
        {"prm=move&chk1=on&dlfolders=Work", "(2 other  flg)(1 shared  flg)"},
        {"prm=copy&chk1=on&dlfolders=Work", "(2 other  flg)(1 shared  flg)"},
    });
    // Reading is enough to copy out of it; the move marked nothing.
    EXPECT_EQ(work->Index().GetCount(), 1);
    ASSERT_EQ(team()->GetACL()->SetRights("bob", "lrwt"), 0);
    RunSteps({
        {"prm=flg1", "(2 other  flg)(1 shared  unflg)"},
        {"prm=del2", "(2 other del undel)(1 shared  unflg)"},
        {"prm=purge", "(1 shared  unflg)"},
        // Into a shared folder only with the right to insert.
        {"act=sf&prm=INBOX", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
        {"prm=copy&chk2=on&dlfolders=Other%20Users/ann/Team", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
    });
    EXPECT_EQ(team()->Index().GetCount(), 1);
    ASSERT_EQ(team()->GetACL()->SetRights("bob", "lri"), 0);
    Rows("prm=copy&chk2=on&dlfolders=Other%20Users/ann/Team");
    EXPECT_EQ(team()->Index().GetCount(), 2);
}

TEST_F(WebMailListTest, SearchesTheFolderOrTheMailbox)
{
    Add(work, "gamma ray", "amy@example.test", 500);
    const std::string workIndex = [&] {
        const std::vector<std::string> names = Box("bob")->GetFolderNames();
        return std::to_string(std::find(names.begin(), names.end(), "Work") - names.begin());
    }();
    RunSteps({
        {"act=sf&prm=INBOX", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
        {"search=beta", "(3 beta  flg)"},
        {"search=SUBJECT%20gamma", "(2 gamma  flg)"},
        {"search=SUBJECT%20gamma&searchwhere=*", "(2 gamma  flg)(1:" + workIndex + " gamma&nbsp;ray  flg)"},
        {"search=FROM%20zed%20OR%20SUBJECT%20beta", "(3 beta  flg)(1 alpha  flg)"},
        {"search=nothing", ""},
        {"search=", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
    });
    // A hit in another folder keeps its folder in its id and moves out of it.
    Rows("search=SUBJECT%20gamma&searchwhere=*");
    MakeFolder("bob", "Archive");
    Rows("prm=move&chk1%3A" + workIndex + "=on&dlfolders=Archive");
    EXPECT_EQ(work->Flags().GetFlagsByUID(1) & 4, 4);
    EXPECT_EQ(inbox->Flags().GetFlagsByUID(1) & 4, 0);
    EXPECT_EQ(Box("bob")->FindFolder("Archive")->Index().GetCount(), 1);
}

TEST_F(WebMailListTest, RowsShowImportanceSensitivityAttachmentsAndSenders)
{
    SFolderMessage message;
    message.raw = "From: \"Ann Lee\" <ann@example.test>\r\nSubject: report\r\nImportance: high\r\n"
                  "Sensitivity: Private\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n"
                  "--b\r\nContent-Type: application/pdf; name=\"Q3 Report.PDF\"\r\n"
                  "Content-Disposition: attachment\r\n\r\nJVBERi0=\r\n--b--\r\n";
    message.priority = 1;
    message.sensitivity = 2;
    ASSERT_EQ(inbox->Messages().AddEmail(4000, &message, 0, true, true), 0);
    EXPECT_EQ(Rows("act=sf&prm=INBOX"), "(4 report  flg)(2 gamma  flg)(3 beta  flg)(1 alpha  flg)");
    EXPECT_EQ(Facts(), "(!High~Private@Q3 Report.PDF/pdf Ann Lee ann@example.test)( Amy amy@example.test)"
                       "( bo@example.test bo@example.test)( Zed zed@example.test)||d|" + Options({"INBOX", "Drafts", "Sent Items", "Work"}));
}

TEST_F(WebMailListTest, TheAttachmentShownIsTheFirstAttachmentPartWithItsNameDecoded)
{
    const std::string file = "--b\r\nContent-Type: application/msword; name=\"real.doc\"\r\n"
                             "Content-Disposition: attachment\r\n\r\n0M8R\r\n--b--\r\n";
    struct Case {
        const char* what;
        std::string header;  // after From and Subject
        std::string body;
        const char* shown;
    } const cases[] = {
        {"a header field after the Content-Type", "Content-Type: multipart/mixed; boundary=\"b\"\r\nX-Note: username=eve\r\n",
         "--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n" + file, "@real.doc/doc"},
        {"a part quoted in the text", "Content-Type: multipart/mixed; boundary=\"b\"\r\n",
         "--b\r\nContent-Type: text/plain\r\n\r\nIt said:\r\nContent-Type: text/plain; name=\"fake.txt\"\r\n\r\n" + file,
         "@real.doc/doc"},
        {"an encoded name", "Content-Type: multipart/mixed; boundary=\"b\"\r\n",
         "--b\r\nContent-Type: application/zip; name=\"=?UTF-8?B?csOpc3Vtw6kuWklQ?=\"\r\n\r\nUEsDBA==\r\n--b--\r\n",
         "@r\xC3\xA9sum\xC3\xA9.ZIP/zip"},
        {"a name in the disposition only", "Content-Type: multipart/mixed; boundary=\"b\"\r\n",
         "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"only.pdf\"\r\n\r\n"
         "JVBERi0=\r\n--b--\r\n",
         "@only.pdf/pdf"},
    };
    time_t received = 4000;
    for (const Case& c : cases) {
        SFolderMessage message;
        message.raw = "From: ann@example.test\r\nSubject: files\r\nMIME-Version: 1.0\r\n" + c.header + "\r\n" + c.body;
        ASSERT_EQ(inbox->Messages().AddEmail(received++, &message, 0, true, true), 0) << c.what;
        const std::string facts = Facts();
        EXPECT_EQ(facts.substr(0, facts.find(' ')), std::string("(") + c.shown) << c.what;
    }
}

TEST_F(WebMailListTest, ASharedFolderSaysWhichRightsTheUserLacks)
{
    Share("ann", "Team", "bob", "lr");
    Rows("act=sf&prm=Other%20Users/ann/Team");
    const std::string choices = Options({"INBOX", "Drafts", "Sent Items", "Work", "Other Users/ann/Team"});
    EXPECT_EQ(Facts(), "|no-t|d|" + choices);
    ASSERT_EQ(Box("ann")->FindFolder("Team")->GetACL()->SetRights("bob", "lrt"), 0);
    EXPECT_EQ(Facts(), "||d|" + choices);
}

TEST_F(WebMailListTest, MovesListedRowsAndPurgesThemFromTheirSource)
{
    MakeFolder("bob", "Archive");
    RunSteps({
        {"act=sf&prm=INBOX", "(2 gamma  flg)(3 beta  flg)(1 alpha  flg)"},
        {"prm=move1,3toWork", "(2 gamma  flg)(3 beta del undel)(1 alpha del undel)"},
        {"prm=movepurge2toArchive", "(3 beta del undel)(1 alpha del undel)"},
        {"prm=move2,x3toWork", "(3 beta del undel)(1 alpha del undel)"},
    });
    EXPECT_EQ(work->Index().GetCount(), 2);
    EXPECT_EQ(Box("bob")->FindFolder("Archive")->Index().GetCount(), 1);
}

TEST_F(WebMailListTest, SendersGoIntoTheAddressBookWithoutMarkup)
{
    Add(inbox, "hostile", "\"x<script>y''z\" <kim@example.test>", 500);  // UID 4
    Rows("act=sf&prm=INBOX");
    Rows("prm=abadd&chk1=on&chk4=on");
    CXMLElement* zed = Box("bob")->Addresses().FindAddress("zed@example.test");
    CXMLElement* kim = Box("bob")->Addresses().FindAddress("kim@example.test");
    ASSERT_NE(zed, nullptr);
    ASSERT_NE(kim, nullptr);
    EXPECT_STREQ(zed->GetAttribute("name"), "Zed");
    EXPECT_STREQ(kim->GetAttribute("name"), "x >y-z");
    EXPECT_EQ(Box("bob")->Addresses().FindAddress("amy@example.test"), nullptr);
}

TEST_F(WebMailListTest, PagesAsTheUserSetsAndTheSentFolderShowsRecipients)
{
    std::unique_ptr<CUserRecord> user = Bob();
    user->SetSettingInt("emlviewlistcount", 2);
    ASSERT_GE(db.SaveUser(user.get(), true, false), 0);
    EXPECT_EQ(Rows("act=sf&prm=INBOX"), "(2 gamma  flg)(3 beta  flg)");
    EXPECT_EQ(Rows("act=batch&prm=next"), "(1 alpha  flg)");
    // The recipient (to bob@example.test) in the sender's place.
    Add(Box("bob")->GetSentFolder(), "sent", "Kim <kim@example.test>", 100);
    Rows("act=sf&prm=Sent%20Items");
    EXPECT_EQ(Facts().substr(0, 36), "( bob@example.test kim@example.test)");
}

// A row opens in the view; "prev" and "next" step to its neighbours in the
// order the list shows, staying at either end; a search hit in another
// folder makes that folder current; previews follow the user's settings.
TEST_F(WebMailListTest, RowsOpenInTheViewStepInTheOrderListedAndShowPreviews)
{
    folder.Write("tmpl/webmail.tmpl", "<?TWK_COMP_wmel?><?TWK_COMP_wmev?>");
    folder.Write("tmpl/webmailemaillist.tmpl", "[[<?TWK_EMAIL_LIST[(,TWK_UID, ,TWK_SUBJ,:,TWK_CONT,)]?>]]");
    folder.Write("tmpl/webmailemailview.tmpl", "<<<?TWK_SELECTEDEMAILSTART?><?TWK_EMAIL_HEADER_SUBJECT?><?TWK_SELECTEDEMAILEND?>>>");
    Add(work, "delta", "amy@example.test", 500);
    const std::string workIndex = [&] {
        const std::vector<std::string> names = Box("bob")->GetFolderNames();
        return std::to_string(std::find(names.begin(), names.end(), "Work") - names.begin());
    }();
    EXPECT_EQ(Rows("act=sf&prm=INBOX"), "(2 gamma:)(3 beta:)(1 alpha:)");
    struct Step {
        const char* form;
        const char* shown;
    } const steps[] = {
        {"se&prm=3", "beta"},     {"se&prm=next", "alpha"}, {"se&prm=next", "alpha"}, {"se&prm=prev", "beta"},
        {"se&prm=prev", "gamma"}, {"se&prm=prev", "gamma"}, {"se&prm=99", "gamma"},   {"srt&prm=subj", "gamma"},
        {"se&prm=prev", "beta"},  {"se&prm=prev", "alpha"},
    };
    for (const Step& step : steps)
        EXPECT_EQ(Facts("acomp=wmel&act=" + std::string(step.form)), step.shown) << step.form;
    // Unsorted, the rows are listed newest first and "prev" is the message before in the folder.
    ASSERT_NE(EmailList(), nullptr);
    EmailList()->sortKey = CWebMailEmailList::kSortNone;
    EXPECT_EQ(Facts("acomp=wmel&act=se&prm=3"), "beta");
    EXPECT_EQ(Facts("acomp=wmel&act=se&prm=prev"), "gamma");
    // With no row ticked, the message the view shows gives the sender to the address book.
    EXPECT_EQ(Facts("acomp=wmev&act=se&prm=1"), "alpha");
    Rows("prm=abadd");
    EXPECT_NE(Box("bob")->Addresses().FindAddress("zed@example.test"), nullptr);
    EXPECT_EQ(Box("bob")->Addresses().FindAddress("amy@example.test"), nullptr);

    Rows("search=SUBJECT%20delta&searchwhere=*");
    EXPECT_EQ(Facts("acomp=wmel&act=se&prm=1:" + workIndex), "delta");
    EXPECT_EQ(CWebMailPage::CurrentFolder(bob), "Work");

    std::unique_ptr<CUserRecord> user = Bob();
    user->SetSettingOnOff("emlviewsnippet", true);
    user->SetSettingInt("emlviewlinewidth", 3);
    ASSERT_GE(db.SaveUser(user.get(), true, false), 0);
    Add(inbox, "long", "amy@example.test", 4000);
    EXPECT_EQ(Rows("search=&act=sf&prm=INBOX"), "(4 long:tex...)(2 gamma:tex...)(3 beta:tex...)(1 alpha:tex...)");
}
