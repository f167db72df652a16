/*
 * Checks that a product's XML descriptor is turned into help: HTML pages, the project, contents
 * and index files of compiled help, and the compiled file itself. The fixture gives each test a
 * fresh working folder, so generated files land below "hlp", and a box console that records what
 * would have been shown. Tests either call the free generating functions or drive a CHelpGenerator
 * themselves, then read the files back and search them for fragments. The xmllint and chmls
 * programs have to be installed for the tests that run them.
 */
#include "foundation/text/binstr.h"
#include "foundation/system/process.h"
#include "foundation/containers/sz_list.h"
#include "core/help/help_generator.h"
#include "core/logs/message_box.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Boxes answered without anyone present, as under the service (every
// Retry-and-Cancel box answers Retry), or, attended, by someone at a
// terminal who always asks to retry.
class HelpConsole : public CBoxConsole {
public:
    // Construction makes this the current box console and remembers the one it displaced; the
    // destructor puts that one back. Consoles therefore have to end in the reverse order of their
    // making, as a local one in a test does before the fixture's.
    explicit HelpConsole(bool attended = false) : attended_(attended) { previous_ = SetBoxConsole(this); }
    ~HelpConsole() override { SetBoxConsole(previous_); }
    bool CanAsk() override { return attended_; }
    void Show(int, const std::string& text) override { shown += text + "\n"; }
    // Fills in the same answer in both modes but returns false when unattended, in step with
    // CanAsk. An attended console never gives up, so a loop that asks through it has to end by a
    // limit of its own.
    bool ReadAnswer(std::string& line) override
    {
        line = "Retry";
        return attended_;
    }

    std::string shown;

private:
    bool attended_;
    CBoxConsole* previous_ = nullptr;
};

// Runs the test inside a fresh working folder.
class HelpGenerator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working folder of a developers' tree: "../../shared/docs" is
        // the shared documentation.
        fs::create_directories(folder.Path("tree/products/quarn"));
        inFolder.emplace(folder.Path("tree/products/quarn"));
    }
    // Leaves the working folder while the temporary folder still exists, before the fixture's
    // members are destroyed.
    void TearDown() override { inFolder.reset(); }

    static std::string Read(const std::string& path) { return TempFolder::ReadPath(path); }

    // Lists the regular files directly in "hlp", not those in its subfolders. A directory is
    // iterated in no particular order, hence the sort. The iterator throws when "hlp" does not
    // exist, so something has to be generated first.
    static std::vector<std::string> HelpFiles()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator("hlp"))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // What xmllint's HTML parser reports about the page.
    static std::string LintHtml(const std::string& path)
    {
        CSZList arguments;
        for (const char* argument : {"--html", "--noout", path.c_str()})
            arguments.AddCopy(argument);
        CStr output, errors;
        // Starts at -1 so that a run that never stores an exit code still shows: the result then
        // ends in " exit -1". An empty result means that xmllint had nothing to report and exited
        // with 0.
        int32_t exitCode = -1;
        RunProcess("xmllint", &arguments, &exitCode, 0, &output, &errors, 10000);
        return (errors.data ? std::string(errors.data) : "") + (exitCode ? " exit " + std::to_string(exitCode) : "");
    }

    CHelpProduct product;
    HelpConsole console;
    TempFolder folder;

private:
    // Optional because the scope can start only once SetUp has made the folder it enters. Declared
    // after folder, so it would also be destroyed before it.
    std::optional<WorkingFolderScope> inFolder;
};

// A failed parse is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value; callers have to test the returned root before using it. The pointer is the document's own
// root, so the document must outlive its use.
CXMLElement* ParseInto(CXMLDocument& document, const std::string& xml)
{
    CStr error;
    EXPECT_EQ(document.Parse(static_cast<int32_t>(xml.size()), xml.data(), &error), kXMLParsed)
        << (error.data ? error.data : "");
    return document.root;
}

TEST_F(HelpGenerator, PagesFromTheShippedDescriptorAreWellFormedHtml)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    EXPECT_EQ(GenerateHtmlPages(descriptor.root, product), 0);

    const std::vector<std::string> files = HelpFiles();
    for (const char* expected :
         {"admin-index.html", "admin-Service.html", "admin-Service-server.html", "admin-Service-tls.html",
          "admin-Network-proxy.html", "config-index.html", "config-Service.html", "config-Proxy.html",
          "quarn.chm2web"})
        EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << expected;
    // These four are parts of compiled help, which the next test produces through
    // GenerateHtmlHelp. Generating the pages alone must not leave them in the folder.
    for (const char* absent : {"quarn.hhp", "Table of Contents.hhc", "Index.hhk", "default.htm"})
        EXPECT_EQ(std::find(files.begin(), files.end(), absent), files.end()) << absent;

    // The suffix test leaves out quarn.chm2web, which holds name=value lines and not HTML.
    for (const std::string& name : files)
        if (name.ends_with(".html")) {
            EXPECT_EQ(LintHtml("hlp/" + name), "") << name;
        }

    const std::string index = Read("hlp/admin-index.html");
    EXPECT_NE(index.find("<title>Quarn Administration Guide Index</title>"), std::string::npos);
    EXPECT_NE(index.find("<LI><A HREF=\"admin-Service.html\">Service Pages</A>"), std::string::npos);
    const std::string sheet = Read("hlp/admin-Service.html");
    EXPECT_NE(sheet.find("<A HREF=\"admin-Service-server.html\">Service - Administration Server</A>"),
              std::string::npos);
    const std::string page = Read("hlp/admin-Service-server.html");
    // The group's heading, and the settings of the page by their stored names.
    EXPECT_NE(page.find("&nbsp;&nbsp;&nbsp;Access</FONT></H4>"), std::string::npos);
    EXPECT_NE(page.find("<FONT CLASS=data><B>AllowedIP</B></FONT>"), std::string::npos);
    EXPECT_NE(page.find("<IMG SRC=\"shared/server.png\">"), std::string::npos);
    const std::string config = Read("hlp/config-Service.html");
    EXPECT_NE(config.find("<H1>[Service]</H1>"), std::string::npos);
    // The anchor is in lower case while the visible text keeps the stored name "Port". Links from
    // other pages have to use the lower-case form after the "#".
    EXPECT_NE(config.find("<A NAME=\"port\"/><FONT CLASS=data><B>Port</B></FONT>"), std::string::npos);
    EXPECT_NE(config.find("<TR><TD>Example:</TD><TD><B>Port=10000"), std::string::npos);
    EXPECT_NE(config.find("Type:</TD><TD>int"), std::string::npos);
    EXPECT_NE(Read("hlp/config-index.html").find("<LI><A HREF=\"config-Proxy.html\">[Proxy]</A>"),
              std::string::npos);
    EXPECT_NE(Read("hlp/quarn.chm2web").find("varHomeUrl=https://www.tarnwick.com\r\n"), std::string::npos);
}

TEST_F(HelpGenerator, CompiledHelpHoldsEveryPage)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    EXPECT_EQ(GenerateHtmlHelp(descriptor.root, product, 1, nullptr), 1);

    const std::string project = Read("hlp/quarn.hhp");
    // A search with rfind from position 0 can match only at the very start, so this requires the
    // file to begin with exactly these lines, ended by CR LF.
    EXPECT_EQ(project.rfind("[OPTIONS]\r\nCompatibility=1.1 or later\r\nCompiled file=quarn.chm\r\n", 0), 0u);
    EXPECT_NE(project.find("Title=Quarn Help\r\n\r\n[INFOTYPES]\r\n"), std::string::npos);
    const std::string contents = Read("hlp/Table of Contents.hhc");
    for (const char* entry : {"<param name=\"Name\" value=\"Welcome\"><param name=\"Local\" value=\"default.htm\">",
                              "<param name=\"Name\" value=\"Administration\">",
                              "<param name=\"Name\" value=\"Service - Secure Connections\">",
                              "<param name=\"Name\" value=\"[Service]\"><param name=\"Local\" value=\"config-Service.html\">",
                              "<param name=\"Name\" value=\"Third Party Licenses\">"})
        EXPECT_NE(contents.find(entry), std::string::npos) << entry;
    const std::string keywords = Read("hlp/Index.hhk");
    EXPECT_NE(keywords.find("<param name=\"Name\" value=\"proxyhost\">"), std::string::npos);
    EXPECT_EQ(keywords.find("value=\"the\""), std::string::npos);  // a stop word
    EXPECT_NE(Read("hlp/default.htm").find("<A HREF=\"config-index.html\">Configuration by directly editing the "
                                           "Quarn configuration file</A>"),
              std::string::npos);

    CSZList arguments;
    for (const char* argument : {"list", "hlp/quarn.chm"})
        arguments.AddCopy(argument);
    CStr listing;
    int32_t exitCode = -1;
    // A listing that could not be made says nothing about the pages, so the test stops here unless
    // chmls ran. The listing gives paths from the root of the compiled file, hence the leading
    // slash in the names sought.
    ASSERT_EQ(RunProcess("chmls", &arguments, &exitCode, 0, &listing, nullptr, 20000), kRunOk);
    EXPECT_EQ(exitCode, 0);
    const std::string files = listing.data ? listing.data : "";
    for (const char* page : {"/admin-index.html", "/admin-Service-tls.html", "/config-Service.html", "/default.htm"})
        EXPECT_NE(files.find(page), std::string::npos) << page << "\n" << files;
}

TEST_F(HelpGenerator, UserGuideHasNoConfigurationReference)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    CHelpGenerator generator;
    generator.SetSource(descriptor.root, 0);
    generator.Generate(product, nullptr, 1);
    // That these files are absent would also hold if nothing had been generated at all, so the
    // contents file and the index page are read as well and must name the User Guide.
    EXPECT_FALSE(fs::exists("hlp/config-index.html"));
    EXPECT_FALSE(fs::exists("hlp/config-Service.html"));
    const std::string contents = Read("hlp/Table of Contents.hhc");
    EXPECT_NE(contents.find("value=\"User Guide\""), std::string::npos);
    EXPECT_EQ(contents.find("value=\"Configuration\""), std::string::npos);
    EXPECT_NE(Read("hlp/admin-index.html").find("Quarn User Guide Index"), std::string::npos);
}

TEST_F(HelpGenerator, KeywordsAreTheWordsOfTitlesLessStopWords)
{
    CHelpGenerator generator;
    generator.CollectKeywords(true);
    generator.AddKeywords("T1", "a.html", "Using SMTP Relay");
    generator.AddKeywords("T2", "b.html", "Route 2: Backup");
    generator.AddKeywords("T3", "c.html", "smtp%ldServer the relay");
    generator.AddKeywords("", "d.html", "ignored");
    std::string seen;
    for (const auto& [word, pages] : generator.Keywords()) {
        seen += word + ":";
        for (const auto& [title, file] : pages)
            seen += title + "/" + file + " ";
        seen += "\n";
    }
    // Words are split at spaces, the colon and the %ld placeholder, put in lower case and kept in
    // the order first met. "Route 2: Backup" gives route and backup but no number. "smtp%ldServer
    // the relay" gives smtp, server and relay, of which smtp and relay join the entries begun by
    // T1. "Using" and "the" are dropped as stop words.
    EXPECT_EQ(seen, "smtp:T1/a.html T3/c.html \nrelay:T1/a.html T3/c.html \nroute:T2/b.html \n"
                    "backup:T2/b.html \nserver:T3/c.html \n");
}

TEST_F(HelpGenerator, HideRulesCompareTheProductIdentifier)
{
    // An element without a rule is visible, and so is one with the rule "always". "puid==basic"
    // hides it from that product, "puid!=basic" from a different one. Letter case is ignored on
    // both sides: product "BASIC" matches, and so does a rule written "PUID==basic". The text
    // "puidxx", which holds no comparison, hides the element from "basic".
    struct Case {
        const char* hide;
        const char* product;
        bool visible;
    } cases[] = {
        {nullptr, "basic", true},        {"always", "basic", true},      {"puid==basic", "BASIC", false},
        {"puid==basic", "full", true},   {"puid!=basic", "basic", true}, {"puid!=basic", "full", false},
        {"PUID==basic", "basic", false}, {"puidxx", "basic", false},
    };
    for (const Case& c : cases) {
        CXMLElement element("group", 0, 0);
        if (c.hide)
            element.SetAttribute("hide", c.hide);
        CHelpGenerator generator;
        CHelpProduct identified;
        identified.productId = c.product;
        generator.SetProduct(identified);
        EXPECT_EQ(generator.IsVisible(&element), c.visible) << (c.hide ? c.hide : "none") << " " << c.product;
    }
}

// Holds one parameter for each kind of output: a numbered text, a selection with a help link, a
// static text, a number with range and unit, and a switch whose default is kept out of help. The
// wizard's page has no uid, and its groups are named for their fate: Empty holds only static text,
// Hidden is hidden from product "basic", Shown remains. Names and uids here reappear in the
// anchors and file names that the next test expects.
constexpr const char* kSmallDescriptor = R"(<configdescriptor><config>
<section uid="routing" name="Routing">
  <parameter uid="route:server" name="route%ld:server" numbered="true">
    <type>text</type><example>a,b</example><description>Servers of the routes.</description>
  </parameter>
  <parameter uid="level" name="Level">
    <type>select</type><allowed helplink="levels.html">Low|1,High|2</allowed><default>Low</default>
  </parameter>
  <parameter uid="note" name="Note"><control>statictext</control></parameter>
  <parameter uid="size" name="Size"><type>number</type><control>unitnumber</control><unit>KB</unit>
    <allowed min="1" max="99"/><default>&lt;5&gt;</default></parameter>
  <parameter uid="enabled" name="Enabled"><type>bool</type><default showinhelp="false">1</default>
    <seealso>routing:level, routing:size</seealso></parameter>
</section></config>
<wizard><sheet name="Main">
  <page name="No Uid"><parameter uid="routing:note"/>
    <group name="Empty"><parameter uid="routing:note"/></group>
    <group name="Hidden" hide="puid==basic"><parameter uid="routing:level"/></group>
    <group name="Shown"><parameter uid="routing:size"><control>unitnumber</control></parameter></group>
  </page>
</sheet></wizard></configdescriptor>)";

TEST_F(HelpGenerator, ParametersAreDocumentedByTheirKind)
{
    CXMLDocument document;
    CXMLElement* root = ParseInto(document, kSmallDescriptor);
    ASSERT_NE(root, nullptr);
    CHelpGenerator generator;
    generator.SetSource(root, 1);
    CHelpProduct basic;
    basic.productId = "basic";
    generator.SetProduct(basic);

    std::string out;
    // The section lies below the config element and not directly below the root, so the search has
    // to cover the whole subtree.
    CXMLElement* section = root->FindChild("section", kXMLFirstChild, kXMLSubtree);
    EXPECT_EQ(generator.WriteParameters("T", "f.html", section, "routing", out, 1), 4);  // the static text is left out
    // A numbered parameter's example "a,b" becomes one line for each value, counted from 0:
    // route0:server=a, then route1:server=b. In the heading an italic x stands in the number's
    // place. The default of "size" loses its escapes when the XML is parsed, so its angle brackets
    // have to be escaped again on output. See Also links take the file name from the section's
    // name, the anchor from the uid and the visible text from the parameter's name.
    for (const char* expected : {
             "<FONT CLASS=data><B>route</B><I>x</I><B>:server</B></FONT>",
             "Example:</TD><TD><B>route0:server=a<BR>\r\nroute1:server=b<BR>\r\n",
             "Options:<BR><A HREF=\"levels.html\">(More Info)</A></TD><TD>Low, High</TD>",
             "Range:</FONT></TD><TD>1 - 99&nbsp;KB</TD>",
             "Default:</TD><TD>&lt;5&gt;&nbsp;KB",
             "On/Off, True/False, Yes/No, 1/0",
             "See Also:</TD><TD><A HREF=\"config-Routing.html#level\">Level</A>, "
             "<A HREF=\"config-Routing.html#size\">Size</A></TD>",
         })
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    EXPECT_EQ(out.find("Note"), std::string::npos);
    EXPECT_EQ(out.find("Default:</TD><TD>1"), std::string::npos);  // not shown in help

    generator.Generate(basic, nullptr, 0);
    // The file name joins the sheet's name and the page's uid. This page has no uid, so nothing
    // follows the second dash; the lack is reported in a box, yet the page is still written.
    const std::string page = Read("hlp/admin-Main-.html");
    EXPECT_EQ(page.find("Empty</FONT></H4>"), std::string::npos);
    EXPECT_EQ(page.find("Hidden</FONT></H4>"), std::string::npos);
    EXPECT_NE(page.find("Shown</FONT></H4>"), std::string::npos);
    EXPECT_NE(console.shown.find("Page No Uid missing UID required for screenshot"), std::string::npos);
    EXPECT_EQ(LintHtml("hlp/admin-Main-.html"), "");
}

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa".
size_t HelpTextCount(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(HelpGenerator, MissingFilesAreAskedForABoundedNumberOfTimesAndNamedOnceUnattended)
{
    {
        // Takes the place of the fixture's console until the block ends. The generator inside the
        // block ends with it, so the files it missed do not enter the report of the second
        // generator.
        HelpConsole attended(true);
        CHelpGenerator generator;
        std::string link;
        generator.ResolveHelpFile(link, "nowhere.gif");
        generator.ResolveHelpFile(link, "nowhere.gif");
        // ResolveHelpFile appends to the string it is given, so two calls leave the link there
        // twice. The link is written even though the file was not found.
        EXPECT_EQ(link, "shared/nowhere.gifshared/nowhere.gif");
        // The count covers both calls: one first showing and kMaxRetries repeats. The second link
        // to the same file does not add another full round of boxes.
        EXPECT_EQ(HelpTextCount(attended.shown, "MISSING HLP FILE 'nowhere.gif'"), size_t(CHelpGenerator::kMaxRetries + 1));
    }

    // Without anyone to answer, nothing is asked: one warning at the end
    // names each missing file once, however many pages link to it.
    CHelpGenerator generator;
    std::string link;
    for (const char* name : {"nowhere.gif", "style.css", "nowhere.gif", "style.css"})
        generator.ResolveHelpFile(link, name);
    EXPECT_EQ(console.shown, "");
    generator.ReportMissingFiles();
    EXPECT_EQ(HelpTextCount(console.shown, "MISSING HLP FILE"), 0u) << console.shown;
    EXPECT_NE(console.shown.find("The help pages link to files in neither hlp/ nor ../../shared/docs/hlp/ and were "
                                 "written without them: nowhere.gif style.css"),
              std::string::npos)
        << console.shown;
    // A second report has nothing new to name, so the count of warnings stays at one.
    generator.ReportMissingFiles();
    EXPECT_EQ(HelpTextCount(console.shown, "The help pages link to files"), 1u);
    auto count = [&](const std::string& text) { return HelpTextCount(console.shown, text); };

    fs::create_directories("hlp");
    // The stream is a temporary and is closed at the end of the statement, so the page is complete
    // on disk before it is checked.
    std::ofstream("hlp/page.html") << "<P><IMG SRC=\"pics/gone.gif\" BORDER=0></P>";
    // Unlike a missing linked file, a missing image puts up its box even with nobody present. That
    // box answers Retry by itself, so only the retry limit ends the loop.
    generator.CheckPageImages("page.html");
    EXPECT_EQ(count("Missing image hlp/pics/gone.gif from file hlp/page.html"),
              size_t(CHelpGenerator::kMaxRetries + 1));

    // A shared image is copied beside the page.
    fs::create_directories("../../shared/docs/hlp/pics");
    std::ofstream("../../shared/docs/hlp/pics/here.gif") << "GIF89a";
    fs::create_directories("hlp/sub");
    // The attribute has no quotes here, unlike the page above, and must still be read. The image
    // path counts from the page's own folder, so the copy lands in hlp/sub/pics, a folder the test
    // has not made.
    std::ofstream("hlp/sub/page.html") << "<IMG SRC=pics/here.gif>";
    generator.CheckPageImages("sub/page.html");
    EXPECT_EQ(Read("hlp/sub/pics/here.gif"), "GIF89a");
}

TEST_F(HelpGenerator, HelpTopicsNameTheSheetAndPage)
{
    // A topic is the compiled file, followed by "::/" and a page when one is named. Sheet
    // "Service" with page "tls" gives admin-Service-tls.html, a null page gives the sheet's own
    // page, and two nulls give the file alone.
    struct Case {
        const char* sheet;
        const char* page;
        const char* topic;
    } cases[] = {
        {"Service", "tls", ".\\hlp\\quarn.chm::/admin-Service-tls.html"},
        {"Service", nullptr, ".\\hlp\\quarn.chm::/admin-Service.html"},
        {"", "tls", ".\\hlp\\quarn.chm::/admin-tls.html"},
        {nullptr, nullptr, ".\\hlp\\quarn.chm"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HelpTopic("quarn", c.sheet, c.page), c.topic);
    // The result follows the last argument: -1 with 1, and 0 with 0. The message is sought only
    // after both calls, so the check does not tell which of them showed it.
    EXPECT_EQ(OpenHelp("quarn", "Service", "tls", 1), -1);
    EXPECT_EQ(OpenHelp("quarn", nullptr, nullptr, 0), 0);
    EXPECT_NE(console.shown.find("not available on this platform"), std::string::npos);
}

}  // namespace
