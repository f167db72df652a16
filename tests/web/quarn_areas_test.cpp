// Every area of the built quarn's web interface with all of them on (webmail
// at the root, the archive, the quarantine, the settings, the help and the
// out-of-office page), asked by curl as a user with every right and as
// one without the archive's: each page, the message viewer, the refusals and
// the page of an unknown path among them, shows the one bar (the user, a link to each area the user may
// use with the tab of the area the user is in marked, none on the page of an
// unknown path, the logout) and links the one style sheet, and every file a page
// names (style sheet, pictures, scripts) is found from where the page
// answers, no picture a 1x1 placeholder.
#include "quarn_web_fixture.h"

#include "storage/email_header_store.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// The areas' links of the bar, by label, as the tree places them with
// webmail at the root.
const std::map<std::string, std::string> kAreaLinks = {
    {"Webmail", "/"},       {"Archive", "/archive/"}, {"Quarantine", "/spam/"},
    {"Out of office", "/responder/"}, {"Settings", "/settings/"}, {"Help", "/help/"},
};

// quarn with every area on, ann (on the administrators' list: the archive
// is open to her) and dee (no right to the archive), and a message held in
// the quarantine for ann.
class QuarnEveryArea : public QuarnWebFixture {
protected:
    std::string MoreUsers() const override { return "dee,Dee-Secret9,dee@local.test,Dee Example,\r\n"; }
    std::string Settings() const override
    {
        return "WebMailEnable=1\n[Archiver]\nWebUIEnable=1\n[Administrator]\nEmailAddressList=ann@local.test\n"
               "[SpamBlocker]\nWebUIEnable=1\nSpamAction=Store\n[Responder]\nUserRespondersEnable=1\n"
               "[Directories]\nJunkMail=" +
               folder.Path("junk") + "\n[SMTPSender]\nConnections=0\n";
    }
    void BeforeStart() override
    {
        std::filesystem::create_directories(folder.Path("data"));
        CEmailHeaderStore headers(folder.Path("data/emailstore.db").c_str());
        CEmailStore junk("spam", true, headers);
        junk.Open("Junk Store", folder.Path("junk").c_str(), true, -1);
        HoldSpam(junk, "held1", "ann@local.test",
                 "From: <spammer@remote.test>\r\nTo: <ann@local.test>\r\nSubject: Cheap pills\r\n"
                 "Content-Type: text/plain\r\n\r\nBuy now.\r\n");
    }

    // Logs user in with a cookie jar of the user's name.
    void LogIn(const std::string& user, const std::string& password)
    {
        const CurlExchange login = Curl("/", {"--data", "TWK_USER=" + user + "&TWK_PASS=" + password}, user);
        ASSERT_EQ(login.status, 200) << login.body;
        ASSERT_EQ(login.body.find("TWK_PASS"), std::string::npos) << login.body;
    }
};

// path as a browser resolves reference on the page at page (both paths of
// this server): from the root when it begins with '/', else from the
// page's folder.
std::string Resolved(const std::string& page, const std::string& reference)
{
    if (reference.starts_with("/"))
        return reference;
    const std::string path = page.substr(0, page.find('?'));
    return path.substr(0, path.rfind('/') + 1) + reference;
}

// Every match of the first group of pattern in text.
std::vector<std::string> AllOf(const std::string& text, const std::regex& pattern)
{
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        found.push_back((*it)[1].str());
    return found;
}

}  // namespace

TEST_F(QuarnEveryArea, EachPageShowsTheOneBarAndTheOneStyleSheet)
{
    ASSERT_NO_FATAL_FAILURE(LogIn("ann", kVisitPassword));
    ASSERT_NO_FATAL_FAILURE(LogIn("dee", "Dee-Secret9"));
    const std::vector<std::string> everyArea = {"Archive", "Webmail", "Quarantine", "Out of office", "Settings",
                                                "Help"};
    const std::vector<std::string> withoutArchive = {"Webmail", "Quarantine", "Out of office", "Settings", "Help"};
    // The held message as the quarantine's list links it.
    std::smatch held;
    const std::string quarantine = Curl("/spam/", {}, "ann").body;
    ASSERT_TRUE(std::regex_search(quarantine, held, std::regex("href='(show\\?uid=[^']+)'"))) << quarantine;
    struct Case {
        const char* what;
        const char* user;
        std::string path;
        int status;
        const std::vector<std::string>* areas;  // the bar's links, in order
        const char* current;                     // the tab marked as where the user is; "": none
    } cases[] = {
        {"webmail", "ann", "/", 200, &everyArea, "Webmail"},
        {"the archive", "ann", "/archive/", 200, &everyArea, "Archive"},
        {"the quarantine", "ann", "/spam/", 200, &everyArea, "Quarantine"},
        {"a held message", "ann", "/spam/" + held[1].str(), 200, &everyArea, "Quarantine"},
        {"the settings", "ann", "/settings/", 200, &everyArea, "Settings"},
        {"the help's topics", "ann", "/help/", 200, &everyArea, "Help"},
        {"a help topic", "ann", "/help/?protocol=web&client=webmail", 200, &everyArea, "Help"},
        {"the out-of-office page", "ann", "/responder/", 200, &everyArea, "Out of office"},
        {"an unknown path", "ann", "/nosuchpage/", 404, &everyArea, ""},
        {"an unknown path below an area", "dee", "/settings/nosuchpage", 404, &withoutArchive, ""},
        // A refused area has no tab in the user's bar to mark.
        {"the archive refused", "dee", "/archive/", 403, &withoutArchive, ""},
        {"a download refused", "dee", "/archive/download/?acomp=wael&act=download&prm=eml&ref=1", 403,
         &withoutArchive, ""},
        {"a download not found", "ann", "/archive/download/?acomp=wael&act=download&prm=eml&ref=1", 404,
         &everyArea, "Archive"},
    };
    const std::regex bar("<header class=\"topbar\">([\\s\\S]*?)</header>");
    const std::regex areaLink("<label><a title=\"([^\"]*)\" href=\"([^\"]*)\">");
    const std::regex currentTab("<li class=\"select\"><a title=\"([^\"]*)\"");
    const std::regex style("<link\\b[^>]*\\brel=\"stylesheet\"[^>]*\\bhref=\"([^\"]*)\"");
    const std::regex named("<(?:img|script)\\b[^>]*\\bsrc=\"([^\"]*)\"");
    std::set<std::string> looked;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " (" + c.path + ")");
        const CurlExchange page = Curl(c.path, {}, c.user);
        EXPECT_EQ(page.status, c.status) << page.body;
        std::smatch found;
        if (!std::regex_search(page.body, found, bar)) {
            ADD_FAILURE() << "no bar in the page:\n" << page.body;
            continue;
        }
        const std::string shown = found[1].str();
        EXPECT_NE(shown.find(std::string("<span class=\"username\">") + c.user + "</span>"), std::string::npos)
            << shown;
        EXPECT_NE(shown.find("<a class=\"logout\" href=\"/?action=logout\">"), std::string::npos) << shown;
        std::vector<std::string> labels;
        for (std::sregex_iterator it(shown.begin(), shown.end(), areaLink), end; it != end; ++it) {
            labels.push_back((*it)[1].str());
            EXPECT_EQ((*it)[2].str(), kAreaLinks.at((*it)[1].str())) << shown;
        }
        EXPECT_EQ(labels, *c.areas) << shown;
        std::vector<std::string> current = AllOf(shown, currentTab);
        EXPECT_EQ(current, *c.current ? std::vector<std::string>{c.current} : std::vector<std::string>{}) << shown;
        const std::vector<std::string> sheets = AllOf(page.body, style);
        ASSERT_EQ(sheets.size(), 1u) << page.body;
        EXPECT_EQ(Resolved(c.path, sheets[0]), "/css/default.css");

        std::vector<std::string> files = AllOf(page.body, named);
        files.push_back(sheets[0]);
        for (const std::string& file : files) {
            const std::string path = Resolved(c.path, file);
            if (!looked.insert(path).second)
                continue;
            const CurlExchange got = Curl(path, {}, c.user);
            EXPECT_EQ(got.status, 200) << file << " as " << path;
            if (!path.ends_with(".gif"))
                continue;
            std::string bytes = got.body;
            gdImagePtr picture = gdImageCreateFromGifPtr(static_cast<int>(bytes.size()), bytes.data());
            ASSERT_NE(picture, nullptr) << path;
            EXPECT_GT(gdImageSX(picture) * gdImageSY(picture), 1) << path << " is a placeholder";
            gdImageDestroy(picture);
        }
    }
    // A visitor who has not logged in gets the plain error page: no bar
    // names nobody's areas.
    const CurlExchange unknown = Curl("/nosuchpage/", {}, "nobody");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body.find("topbar"), std::string::npos) << unknown.body;
}
