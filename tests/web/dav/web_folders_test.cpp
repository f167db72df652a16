// The Web Folders component: its settings, and the WEBFOLDER*
// administration verbs with their codes and texts.
#include "core/config/config.h"
#include "core/service/admin_result.h"
#include "core/xml/xml_document.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/host/admin_verb.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_store.h"
#include "web/dav/web_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace {

// Drives the component without a web server: Configure feeds it settings text, and Verb runs one
// administration verb with a query and a body and returns its code and reply. The tests then check
// the answer against the component's store and the files on disk. There is no store until
// Configure has run, so UidOf may be called only after it. The temp folder is the working folder,
// so relative paths end up in it.
class WebFoldersTest : public ::testing::Test {
protected:
    WebFoldersTest() { EXPECT_TRUE(LoadShippedDescriptor(descriptor)); }

    // Configures the component from the settings file text.
    void Configure(const std::string& settings = "")
    {
        CConfig config;
        // With no text the config stays empty and the component falls back on its own defaults.
        if (!settings.empty())
            config.LoadText(settings.c_str());
        folders.Configure(&config, descriptor.root, 0);
    }
    AdminVerbAnswer Verb(const char* verb, const std::string& query = "", const std::string& body = "")
    {
        // RunAdminVerb makes the request and the reply and hands them to the lambda, which passes
        // them on to the component. The lambda holds references to the arguments, which is enough
        // because it is used only during this call.
        return RunAdminVerb(
            [&](CHTTPRequest* request, CAdminReply* reply) { return RunSourceVerb(folders, verb, request, reply); },
            verb, query, body);
    }
    // The uid of the folder of that URI.
    std::string UidOf(const std::string& uri)
    {
        const CWebFolder* folder = folders.Store()->FindFolder(uri, true, false);
        // An empty string means there is no such folder; callers that go on to use the uid check
        // for that first.
        return folder ? folder->uid : "";
    }

    TempFolder disk;
    WorkingFolderScope inside{disk.Path()};
    CXMLDocument descriptor;
    CWebFolders folders{nullptr};
};

TEST_F(WebFoldersTest, VerbsWithoutTheStoreSaySo)
{
    // Configure is not called, so there is no store. The empty bodies show the order of the
    // checks: deleting and clearing refuse an empty list of uids before they look for the store,
    // and only with a uid do they say it is missing.
    const struct {
        const char* verb;
        const char* body;
        int32_t code;
        const char* reply;
    } cases[] = {
        {"WEBFOLDERGETLIST", "", kAdminInternal, ""},
        {"WEBFOLDERGET", "", kAdminInternal, "Webfolders not enabled"},
        {"WEBFOLDERADD", "Name=x", kAdminInternal, "Webfolders not enabled"},
        {"WEBFOLDERSET", "Name=x", kAdminInternal, "Webfolders not enabled"},
        {"WEBFOLDERDELETE", "", kAdminBadParameter, ""},
        {"WEBFOLDERDELETE", "abc", kAdminInternal, "Webfolders not enabled"},
        {"WEBFOLDERCLEAR", "", kAdminBadParameter, ""},
        {"WEBFOLDERCLEAR", "abc", kAdminInternal, "Webfolders not enabled"},
        {"WEBFOLDERNONE", "", kAdminNotHandled, ""},
    };
    for (const auto& c : cases) {
        // Every verb gets a uid in its query, so WEBFOLDERGET fails here for want of the store and
        // not of the uid.
        const AdminVerbAnswer answer = Verb(c.verb, "uid=abc", c.body);
        EXPECT_EQ(answer.code, c.code) << c.verb << " " << c.body;
        EXPECT_EQ(answer.reply, c.reply) << c.verb << " " << c.body;
    }
}

TEST_F(WebFoldersTest, FoldersAreAddedReadAndChangedThroughTheVerbs)
{
    Configure();
    std::filesystem::create_directories("shared");
    // The values are deliberately uneven: a URI with its slash at the wrong end, a quoted path,
    // and switches written as on, 1, true and 0. The reply below shows them in one form: "team/"
    // has become "/team", the quotes are gone and Login=1 reads "login=on".
    EXPECT_EQ(Verb("WEBFOLDERADD", "", "Name=Team files\nURI=team/\nPath=\"" + disk.Path("shared") +
                                           "\"\nQuota=5\nEnable=on\nLogin=1\nNotify=true\nNotifyTo=a@example.com,"
                                           "b@example.com\nSubmit=0\nAliases=team@example.com")
                  .code,
              kAdminSuccess);
    const std::string uid = UidOf("/team");
    ASSERT_FALSE(uid.empty());
    const AdminVerbAnswer got = Verb("WEBFOLDERGET", "uid=" + uid);
    EXPECT_EQ(got.code, kAdminSuccess);
    EXPECT_EQ(got.reply, "<response>[Default]\nName=Team files\nURI=/team\nuid=" + uid +
                             "\nenable=on\nlogin=on\nPath=" + disk.Path("shared") +
                             "\nQuota=5\nSubmit=false\nAliases=team@example.com\nNotify=true\n"
                             "NotifyTo=a@example.com,b@example.com\n</response>");

    // A change replaces the whole definition: what the body leaves out goes back to its default
    // instead of keeping its old value, so Enable and Notify are off afterwards and the quota of 5
    // is gone.
    EXPECT_EQ(Verb("WEBFOLDERSET", "uid=" + uid, "Name=Renamed\nURI=/team\nPath=" + disk.Path("shared")).code,
              kAdminSuccess);
    const CWebFolder* folder = folders.Store()->FindByUid(uid);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->name, "Renamed");
    // Quotas are given in MB and held in KB, so 1024 MB is 1048576, the number the list shows too.
    EXPECT_EQ(folder->quota, 1024 * 1024) << "no quota: the component's, 1024 MB";
    EXPECT_FALSE(folder->enable);
    EXPECT_FALSE(folder->notify);
    EXPECT_TRUE(folder->notifyTo.empty());
    EXPECT_EQ(folder->owner, "Administrator");

    const AdminVerbAnswer list = Verb("WEBFOLDERGETLIST");
    EXPECT_EQ(list.code, kAdminSuccess);
    // The parts written [^>]* and [^<]* let through the attributes and the path that this test
    // does not pin down.
    EXPECT_TRUE(std::regex_match(list.reply, std::regex("<folders><webfolder uid=\"" + uid +
                                                         "\" login=\"0\" enable=\"0\" browse=\"1\" uri=\"/team\" "
                                                         "name=\"Renamed\" owner=\"Administrator\" [^>]*quota=\"1048576\""
                                                         " quotapc=\"0\" submit=\"0\" notify=\"0\">\n\t<path>[^<]*"
                                                         "</path>\r\n</webfolder>\r\n</folders>\r\n")))
        << list.reply;

    // An unknown uid is a bad parameter when reading but a file not found when changing. A folder
    // at the root, or with no URI at all, is refused.
    const struct {
        const char* verb;
        std::string query;
        const char* body;
        int32_t code;
    } refused[] = {
        {"WEBFOLDERGET", "uid=nobody", "", kAdminBadParameter},
        {"WEBFOLDERGET", "", "", kAdminBadParameter},
        {"WEBFOLDERSET", "uid=nobody", "Name=x\nURI=/x", kAdminFileNotFound},
        {"WEBFOLDERSET", "uid=" + uid, "", kAdminBadParameter},
        {"WEBFOLDERADD", "", "", kAdminBadParameter},
        {"WEBFOLDERADD", "", "Name=Everything\nURI=/", kAdminBadParameter},
        {"WEBFOLDERADD", "", "Name=Everything", kAdminBadParameter},
    };
    for (const auto& c : refused)
        EXPECT_EQ(Verb(c.verb, c.query, c.body).code, c.code) << c.verb << " " << c.query << " " << c.body;
    // None of the refused requests may have left a second folder behind.
    EXPECT_EQ(folders.Store()->Folders().size(), 1u);
}

TEST_F(WebFoldersTest, DeletingAndClearingAnswerByTheLastUid)
{
    Configure();
    for (const char* name : {"one", "two"}) {
        std::filesystem::create_directories(std::string("served/") + name);
        ASSERT_EQ(Verb("WEBFOLDERADD", "",
                       std::string("Name=") + name + "\nURI=/" + name + "\nPath=" + disk.Path("served/") + name)
                      .code,
                  kAdminSuccess);
    }
    disk.Write("served/one/a.txt", "a");
    disk.Write("served/two/b.txt", "b");
    const std::string one = UidOf("/one");
    const std::string two = UidOf("/two");
    // The uids come one to a line, ended by either kind of line break. An unknown uid does not
    // stop the rest, and the last one decides the code: "nobody" and then a known uid is a
    // success.
    EXPECT_EQ(Verb("WEBFOLDERCLEAR", "", "nobody\r\n" + one + "\r\n").code, kAdminSuccess);
    EXPECT_FALSE(disk.Exists("served/one/a.txt"));
    // The same in reverse order: the folder "two" is emptied, as the next line shows, but the
    // unknown uid at the end makes the answer a failure.
    EXPECT_EQ(Verb("WEBFOLDERCLEAR", "", two + "\nnobody").code, kAdminRemoveFailed);
    EXPECT_FALSE(disk.Exists("served/two/b.txt"));
    // The change of path itself is accepted; it is the clearing that is then refused.
    ASSERT_EQ(Verb("WEBFOLDERSET", "uid=" + two, "Name=two\nURI=/two\nPath=/etc").code, kAdminSuccess);
    EXPECT_EQ(Verb("WEBFOLDERCLEAR", "", two).code, kAdminRemoveFailed) << "a system folder is never cleared";
    EXPECT_EQ(Verb("WEBFOLDERDELETE", "", one + "\n" + two).code, kAdminSuccess);
    EXPECT_TRUE(folders.Store()->Folders().empty());
    // Deleting takes away the definition only; the directory it pointed to stays on disk.
    EXPECT_TRUE(std::filesystem::is_directory(disk.Path("served/one")));
    EXPECT_EQ(Verb("WEBFOLDERDELETE", "", one).code, kAdminRemoveFailed);
}

TEST_F(WebFoldersTest, SettingsReachTheStoreAndDefinitionsAreReadAgain)
{
    Configure("[WebFolders]\nQuota=7\nUserFolders=1\nUserFolderQuota=0\nUserFolderURI=/mine/\nAuthRequired=0\n");
    ASSERT_NE(folders.Store(), nullptr);
    EXPECT_FALSE(folders.Store()->authRequired);
    EXPECT_TRUE(std::filesystem::is_directory(disk.Path(CWebFolders::kDefinitionsFolder)));
    // A definition written by hand without a quota, below the URI set for user folders, so the
    // quota it gets must come from the settings.
    disk.Write(std::string(CWebFolders::kDefinitionsFolder) + "/bob.dat",
               "<webfolder uid=\"bob\" uri=\"/mine/bob\" enable=\"1\"><path>/x</path></webfolder>");
    // AuthRequired is left out this time, which shows that its default is on and that the 0 from
    // the first Configure does not linger.
    Configure("[WebFolders]\nQuota=7\nUserFolders=1\nUserFolderQuota=0\nUserFolderURI=/mine/\n");
    const CWebFolder* bob = folders.Store()->FindByUid("bob");
    ASSERT_NE(bob, nullptr);
    // 7 MB, held as 7168 KB.
    EXPECT_EQ(bob->quota, 7 * 1024) << "a user-folder quota of 0 takes the general one";
    EXPECT_TRUE(folders.Store()->authRequired);

    // Only the address is compared: Stop must leave the same store in place, not build another.
    CWebFolderStore* before = folders.Store();
    folders.Stop();
    EXPECT_EQ(folders.Store(), before) << "without a web server the store stays";
}

}  // namespace
