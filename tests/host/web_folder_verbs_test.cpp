// The WEBFOLDER* administration verbs of the real quarn, asked by curl:
// the codes as the administration server answers them, the exact settings
// text of a folder, and the generic list verb for the folders' store.
#include "quarn_admin_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

TEST_F(QuarnAdmin, WebFolderVerbsAnswerWithTheirCodesAndTheSettingsText)
{
    Start(std::string("[Administrator]\nPassword=") + kAdminPassword + "\n");
    std::filesystem::create_directories(folder / "shared");
    const std::vector<std::string> login = {"--basic", "-u", std::string("Administrator:") + kAdminPassword};
    auto verb = [&](const std::string& action, const std::string& body = "") {
        std::vector<std::string> options = login;
        if (!body.empty())
            options.insert(options.end(), {"--data-binary", body});
        return CurlGet(base + "?ACTION=" + action, options);
    };
    const std::string path = (folder / "shared").string();
    EXPECT_EQ(verb("WEBFOLDERADD", "Name=Shared\nURI=/shared\nPath=" + path + "\nEnable=1\nQuota=2").status, 200);
    const CurlAnswer list = verb("WEBFOLDERGETLIST");
    EXPECT_EQ(list.status, 200);
    std::smatch uid;
    ASSERT_TRUE(std::regex_search(list.body, uid, std::regex("<webfolder uid=\"([^\"]+)\""))) << list.body;
    // The generic list verb serves the folders' store and passes the
    // others on: the users' still answer theirs.
    const CurlAnswer listed = verb("LISTGET&store=webfolders");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, list.body);
    const CurlAnswer users = verb("LISTGET&store=users");
    EXPECT_EQ(users.status, 200);
    EXPECT_EQ(users.body.find("<webfolder "), std::string::npos) << users.body;
    EXPECT_EQ(verb("LISTGET&store=other").status, 501);
    EXPECT_EQ(verb("LISTGET").status, 501);
    const CurlAnswer got = verb("WEBFOLDERGET&uid=" + uid[1].str());
    EXPECT_EQ(got.status, 200);
    EXPECT_NE(got.body.find("<response>[Default]\nName=Shared\nURI=/shared\nuid=" + uid[1].str() +
                            "\nenable=on\nlogin=off\nPath=" + path +
                            "\nQuota=2\nSubmit=false\nAliases=\nNotify=false\nNotifyTo=\n</response>"),
              std::string::npos)
        << got.body;
    EXPECT_EQ(verb("WEBFOLDERGET&uid=nobody").status, 400);
    EXPECT_EQ(verb("WEBFOLDERSET&uid=nobody", "Name=x\nURI=/x").status, 404);
    EXPECT_EQ(verb("WEBFOLDERADD", "Name=Root\nURI=/").status, 400);
    EXPECT_EQ(verb("WEBFOLDERDELETE", "nobody").status, 500);
    EXPECT_EQ(verb("WEBFOLDERDELETE", uid[1].str()).status, 200);
    EXPECT_EQ(verb("WEBFOLDERGETLIST").body.find("<webfolder "), std::string::npos);
    EXPECT_EQ(Stop(), 0);
}
