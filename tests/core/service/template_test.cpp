#include "core/service/template.h"

#include "core/service/template_inline_data.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "tests/support/core/fake_app_host.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/binstr.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/foundation/scoped_zone.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string TemplateText(const CStr& text)
{
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : std::string();
}

std::vector<std::string> Literals(CTemplate& page)
{
    std::vector<std::string> literals;
    for (int32_t i = 0; i < page.GetLiteralCount(); ++i) {
        CStr out;
        page.AppendPart(i, out);
        literals.push_back(TemplateText(out));
    }
    return literals;
}

std::vector<std::string> Tokens(const CTemplate& page)
{
    std::vector<std::string> tokens;
    for (int32_t i = 0; i < page.GetTokenCount(); ++i)
        tokens.push_back(page.GetToken(i));
    return tokens;
}

std::string Simple(CTemplate& page)
{
    CStr out;
    page.RenderSimple(out);
    return TemplateText(out);
}

// A template folder tree as the server keeps it: webui/, mywebui/ beside it,
// and a file outside both that no include may reach.
class TemplateFolderTest : public ::testing::Test {
protected:
    TempFolder folder;
    WorkingFolderScope scope{folder.Path()};

    void SetUp() override { folder.Write("secret.tmpl", "SECRET"); }
};

// A token handler that knows one token and counts what it was asked.
class CNamedTokenHandler : public CTemplateTokenHandler {
public:
    CNamedTokenHandler(std::string token, std::string text) : token_(std::move(token)), text_(std::move(text)) {}
    int ExpandTag(CTemplate*, int32_t index, const char* token, CStr* out) override
    {
        ++asked;
        lastIndex = index;
        if (token_ != token)
            return 0;
        out->AppendSz(text_.c_str());
        return 1;
    }
    int asked = 0;
    int32_t lastIndex = -1;

private:
    std::string token_;
    std::string text_;
};

class CProductAppHost : public CFakeAppHost {
public:
    int ResolveToken(const char* token, CStr& out) override
    {
        if (std::string(token) != "TWK_PRODUCT_NAME")
            return 0;
        out.AppendSz("Quarn Server");
        return 1;
    }
};

}  // namespace

TEST(TemplateParse, SplitsTextIntoLiteralsAndTokens)
{
    // simple: what RenderSimple writes, where the parser's placeholder after
    // the last literal (or in place of an include) writes nothing.
    struct Case {
        const char* text;
        std::vector<std::string> literals;
        std::vector<std::string> tokens;
        std::string simple;
    } cases[] = {
        {"no tokens at all", {"no tokens at all"}, {" "}, "no tokens at all"},
        {"a<?X?>b<?Y", {"a", "b"}, {"X", "Y", " "},
         "a<!-- Unknown token: 'X' -->b<!-- Unknown token: 'Y' -->"},
        {"<?A?><?B[x,y]?>end", {"", "", "end"}, {"A", "B[x,y]", " "},
         "<!-- Unknown token: 'A' --><!-- Unknown token: 'B[x,y]' -->end"},
        {"a<?X<?Y?>b", {"a", "", "b"}, {"X", "Y", " "},
         "a<!-- Unknown token: 'X' --><!-- Unknown token: 'Y' -->b"},
        {"a<?X ?> b ?> c", {"a", " b ?> c"}, {"X ", " "}, "a<!-- Unknown token: 'X ' --> b ?> c"},
        {"text<?", {"text"}, {"", " "}, "text<!-- Unknown token: '' -->"},
        {"a<?TWK_TMPL_INCLUDE[head.tmpl]?>b",
         {"a", "<!-- Can't include file from buffer template: head.tmpl] -->b"},
         {" ", " "},
         "a<!-- Can't include file from buffer template: head.tmpl] -->b"},
        {"a<?twk_tmpl_include?>b", {"a", "b"}, {" ", " "}, "ab"},
    };
    for (const Case& c : cases) {
        CTemplate page;
        ASSERT_EQ(page.LoadBuffer(c.text, nullptr, "case"), 1) << c.text;
        EXPECT_EQ(Literals(page), c.literals) << c.text;
        EXPECT_EQ(Tokens(page), c.tokens) << c.text;
        EXPECT_EQ(Simple(page), c.simple) << c.text;
        EXPECT_EQ(page.NeedsReload(), 0) << c.text;
    }
    CTemplate empty;
    EXPECT_EQ(empty.LoadBuffer("", nullptr, "none"), 0);
    EXPECT_EQ(empty.GetLiteralCount(), 0);
    EXPECT_STREQ(empty.GetToken(0), "");
}

TEST(TemplateParse, UnknownTokensAreReportedInTheOutputAfterTheHandlers)
{
    CNamedTokenHandler first("KNOWN", "[known]");
    CNamedTokenHandler second("OTHER", "[other]");
    CTemplate page;
    ASSERT_EQ(page.LoadBuffer("a<?KNOWN?>b<?OTHER?>c<?NOBODY?>d", nullptr, "page"), 1);
    page.AddHandler(&first);
    page.AddHandler(&second);
    EXPECT_EQ(Simple(page),
              "a[known]b[other]c<!-- Unknown token: 'NOBODY' -->d");
    EXPECT_EQ(second.asked, 2);  // not asked for KNOWN, which the first handler wrote
    EXPECT_EQ(second.lastIndex, 2);
}

TEST(TemplateParse, OptionsFindTokenAndXMLValues)
{
    CTemplate page;
    ASSERT_EQ(page.LoadBuffer("<?LIST[a,\"b,c\",,d]?><?ROWSTART?>x<?twk_xml_child?><?TWK_XML_ATT_id?><?ROWEND?>",
                              nullptr, "page"),
              1);
    EXPECT_STREQ(page.GetOptionText(0), "a,\"b,c\",,d]");
    EXPECT_EQ(page.GetOptionText(1), nullptr);
    std::unique_ptr<CSZList> options(page.GetTokenOptions(0, 3, nullptr));
    ASSERT_NE(options, nullptr);
    ASSERT_EQ(options->count, 3);
    EXPECT_STREQ(options->GetItem(1), "b,c");

    CStr missing;
    EXPECT_EQ(page.GetTokenOptions(0, 4, &missing), nullptr);
    EXPECT_EQ(TemplateText(missing), "<!-- Token: 'LIST[a,\"b,c\",,d]' is missing required options (4) -->");
    CStr none;
    EXPECT_EQ(page.GetTokenOptions(1, 1, &none), nullptr);
    EXPECT_EQ(TemplateText(none), "<!-- Token: 'ROWSTART' is missing required options (1) -->");

    int32_t position = 2;
    EXPECT_STREQ(page.FindToken(3, "row", &position), "ROWEND");
    EXPECT_EQ(position, 4);
    position = 5;
    EXPECT_EQ(page.FindToken(3, "ROW", &position), nullptr);
    EXPECT_EQ(position, 5);

    CXMLDocument document;
    const std::string row = "<row id=\"7\"><child>kid</child></row>";
    ASSERT_EQ(document.Parse(static_cast<int32_t>(row.size()), row.c_str(), nullptr), 0);
    CStr out;
    EXPECT_EQ(page.ExpandXMLToken(2, document.root, out), 1);
    EXPECT_EQ(page.ExpandXMLToken(3, document.root, out), 1);
    EXPECT_EQ(page.ExpandXMLToken(3, nullptr, out), 1);
    EXPECT_EQ(page.ExpandXMLToken(1, document.root, out), 0);
    EXPECT_EQ(TemplateText(out), "kid7");
}

TEST(TemplateRow, FormatsEveryOptionAndFormat)
{
    ScopedZone zone("UTC");
    CXMLDocument document;
    const std::string row =
        "<row t=\"0\" day=\"86400\" s=\"2048\" n=\"a&lt;b&gt;&quot;c&apos;&amp;\" "
        "long=\"abcdefghij\" q=\"it's &quot;x&quot;&#9;y&amp;\">text<child>kid</child></row>";
    ASSERT_EQ(document.Parse(static_cast<int32_t>(row.size()), row.c_str(), nullptr), 0);
    struct Case {
        const char* token;
        const char* removeChars;
        const char* row;
    } cases[] = {
        {"L[_,|,_child,|,#]", nullptr, "text|kid|7"},
        {"L[_,_child,@long]", "ei", "txtkdabcdfghj"},
        {"L[@t[datetime]]", nullptr, "01/01/1970&nbsp;00:00"},
        {"L[@day[date]]", nullptr, "Fri, 02 Jan 1970"},
        {"L[@day[time]]", nullptr, "00:00:00"},
        {"L[@s[size]]", nullptr, "2KB"},
        {"L[@n]", nullptr, "a<b>\"c'&"},
        {"L[@n[html]]", nullptr, "a&lt;b&gt;&quot;c&#39;&amp;"},
        {"L[@n[html3]]", nullptr, "a&lt;b..."},
        {"L[@long[html40]]", nullptr, "abcdefghij"},
        {"L[@long[4]]", nullptr, "abcd..."},
        {"L[@long[10]]", nullptr, "abcdefghij"},
        {"L[@q[esc]]", nullptr, "it%60s%20%60x%60%09y%26amp%3B"},
        {"L[@q[cleanesc]]", nullptr, "it%60s%20%60x%60%20y%26amp%3B"},
        {"L[@n[other]]", nullptr, "a<b>\"c'&"},
        {"L[@absent,@absent[html],-]", nullptr, "-"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CSZList> options(CTemplate::ParseOptions(c.token));
        CStr out;
        CTemplate::FormatRow(7, options.get(), document.root, out, c.removeChars);
        EXPECT_EQ(TemplateText(out), c.row) << c.token;
    }
    std::unique_ptr<CSZList> options(CTemplate::ParseOptions("L[#,:,_]"));
    CStr out;
    CTemplate::FormatRow(3, options.get(), nullptr, out, nullptr);
    EXPECT_EQ(TemplateText(out), "3:");
}

TEST_F(TemplateFolderTest, IncludesAreReadRelativeToTheOutermostTemplate)
{
    folder.Write("webui/page.tmpl", "A<?TWK_TMPL_INCLUDE[parts/head.tmpl]?>B<?T?>C");
    folder.Write("webui/parts/head.tmpl", "h1<?H?>h2<?twk_tmpl_include[foot.tmpl]?>");
    folder.Write("webui/foot.tmpl", "f");
    folder.Write("webui/missing.tmpl", "a<?TWK_TMPL_INCLUDE[nope.tmpl]?>b");
    folder.Write("webui/loop.tmpl", "x<?TWK_TMPL_INCLUDE[loop2.tmpl]?>y");
    folder.Write("webui/loop2.tmpl", "(<?TWK_TMPL_INCLUDE[loop.tmpl]?>)");

    CTemplate page;
    ASSERT_EQ(page.Load("webui/page.tmpl", nullptr), 1);
    EXPECT_EQ(Literals(page), (std::vector<std::string>{"Ah1", "h2f", "", "B", "C"}));
    EXPECT_EQ(Tokens(page), (std::vector<std::string>{"H", " ", " ", "T", " "}));

    CTemplate missing;
    ASSERT_EQ(missing.Load("./webui/missing.tmpl", nullptr), 1);
    EXPECT_EQ(Literals(missing),
              (std::vector<std::string>{"a", "<!-- Couldn't open file: webui/nope.tmpl -->b"}));

    CTemplate loop;
    ASSERT_EQ(loop.Load("webui/loop.tmpl", nullptr), 1);
    EXPECT_EQ(Literals(loop),
              (std::vector<std::string>{"x(", "<!-- Couldn't open file: webui/loop.tmpl -->)", "y"}));
}

TEST_F(TemplateFolderTest, IncludesAndInlineFilesStayBelowTheTemplateFolders)
{
    folder.Write("webui/sub/ok.tmpl", "fine");
    folder.Write("mywebui/other.tmpl", "OTHERFILE");
    std::filesystem::create_symlink("../secret.tmpl", folder.Path("webui/link.tmpl"));
    std::filesystem::create_symlink("..", folder.Path("webui/up"));
    const char* hostile[] = {
        "../secret.tmpl",       "/etc/hostname",     "sub/../../secret.tmpl", "..\\secret.tmpl",
        "link.tmpl",            "up/secret.tmpl",    "./sub/ok.tmpl",         "",
        "../mywebui/other.tmpl", "sub//ok.tmpl",
    };
    for (const char* name : hostile) {
        folder.Write("webui/page.tmpl", std::string("<?TWK_TMPL_INCLUDE[") + name + "]?>|<?TWK_INLINE_FILE" + name + "?>");
        CTemplate page(true);
        ASSERT_EQ(page.Load("webui/page.tmpl", nullptr), 1) << name;
        const std::string text = Simple(page);
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << name;
        EXPECT_EQ(text.find("OTHERFILE"), std::string::npos) << name;
        EXPECT_NE(text.find("<!-- Couldn't open file: "), std::string::npos) << name;
        EXPECT_EQ(text.find("TWK_INLINE_DATA"), std::string::npos) << name;
    }
    folder.Write("webui/page.tmpl", "<?TWK_TMPL_INCLUDE[sub\\ok.tmpl]?>");
    CTemplate page;
    ASSERT_EQ(page.Load("webui/page.tmpl", nullptr), 1);
    EXPECT_EQ(Literals(page).front(), "fine");
}

TEST_F(TemplateFolderTest, TheCustomCopyIsUsedWhileItExistsAndOnlyWithCustomOn)
{
    folder.Write("webui/x.tmpl", "base<?TWK_TMPL_INCLUDE[part.tmpl]?>");
    folder.Write("webui/part.tmpl", "+part");
    CTemplate custom(true);
    CTemplate plain(false);
    ASSERT_EQ(custom.Load("webui/x.tmpl", nullptr), 1);
    ASSERT_EQ(plain.Load("webui/x.tmpl", nullptr), 1);
    EXPECT_EQ(custom.CustomPath(), "mywebui/x.tmpl");
    EXPECT_EQ(plain.CustomPath(), "");
    EXPECT_EQ(Literals(custom).front(), "base+part");
    EXPECT_EQ(custom.NeedsReload(), 0);

    folder.Write("mywebui/x.tmpl", "mine<?TWK_TMPL_INCLUDE[part.tmpl]?>");
    folder.Write("mywebui/part.tmpl", "+my part");
    EXPECT_EQ(custom.NeedsReload(), 1);
    EXPECT_EQ(plain.NeedsReload(), 0);
    custom.Init();
    plain.Init();
    EXPECT_TRUE(custom.LoadedFromCustom());
    EXPECT_EQ(Literals(custom).front(), "mine+my part");
    EXPECT_EQ(Literals(plain).front(), "base+part");
    EXPECT_EQ(custom.NeedsReload(), 0);

    std::filesystem::remove(folder.Path("mywebui/x.tmpl"));
    EXPECT_EQ(custom.NeedsReload(), 1);
    custom.Init();
    EXPECT_FALSE(custom.LoadedFromCustom());
    EXPECT_EQ(Literals(custom).front(), "base+my part");

    // A changed file is read again: its modification time differs from the one read.
    folder.Write("webui/x.tmpl", "changed");
    std::filesystem::last_write_time(folder.Path("webui/x.tmpl"),
                                     std::filesystem::last_write_time(folder.Path("webui/part.tmpl")) -
                                         std::chrono::hours(1));
    EXPECT_EQ(plain.NeedsReload(), 1);
    plain.Init();
    EXPECT_EQ(Literals(plain).front(), "changed");
}

// Refresh says whether the file read (or the "my" copy) is there, keeping
// the text last parsed while neither is, and reads a changed one again.
TEST_F(TemplateFolderTest, RefreshSaysWhetherTheFileIsThere)
{
    folder.Write("webui/x.tmpl", "base");
    CTemplate custom(true);
    CTemplate plain(false);
    ASSERT_EQ(custom.Load("webui/x.tmpl", nullptr), 1);
    ASSERT_EQ(plain.Load("webui/x.tmpl", nullptr), 1);
    EXPECT_TRUE(custom.Refresh());
    EXPECT_TRUE(plain.Refresh());

    folder.Write("mywebui/x.tmpl", "mine");
    std::filesystem::remove(folder.Path("webui/x.tmpl"));
    EXPECT_TRUE(custom.Refresh());
    EXPECT_EQ(Literals(custom).front(), "mine");
    EXPECT_FALSE(plain.Refresh());
    EXPECT_EQ(Literals(plain).front(), "base") << "the text last parsed stays";

    std::filesystem::remove(folder.Path("mywebui/x.tmpl"));
    EXPECT_FALSE(custom.Refresh());
    // Back with a modification time unlike either read.
    folder.Write("webui/x.tmpl", "back");
    std::filesystem::last_write_time(folder.Path("webui/x.tmpl"),
                                     std::filesystem::last_write_time(folder.Path("secret.tmpl")) -
                                         std::chrono::hours(1));
    for (CTemplate* page : {&custom, &plain}) {
        EXPECT_TRUE(page->Refresh());
        EXPECT_EQ(Literals(*page), std::vector<std::string>{"back"});
    }
}

TEST_F(TemplateFolderTest, LoadFailsOnAMissingFileAndAddsTheApplicationTokens)
{
    CProductAppHost host;
    LinesLog log;
    CTemplate missing;
    EXPECT_EQ(missing.Load("webui/none.tmpl", &log), 0);
    EXPECT_EQ(missing.GetLiteralCount(), 0);
    EXPECT_EQ(missing.LoadBuffer("", &log, "mail"), 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Couldn't load template 'webui/none.tmpl'",
                                                   "Couldn't load template 'mail' from buffer"}));

    folder.Write("webui/product.tmpl", "<?TWK_PRODUCT_NAME?>!");
    CTemplate page;
    ASSERT_EQ(page.Load("webui/product.tmpl", nullptr), 1);
    EXPECT_EQ(page.GetHandlerCount(), 1);
    EXPECT_EQ(Simple(page), "Quarn Server!");

    CTemplate copy;
    copy.CopyFrom(page);
    EXPECT_EQ(copy.Path(), "webui/product.tmpl");
    EXPECT_EQ(Simple(copy), "Quarn Server!");
    EXPECT_EQ(copy.NeedsReload(), 0);
}

TEST_F(TemplateFolderTest, InlineFilesTravelInTheDataBlockAndComeBackWhole)
{
    const std::string image("\x89PNG\r\n\x1a\n\0\xff<]]>&", 15);
    folder.Write("webui/logo.png", image);
    folder.Write("webui/page.tmpl", "<img src=\"cid:logo.png\"><?TWK_INLINE_FILElogo.png?>");
    CTemplate page;
    ASSERT_EQ(page.Load("webui/page.tmpl", nullptr), 1);
    CStr out;
    for (int32_t i = 0; i < page.GetLiteralCount(); ++i) {
        page.AppendPart(i, out);
        if (i == 0)
            page.ExpandUnknownToken(i, out);
    }
    EXPECT_EQ(page.InlineItemCount(), 0);  // written and emptied by the last literal
    const std::string text = TemplateText(out);
    EXPECT_EQ(text.rfind("<img src=\"cid:logo.png\"><data id=\"TWK_INLINE_DATA\">\r\n\t<item type=\"image\" "
                         "cid=\"logo.png\"><![CDATA[",
                         0),
              0u);

    CTemplateItemList items;
    EXPECT_EQ(ReadInlineData(out, items, true), 1);
    EXPECT_EQ(TemplateText(out), "<img src=\"cid:logo.png\">");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_STREQ(items[0]->cid.data, "logo.png");
    EXPECT_EQ(TemplateText(*items[0]->data), image);
}

TEST_F(TemplateFolderTest, TheInlineDataBlockHasItsFixedFormAndExtractsOnlyPlainNames)
{
    CTemplateItemList items;
    items.push_back(std::make_unique<CTemplateInlineItem>("a.png", std::make_unique<CStr>("bytes")));
    items.push_back(std::make_unique<CTemplateInlineItem>("../b.png", std::make_unique<CStr>("up")));
    CStr block;
    WriteInlineData(items, block);
    EXPECT_EQ(TemplateText(block), "<data id=\"TWK_INLINE_DATA\">\r\n"
                                   "\t<item type=\"image\" cid=\"a.png\"><![CDATA[Ynl0ZXM=\r\n]]></item>\r\n"
                                   "\t<item type=\"image\" cid=\"../b.png\"><![CDATA[dXA=\r\n]]></item>\r\n"
                                   "</data>\r\n");
    CStr none;
    WriteInlineData(CTemplateItemList(), none);
    EXPECT_EQ(none.length, 0);

    std::filesystem::create_directories(folder.Path("out/inner"));
    CStr text("<p>x</p>");
    text.Append(block.length, block.data);
    EXPECT_EQ(ExtractInlineDataFiles(text, folder.Path("out/inner")), 1);
    EXPECT_EQ(TemplateText(text), "<p>x</p>");
    EXPECT_EQ(folder.Read("out/inner/a.png"), "bytes");
    EXPECT_FALSE(folder.Exists("out/b.png"));
}
