// The folder listing to XML as golden text: the plain lister's masks, folder
// mask and depth, the merged lister's override folder and disabled paths,
// and the same listing through DIRBROWSE of the administration server,
// asked by curl and well-formed for xmllint.
#include "core/service/component.h"
#include "host/dir_list_xml.h"
#include "tests/support/host/loopback_admin_server.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kListedTime = 1600000000;

// A component that browses "webui" with its copies in "mywebui".
class CListedComponent : public CServiceAppComponent {
public:
    CListedComponent() : CServiceAppComponent("Web UI", "webui") { SetTextSettings("webui", "mywebui", "*", "*", nullptr); }
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    using CServiceAppComponent::GetMemoryUsage;
    int64_t GetMemoryUsage(CStr&) override { return 0; }
};

// The items of a listing, one a line, sorted: the plain lister lists in the
// order the folder gives.
std::string SortedItems(const std::string& xml)
{
    std::vector<std::string> items;
    for (size_t at = xml.find("<item"); at != std::string::npos; at = xml.find("<item", at + 1))
        items.push_back(xml.substr(at, xml.find("/>", at) + 2 - at));
    std::sort(items.begin(), items.end());
    std::string lines;
    for (const std::string& item : items)
        lines += item + "\n";
    return lines;
}

// webui/ with a file of a double quote and an ampersand in its name and a
// sub-folder, mywebui/ with a copy of one file and one of its own; every
// entry modified at kListedTime.
class DirListXMLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inFolder.emplace(folder.Path());
        Write("webui/index.html", "standard");
        Write("webui/say \"hi\" & go.htm", "ab");
        Write("webui/sub/page.html", "xyz");
        Write("mywebui/index.html", "customised");
        Write("mywebui/extra.txt", "e");
        for (const char* path : {"webui/sub", "webui", "mywebui"})
            Touch(path);
    }

    static void Touch(const std::string& path)
    {
        struct utimbuf times {static_cast<time_t>(kListedTime), static_cast<time_t>(kListedTime)};
        EXPECT_EQ(utime(path.c_str(), &times), 0) << path;
    }
    static void Write(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        Touch(path);
    }

    TempFolder folder;
    std::optional<WorkingFolderScope> inFolder;
};

const std::string kTime = " mutc=\"" + std::to_string(kListedTime) + "\"";

// The merged listing of webui/ and mywebui/ with webui/sub/page.html and
// mywebui/extra.txt disabled.
const std::string kMergedListing =
    "<item type=\"file\" size=\"1\" ext=\"txt\" path=\"mywebui/extra.txt\" part=\"extra.txt\" "
    "name=\"extra.txt\"" + kTime + " enable=\"off\"/>"
    "<item type=\"file\" size=\"10\" ext=\"html\" path=\"mywebui/index.html\" part=\"index.html\" "
    "name=\"index.html\"" + kTime + "/>"
    "<item type=\"file\" size=\"2\" ext=\"htm\" path=\"webui/say 'hi' &amp; go.htm\" part=\"say 'hi' &amp; go.htm\" "
    "name=\"say 'hi' &amp; go.htm\"" + kTime + "/>"
    "<item type=\"dir\" size=\"0\" path=\"webui/sub/\" part=\"sub/\" name=\"sub\"" + kTime + "/>"
    "<item type=\"file\" size=\"3\" ext=\"html\" path=\"webui/sub/page.html\" part=\"sub/page.html\" "
    "name=\"page.html\"" + kTime + " enable=\"off\"/>";

TEST_F(DirListXMLTest, PlainListerFollowsMasksAndDepth)
{
    const std::string root = "<item type=\"dir\" size=\"0\" path=\"webui/\" part=\"\" name=\"webui\"" + kTime + "/>\n";
    const std::string sub = "<item type=\"dir\" size=\"0\" path=\"webui/sub/\" part=\"sub/\" name=\"sub\"" + kTime + "/>\n";
    const std::string index = "<item type=\"file\" size=\"8\" ext=\"html\" path=\"webui/index.html\" "
                              "part=\"index.html\" name=\"index.html\"" + kTime + "/>\n";
    const std::string quoted = "<item type=\"file\" size=\"2\" ext=\"htm\" path=\"webui/say 'hi' &amp; go.htm\" "
                               "part=\"say 'hi' &amp; go.htm\" name=\"say 'hi' &amp; go.htm\"" + kTime + "/>\n";
    const std::string page = "<item type=\"file\" size=\"3\" ext=\"html\" path=\"webui/sub/page.html\" "
                             "part=\"sub/page.html\" name=\"page.html\"" + kTime + "/>\n";
    const struct {
        const char* what;
        const char* folderMask;
        const char* fileMasks;
        const char* exclusions;
        int32_t depth;
        std::string items;
    } cases[] = {
        {"everything", "*", "*", nullptr, 99, index + root + quoted + page + sub},
        {"no file masks", "*", "", nullptr, 99, root + sub},
        {"every file excluded", "*", "*", "*", 99, root + sub},
        {"some masks", "*", "*.html", "sub*,*/sub/*", 99, index + root + sub},
        {"no folder mask", "", "*.htm", nullptr, 99, quoted},
        {"depth 1", "*", "*", nullptr, 1, index + root + quoted},
    };
    for (const auto& c : cases) {
        CDirListXML lister;
        ASSERT_EQ(lister.Open("webui", 767, c.folderMask, c.fileMasks, c.exclusions, c.depth), 0) << c.what;
        CStr out;
        EXPECT_EQ(lister.GetXML(out, 1), 0);
        EXPECT_EQ(SortedItems(std::string(out.data, out.length)), SortedItems(c.items)) << c.what;
    }
    CDirListXML empty;
    EXPECT_EQ(empty.Open("", 767, "*", "*", nullptr, 99), -1);
}

// The override folder's file wins and is listed once, the root itself is
// not listed, the result is sorted by the relative part, and the disabled
// paths say enable="off".
TEST_F(DirListXMLTest, MergedListerTakesTheOverrideAndMarksDisabledPaths)
{
    CMergedDirListXML lister;
    ASSERT_EQ(lister.Open("webui", 767, "*", "*", nullptr, 99), 0);
    ASSERT_EQ(lister.SetOverrideFolder("mywebui"), 0);
    CXSZList disabled;
    disabled.AddCopy("webui/sub/page.html");
    disabled.AddCopy("mywebui/extra.txt");
    EXPECT_EQ(lister.SetDisabledList(&disabled), 0);
    EXPECT_EQ(lister.SetDisabledList(nullptr), 0);
    CStr out;
    EXPECT_EQ(lister.GetXML(out, 1), 0);
    EXPECT_EQ(std::string(out.data, out.length), kMergedListing);
}

// DIRBROWSE answers the XML declaration, <dir>, the merged listing and
// </dir>, through the administration server as asked by curl.
TEST_F(DirListXMLTest, DirBrowseThroughTheServerIsTheMergedListing)
{
    if (access("/usr/bin/curl", X_OK) != 0 || access("/usr/bin/xmllint", X_OK) != 0)
        GTEST_SKIP() << "curl or xmllint is not installed";
    static constexpr char kPassword[] = "L1st-pw";
    CServiceApp app(0, "Maker", "maker.example", "Quarn", "Tagline", "1.0", "1");
    auto* component = new CListedComponent;
    component->GetHiddenList().AddCopy("webui/sub/page.html");
    component->GetHiddenList().AddCopy("mywebui/extra.txt");
    component->SetHiddenListLoaded();
    app.AddComponent(component);
    CurlAnswer answer;
    {
        LoopbackAdminServer admin(app, kPassword);
        ASSERT_TRUE(admin.Listening());
        answer = admin.Ask("DIRBROWSE", {{"uid", "webui"}});
    }
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<dir>" + kMergedListing + "</dir>\r\n");
    std::ofstream("listing.xml", std::ios::binary) << answer.body;
    const ToolResult lint = RunTool({"xmllint", "--noout", "listing.xml"}, 20000);
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
}

}  // namespace
