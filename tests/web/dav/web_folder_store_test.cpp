// The web folder store: definition files (written and read back), the
// folder a request path belongs to, who may use it, the users' own folders
// made on demand, and the administration operations on folders.
#include "core/xml/xml_document.h"
#include "net/http_web_session.h"
#include "tests/support/temp_folder.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_result.h"
#include "web/dav/web_folder_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <regex>
#include <string>

namespace {

// A temporary directory holds the definitions (defs), the served files (served) and the users'
// folders (user). Tests that make folders through the store call Load first, because it names the
// directory for definition files and the default quota.
class WebFolderStoreTest : public ::testing::Test {
protected:
    // The quota is given in megabytes, while a folder's quota counts kilobytes: 512 here is 512 *
    // 1024 there.
    WebFolderStoreTest() { store.SetUserFolders(true, 512, files.Path("user/"), "/userfolders/"); }

    // A definitions folder holding the named definition texts, loaded with a
    // default quota of 1024 MB.
    void Load(const std::vector<std::pair<std::string, std::string>>& definitions)
    {
        for (const auto& [name, text] : definitions)
            files.Write("defs/" + name, text);
        // With an empty list nothing has created defs, and loading must succeed all the same. A
        // failed ASSERT leaves only this helper; the test calling it goes on.
        ASSERT_EQ(store.LoadFolders(1024, files.Path("defs")), kWebFolderDone);
    }
    // The URI starts with a slash and so also completes the local path: "/a" is served from
    // served/a. The flag is set after creation.
    CWebFolder* Add(const std::string& uri, bool enable = true)
    {
        CWebFolder* folder = store.CreateFolder(uri, files.Path("served" + uri), uri, false);
        folder->enable = enable;
        return folder;
    }
    // A null user gives a session in which nobody is logged in, which is not the same as no
    // session at all.
    static std::unique_ptr<CWebSession> Session(const char* user)
    {
        auto session = std::make_unique<CWebSession>();
        if (user)
            session->SetUser(user);
        return session;
    }

    TempFolder files;
    CWebFolderStore store;
};

TEST_F(WebFolderStoreTest, DefinitionIsWrittenInItsFixedForm)
{
    // 3000 + 2200 bytes are 5.08 KB, written as size 5. Rounding each file down first would give 2
    // + 2 = 4, so the bytes are added before they are divided. The count of 4 is two files and two
    // directories.
    files.Write("served/a.bin", std::string(3000, 'a'));
    files.Write("served/sub/b.bin", std::string(2200, 'b'));
    // Both files get one time, so modutc does not depend on which is taken. The directories keep
    // the present time, which therefore must not be the one written.
    const struct utimbuf times = {1700000000, 1700000000};
    ASSERT_EQ(utime(files.Path("served/a.bin").c_str(), &times), 0);
    ASSERT_EQ(utime(files.Path("served/sub/b.bin").c_str(), &times), 0);
    CWebFolder folder;
    folder.uid = "u1";
    folder.name = "Team & \"friends\"";
    folder.uri = "/team";
    folder.owner = "Administrator";
    folder.quota = 2048;
    folder.browse = false;
    folder.submit = true;
    folder.aliases = {"team@example.com", "t@example.com"};
    folder.SetLocalPath(files.Path("served"));
    CStr text;
    folder.WriteDefinition(text);
    // The creation time is the directory's birth time: only its form is fixed.
    const std::string written = std::regex_replace(std::string(text.View()),
                                                   std::regex(" createutc=\"(-1|[0-9]+)\""), " createutc=\"T\"");
    // Double quotes in the name become single ones, while the ampersand is escaped. login and
    // enable were not set above, so their 1 is what a new folder starts with. The line ends are
    // mixed, and that is part of the form.
    EXPECT_EQ(written, "<webfolder uid=\"u1\" login=\"1\" enable=\"1\" browse=\"0\" uri=\"/team\""
                       " name=\"Team &amp; 'friends'\" owner=\"Administrator\" modutc=\"1700000000\""
                       " createutc=\"T\" count=\"4\" size=\"5\" quota=\"2048\" quotapc=\"0\" submit=\"1\""
                       " notify=\"0\">\n\t<path>" +
                           files.Path("served") +
                           "</path>\r\n<alias>team@example.com,t@example.com</alias>\r\n</webfolder>\r\n");
}

TEST_F(WebFolderStoreTest, SavedDefinitionsReadBack)
{
    Load({});
    // The angle brackets only survive if the name is escaped on writing and decoded on reading.
    CWebFolder* made = store.CreateFolder("Shared <docs>", files.Path("served/docs"), "/docs", false);
    made->owner = "Administrator";
    made->quota = 4096;
    made->login = false;
    made->notify = true;
    made->notifyTo = {"a@example.com", "b@example.com"};
    made->aliases = {"docs@example.com"};
    ASSERT_EQ(store.SaveChanged(), kWebFolderDone);
    EXPECT_FALSE(made->changed);
    // Copied before Reload, after which the pointer made is no longer used.
    const std::string uid = made->uid;

    store.Reload();
    // Must hold before front() is called, which is undefined on an empty list.
    ASSERT_EQ(store.Folders().size(), 1u);
    const CWebFolder& read = *store.Folders().front();
    EXPECT_EQ(read.uid, uid);
    EXPECT_EQ(read.name, "Shared <docs>");
    EXPECT_EQ(read.uri, "/docs");
    EXPECT_EQ(read.owner, "Administrator");
    EXPECT_EQ(read.LocalPath(), files.Path("served/docs"));
    EXPECT_EQ(read.quota, 4096);
    EXPECT_FALSE(read.login);
    // enable, browse and submit were not touched by this test: they come back as CreateFolder set
    // them.
    EXPECT_TRUE(read.enable);
    EXPECT_TRUE(read.browse);
    EXPECT_TRUE(read.notify);
    EXPECT_FALSE(read.submit);
    EXPECT_EQ(read.notifyTo, (std::vector<std::string>{"a@example.com", "b@example.com"}));
    EXPECT_EQ(read.aliases, (std::vector<std::string>{"docs@example.com"}));
    EXPECT_FALSE(read.changed);
}

TEST_F(WebFolderStoreTest, ReadingDefinitionsFillsQuotaAndURIAndSkipsBadFiles)
{
    Load({
        {"user.dat", "<webfolder uid=\"user\" uri=\"/userfolders/bob/\" enable=\"1\"><path>/x</path></webfolder>"},
        {"shared.dat", "<webfolder uid=\"shared\" uri=\"shared/\" enable=\"yes\"><path>/y</path></webfolder>"},
        {"fixed.dat", "<webfolder uid=\"fixed\" uri=\"/fixed\" quota=\"77\"><path>/z</path></webfolder>"},
        {"broken.dat", "<webfolder uid=\"broken\" uri=\"/broken\"><path>"},
        {"empty.dat", ""},
        {"other.txt", "<webfolder uid=\"other\" uri=\"/other\"/>"},
    });
    // Three of the six are left out: broken.dat ends inside its path element, empty.dat has no
    // content, and other.txt lacks the .dat ending.
    ASSERT_EQ(store.Folders().size(), 3u);
    const CWebFolder* user = store.FindByUid("user");
    const CWebFolder* shared = store.FindByUid("shared");
    const CWebFolder* fixed = store.FindByUid("fixed");
    ASSERT_TRUE(user && shared && fixed);
    // URIs are brought to one form, with a slash in front and none at the end.
    EXPECT_EQ(user->uri, "/userfolders/bob");
    // A missing quota is filled in by place: below /userfolders/ the 512 MB for users, elsewhere
    // the 1024 MB given to Load. A quota in the file, as the 77 of fixed, is kept.
    EXPECT_EQ(user->quota, 512 * 1024);
    // Filling in values marks the folder as changed; fixed needed nothing and stays unchanged.
    EXPECT_TRUE(user->changed);
    EXPECT_EQ(shared->uri, "/shared");
    EXPECT_EQ(shared->quota, 1024 * 1024);
    EXPECT_TRUE(shared->enable);
    EXPECT_EQ(fixed->quota, 77);
    EXPECT_FALSE(fixed->changed);
    // A missing enable means disabled, while "yes" counts as true.
    EXPECT_FALSE(fixed->enable);
    EXPECT_EQ(store.FindByUid("broken"), nullptr);
    EXPECT_EQ(store.FindByUid("Shared"), nullptr) << "uids are compared exactly";
}

TEST_F(WebFolderStoreTest, FoldersMadeTogetherGetTheirOwnUidAndFile)
{
    Load({});
    // Name, path and URI are the same for both, so the uid cannot be made from these alone.
    CWebFolder* first = store.CreateFolder("Same", "/srv/same", "/same", true);
    CWebFolder* second = store.CreateFolder("Same", "/srv/same", "/same", true);
    // The uid also names the definition file, so very long names and paths must not carry over
    // into its length.
    CWebFolder* long_ = store.CreateFolder(std::string(400, 'n'), "/srv/" + std::string(300, 'p'), "/long", true);
    EXPECT_NE(first->uid, second->uid);
    EXPECT_NE(first->definitionPath, second->definitionPath);
    EXPECT_LE(long_->uid.size(), CWebFolderStore::kMaxUidLength);
    for (const CWebFolder* folder : {first, second, long_}) {
        EXPECT_FALSE(folder->uid.empty());
        // A slash or a dot in the uid would change which file the path below points to.
        EXPECT_EQ(folder->uid.find_first_of("/\\.+= \r\n"), std::string::npos) << folder->uid;
        EXPECT_EQ(folder->definitionPath, files.Path("defs/") + folder->uid + ".dat");
        // Folders created with true have their file at once, without SaveChanged.
        EXPECT_TRUE(std::filesystem::exists(folder->definitionPath));
        EXPECT_EQ(store.FindByUid(folder->uid), folder);
    }
    // Reading back keeps all three, even the two that share a URI.
    store.Reload();
    EXPECT_EQ(store.Folders().size(), 3u);
}

TEST_F(WebFolderStoreTest, RequestPathsBelongToTheLongestCoveringFolder)
{
    Load({});
    Add("/a");
    Add("/a/b");
    // The same URI as /a/b when case is ignored, but disabled, so an enabled-only search must pass
    // over it.
    Add("/A/B", false);
    Add("/c", false);
    Add("/a/b/d");
    // A folder covers whole steps only: /a/bc falls to /a and not to /a/b, and /ab to none.
    // /a/b/d/e is covered by three folders, and the longest URI wins.
    const struct {
        const char* path;
        const char* uri;  // null: none
    } cases[] = {
        {"/a/b/c", "/a/b"}, {"/a/bc", "/a"},  {"/A/B/x", "/a/b"}, {"/a", "/a"},   {"/a/", "/a"},
        {"//a/b", "/a/b"},  {"/ab", nullptr}, {"/c/x", nullptr},  {"/", nullptr}, {"/a/b/d/e", "/a/b/d"},
    };
    for (const auto& c : cases) {
        const CWebFolder* found = store.FindFolder(c.path, false, true);
        // No folder and a null expectation both become an empty string, which no folder added here
        // has as its URI.
        EXPECT_EQ(found ? found->uri : "", c.uri ? c.uri : "") << c.path;
    }
    ASSERT_NE(store.FindFolder("/c/x", false, false), nullptr) << "a disabled folder without enabledOnly";
    EXPECT_EQ(store.FindFolder("/A/B", true, false), store.FindFolder("/a/b", true, false)) << "the earlier one";
    EXPECT_EQ(store.FindFolder("/a/b/c", true, true), nullptr) << "exact mode needs the whole path";
    EXPECT_EQ(store.FindFolder("/a/b", true, true)->uri, "/a/b");
}

TEST_F(WebFolderStoreTest, AccessNeedsALoggedInUserUnlessTheFolderIsOpen)
{
    Load({});
    CWebFolder* open = Add("/open");
    open->login = false;
    CWebFolder* closed = Add("/closed");
    const auto bob = Session("bob");
    const auto anonymous = Session(nullptr);
    // A logged-in user passes each time. Without one, both authRequired and the folder's login
    // must be off; where there is no folder, authRequired alone decides.
    const struct {
        bool authRequired;
        const CWebFolder* folder;
        const CWebSession* session;
        bool allowed;
    } cases[] = {
        {true, closed, bob.get(), true},     {true, closed, nullptr, false},
        {true, open, nullptr, false},        {false, open, nullptr, true},
        {false, closed, nullptr, false},     {true, closed, anonymous.get(), false},
        {false, open, anonymous.get(), true}, {true, nullptr, bob.get(), true},
        {true, nullptr, nullptr, false},     {false, nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        store.authRequired = c.authRequired;
        EXPECT_EQ(store.CheckAccess(c.folder, c.session), c.allowed)
            << c.authRequired << " " << (c.folder ? c.folder->uri : "none") << " "
            << (c.session ? c.session->user.View() : "no session");
    }
}

TEST_F(WebFolderStoreTest, UsersFolderIsMadeOnDemandAndServesItsUserAlone)
{
    Load({});
    const auto bob = Session("bob");
    const auto alice = Session("alice");
    // None of these four may make a folder: another user's path, a name that merely begins with
    // bob, the name in another case, and no session.
    store.PrepareRequest("/userfolders/bob/doc.txt", alice.get());
    store.PrepareRequest("/userfolders/bobby/doc.txt", bob.get());
    store.PrepareRequest("/userfolders/Bob/doc.txt", bob.get());
    store.PrepareRequest("/userfolders/bob/doc.txt", nullptr);
    EXPECT_TRUE(store.Folders().empty());
    EXPECT_FALSE(files.Exists("user/bob"));

    // The path names a file inside, yet the folder made is the user's own, /userfolders/bob.
    store.PrepareRequest("/userfolders/bob/doc.txt", bob.get());
    ASSERT_EQ(store.Folders().size(), 1u);
    CWebFolder* folder = store.FindFolder("/userfolders/bob/doc.txt", false, true);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->uri, "/userfolders/bob");
    EXPECT_EQ(folder->owner, "bob");
    EXPECT_EQ(folder->name, "bob");
    EXPECT_EQ(folder->quota, 512 * 1024);
    EXPECT_TRUE(folder->login);
    // Unlike the folders made by CreateFolder, a user's folder starts with browsing off.
    EXPECT_FALSE(folder->browse);
    EXPECT_TRUE(std::filesystem::is_directory(files.Path("user/bob")));
    EXPECT_EQ(folder->LocalPath(), files.Path("user/bob"));
    EXPECT_TRUE(std::filesystem::exists(folder->definitionPath));
    EXPECT_TRUE(store.CheckAccess(folder, bob.get()));
    // Alice is logged in, but only the owner gets into a user's folder.
    EXPECT_FALSE(store.CheckAccess(folder, alice.get()));
    store.authRequired = false;
    folder->login = false;
    EXPECT_FALSE(store.CheckAccess(folder, nullptr)) << "a user folder is never open to all";

    store.PrepareRequest("/userfolders/bob", bob.get());
    EXPECT_EQ(store.Folders().size(), 1u) << "made once";
    store.Reload();
    EXPECT_EQ(store.Folders().size(), 1u) << "and saved";
}

TEST_F(WebFolderStoreTest, UserNamesThatCannotBeAFolderGetNone)
{
    Load({});
    // As a directory name ".." would be the parent of the users' directory and "." that directory
    // itself.
    for (const char* user : {"..", "."}) {
        const auto session = Session(user);
        store.PrepareRequest(std::string("/userfolders/") + user + "/x", session.get());
    }
    EXPECT_TRUE(store.Folders().empty());
}

TEST_F(WebFolderStoreTest, UserFoldersOffOrOtherQuota)
{
    Load({});
    const auto bob = Session("bob");
    // With user folders off, even bob's request for his own path makes nothing.
    store.SetUserFolders(false, 512, files.Path("user/"), "/userfolders/");
    store.PrepareRequest("/userfolders/bob/x", bob.get());
    EXPECT_TRUE(store.Folders().empty());
    // Path and URI come without their ending slashes here, and the folder's URI must come out the
    // same.
    store.SetUserFolders(true, 0, files.Path("user"), "/userfolders");
    store.PrepareRequest("/userfolders/bob/x", bob.get());
    ASSERT_EQ(store.Folders().size(), 1u);
    EXPECT_EQ(store.Folders().front()->quota, 1024 * 1024) << "no user-folder quota: the default";
    EXPECT_EQ(store.Folders().front()->uri, "/userfolders/bob");
}

TEST_F(WebFolderStoreTest, DeletingAFolderKeepsItsFiles)
{
    Load({});
    files.Write("served/docs/keep.txt", "kept");
    CWebFolder* folder = store.CreateFolder("Docs", files.Path("served/docs"), "/docs", true);
    // Both are copied because the folder pointer must not be used once DeleteFolder has succeeded.
    const std::string uid = folder->uid;
    const std::string definition = folder->definitionPath;
    EXPECT_EQ(store.DeleteFolder("nobody"), kWebFolderNoSuchUid);
    EXPECT_EQ(store.DeleteFolder(uid), kWebFolderDone);
    EXPECT_EQ(store.FindByUid(uid), nullptr);
    EXPECT_FALSE(std::filesystem::exists(definition));
    EXPECT_EQ(files.Read("served/docs/keep.txt"), "kept");
    EXPECT_EQ(store.DeleteFolder(uid), kWebFolderNoSuchUid);
}

TEST_F(WebFolderStoreTest, ClearingEmptiesTheFolderButNeverASystemFolder)
{
    Load({});
    files.Write("served/docs/a.txt", std::string(4096, 'a'));
    files.Write("served/docs/sub/b.txt", "b");
    // Lies beside the folder to be cleared, to show that the clearing stays inside.
    files.Write("served/outside.txt", "stays");
    CWebFolder* folder = store.CreateFolder("Docs", files.Path("served/docs"), "/docs", true);
    // 4096 + 1 bytes, rounded down to 4 KB. Asking now also makes the store of a computed size
    // that ClearFolder has to drop.
    EXPECT_EQ(folder->GetSizeKB(), 4);
    EXPECT_EQ(store.ClearFolder(folder->uid), kWebFolderDone);
    EXPECT_TRUE(std::filesystem::is_empty(files.Path("served/docs")));
    EXPECT_EQ(folder->GetSizeKB(), 0) << "the size is computed again";
    EXPECT_EQ(files.Read("served/outside.txt"), "stays");
    EXPECT_EQ(store.ClearFolder("nobody"), kWebFolderNoSuchUid);
    // These are mostly real directories of the machine running the test, so the refusal has to
    // come before anything is removed. /etc/ and /home/../etc are other spellings of /etc, and abc
    // is a relative path.
    for (const char* path : {"/", "/etc", "/etc/", "/usr/share", "/var", "/boot", "/proc", "/sys", "/dev", "/home",
                             "/home/../etc", "/tmp", "abc"}) {
        folder->SetLocalPath(path);
        EXPECT_EQ(store.ClearFolder(folder->uid), kWebFolderFailed) << path;
    }
}

TEST_F(WebFolderStoreTest, SizeIsKeptUntilThePathChanges)
{
    files.Write("served/a.bin", std::string(10 * 1024, 'a'));
    CWebFolder folder;
    folder.SetLocalPath(files.Path("served"));
    // Added before the size was ever computed, the 5 is dropped: the first GetSizeKB walks the
    // directory and finds 10, not 15.
    folder.AddSizeKB(5);
    EXPECT_EQ(folder.GetSizeKB(), 10) << "nothing is added to a size not yet known";
    EXPECT_EQ(folder.FileCount(), 2) << "the file and the folder walked";
    files.Write("served/b.bin", std::string(10 * 1024, 'b'));
    // The new file was written behind the folder's back, and the size already known is returned
    // without another walk.
    EXPECT_EQ(folder.GetSizeKB(), 10);
    folder.AddSizeKB(3);
    // 10 + 3 - 20 would be -7, which is held at 0.
    folder.AddSizeKB(-20);
    EXPECT_EQ(folder.GetSizeKB(), 0) << "never below nothing";
    // Setting the path drops the known size even when the path is the same, so the next call finds
    // both files of 10 KB.
    folder.SetLocalPath(files.Path("served"));
    EXPECT_EQ(folder.GetSizeKB(), 20);
}

}  // namespace
