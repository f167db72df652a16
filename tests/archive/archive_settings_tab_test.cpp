// The web archive's tab of the user's settings page: the page the Archiver
// mounts in the web interface's page list carries the shipped settings
// template from the interface's cache, rendered with the user's own values,
// naming only settings the user fields accept; the tab is offered only to
// users who may use the archive.
#include "archive/archive_page.h"
#include "archiver_fixture.h"
#include "core/service/template.h"
#include "tests/support/build_paths.h"
#include "tests/support/mailcore/process_flow.h"
#include "tests/support/working_folder_scope.h"
#include "users/user_record.h"
#include "webbase/http_interface.h"
#include "webbase/user_fields.h"
#include "webbase/web_page_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

namespace {

// The template rendered for user with the page's shared tokens: each
// literal, then the token that follows it (none after the last).
std::string RenderForUser(CWebPage& page, CTemplate& tab, CUserRecord& user)
{
    PageTokenContext context(nullptr, nullptr, &user);
    CStr out;
    tab.Init();
    for (int32_t i = 0; i < tab.GetLiteralCount(); ++i) {
        tab.AppendPart(i, out);
        if (i + 1 < tab.GetLiteralCount())
            EXPECT_EQ(page.ExpandCommonToken(context, tab.GetToken(i), &tab, i, out), 1) << tab.GetToken(i);
    }
    return out.data ? std::string(out.data, static_cast<size_t>(out.length)) : "";
}

std::unique_ptr<CUserRecord> MakeUser(const char* name, const char* email,
                                      std::vector<std::pair<const char*, const char*>> settings)
{
    auto user = std::make_unique<CUserRecord>(nullptr);
    user->SetUserName(name);
    user->SetEmail(email);
    for (const auto& [setting, value] : settings)
        user->SetSetting(setting, value);
    return user;
}

TEST(ArchiveSettingsTab, TheMountedPageCarriesItsTabWithTheUsersValuesForUsersWhoMayUseTheArchive)
{
    TempFolder work;
    std::filesystem::create_directories(work.Path("webui"));
    std::filesystem::copy_file(SourcePath(("/" + std::string(CArchivePage::kSettingsTemplate)).c_str()),
                               work.Path(CArchivePage::kSettingsTemplate));
    WorkingFolderScope here(work.Path());

    ProcessFlow flow;  // its processor names the administrator a@local.org
    ASSERT_TRUE(flow.SetUp(""));
    LoneArchiver lone;
    lone.factory.archivePage = CArchivePage::Make;
    CHTTPInterface server(4, 0);
    CWebPageList areas(&server);
    ASSERT_TRUE(lone.Configure(""));
    lone.archiver->owner = flow.processor.get();
    lone.archiver->SetWebPages(&areas);
    ASSERT_TRUE(lone.Reconfigure(""));
    ASSERT_TRUE(lone.Reconfigure("WebUIEnable=0\n"));

    CWebPage* page = areas.Find(CArchivePage::kPageName);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page, lone.archiver->ArchivePage());
    CTemplate* tab = server.CachedTemplate(CArchivePage::kSettingsTemplate);
    ASSERT_NE(tab, nullptr) << "the tab comes from the interface's cache";
    EXPECT_EQ(page->Templates(), std::vector<CTemplate*>{tab}) << "added once, however often configured";

    // Each user sees the own values selected; without values the defaults
    // the archive uses (25 messages, the text part).
    const auto alice = MakeUser("alice", "alice@local.org",
                                {{"archivereview", "on"},
                                 {"archiveviewlistcount", "50"},
                                 {"archiveviewlinewidth", "\"><script>x</script>"},
                                 {"archiveviewhtml", "html"}});
    const std::string mine = RenderForUser(*page, *tab, *alice);
    EXPECT_NE(mine.find("<OPTION SELECTED>50</OPTION>"), std::string::npos) << mine;
    EXPECT_NE(mine.find("<OPTION SELECTED>HTML</OPTION><OPTION >Text</OPTION>"), std::string::npos) << mine;
    EXPECT_NE(mine.find("value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""), std::string::npos) << mine;
    const auto fresh = MakeUser("carol", "carol@local.org", {{"archivereview", "on"}});
    const std::string defaults = RenderForUser(*page, *tab, *fresh);
    EXPECT_NE(defaults.find("<OPTION SELECTED>25</OPTION>"), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("<OPTION >HTML</OPTION><OPTION SELECTED>Text</OPTION>"), std::string::npos) << defaults;

    // Every field the tab posts is one the user fields take.
    std::set<std::string> fields;
    static const std::regex named("name=\"?setusrfield([a-z]+)");
    for (auto it = std::sregex_iterator(mine.begin(), mine.end(), named); it != std::sregex_iterator(); ++it)
        fields.insert((*it)[1]);
    EXPECT_EQ(fields, (std::set<std::string>{"archiveviewhtml", "archiveviewlinewidth", "archiveviewlistcount"}));
    for (const std::string& field : fields)
        EXPECT_TRUE(CUserFields::IsAllowedSetting(field)) << field;

    // Who is offered the page (and so its tab).
    struct Case {
        const char* name;
        const char* email;
        const char* review;
        bool allowed;
    } const cases[] = {
        {"alice", "alice@local.org", "on", true},
        {"bob", "bob@local.org", "off", false},
        {"dave", "dave@local.org", "", false},
        {"admin", "A@LOCAL.ORG", "", true},  // on the administrator list, in any case
    };
    for (const Case& c : cases) {
        const auto user = MakeUser(c.name, c.email, {{"archivereview", c.review}});
        EXPECT_EQ(page->IsUserAllowed(user.get()), c.allowed) << c.name;
    }
    CUser plain;
    plain.SetSetting("archivereview", "on");
    EXPECT_FALSE(page->IsUserAllowed(&plain)) << "not a user record";
    EXPECT_FALSE(page->IsUserAllowed(nullptr));
}

}  // namespace
