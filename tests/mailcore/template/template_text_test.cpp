// Text templates of generated mails: the plain and HTML bodies set from a
// text and/or an HTML text, the inline block cut into items, the body
// element's inside kept, charset conversion, and message templates copying
// texts while borrowing the source's items.
#include "foundation/codecs/charset_table.h"
#include "core/service/template.h"
#include "core/service/template_inline_data.h"
#include "mailcore/template/message_template.h"
#include "mailcore/template/text_template.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Str(const CStr& text)
{
    return text.data ? std::string(text.data, text.length) : std::string();
}

// An HTML text as rendered with one inline image carried in the block.
const char kHtmlWithBlock[] =
    "<html><head><title>t</title></head><BODY bgcolor=\"#fff\">Away until <b>Monday</b>"
    "<img src=\"cid:logo.png\"></body></html>\r\n"
    "<data id=\"TWK_INLINE_DATA\">\r\n"
    "\t<item type=\"image\" cid=\"logo.png\"><![CDATA[iVBORw0KGgo=\r\n]]></item>\r\n"
    "\t<item type=\"image\" cid=\"\">ignored</item>\r\n"
    "\t<item type=\"image\" cid=\"dot.gif\" data=\"R0lGODlh\"/>\r\n"
    "</data>\r\n";

TEST(TextTemplateTest, BodiesFromTextHtmlOrBoth)
{
    struct Case {
        const char* name;
        const char* text;
        const char* html;
        const char* plain;
        const char* htmlBody;
    } cases[] = {
        {"text alone: HTML made from it, inside of its body kept", "Out\r\nBack & <soon>", nullptr,
         " \r\n \r\nOut \r\nBack & <soon> \r\n",
         "\r\n<br>\r\nOut<br/>\r\nBack &amp; &lt;soon&gt;\r\n\r\n<br>"},
        {"text without a final line end gets one", "Gone", nullptr, " \r\n \r\nGone \r\n",
         "\r\n<br>\r\nGone\r\n\r\n<br>"},
        {"LF alone counts as a line break", "a\nb\n", nullptr, " \r\n \r\na \nb \n",
         "\r\n<br>\r\na<br/>\r\nb<br/>\r\n\r\n\r\n<br>"},
        {"both: the HTML body comes from the HTML text", "Plain", "<p>Rich</p>", " \r\n \r\nPlain \r\n",
         "<p>Rich</p>"},
        {"html alone: plain derived from it", nullptr, "<html><body>Line one<br>Line two</body></html>",
         " \r\nLine one \r\nLine two", "\r\n<br>Line one<br>Line two\r\n<br>"},
        {"no body element: the html element's inside", nullptr, "<HTML lang=en>x</HTML>", " \r\nx",
         "\r\n<br>x\r\n<br>"},
        {"neither", nullptr, nullptr, "", ""},
        {"empty texts count as absent", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTextTemplate tmpl;
        tmpl.SetText(c.text, c.html, 74);
        EXPECT_EQ(Str(tmpl.plainText), c.plain);
        EXPECT_EQ(Str(tmpl.htmlText), c.htmlBody);
        EXPECT_EQ(tmpl.GetItemCount(), 0);
    }
}

TEST(TextTemplateTest, InlineBlockBecomesItemsAndLeavesTheBody)
{
    CTextTemplate tmpl;
    tmpl.SetText(nullptr, kHtmlWithBlock, 74);
    EXPECT_EQ(Str(tmpl.htmlText), "\r\n<br>Away until <b>Monday</b><img src=\"cid:logo.png\">\r\n<br>");
    EXPECT_EQ(Str(tmpl.plainText).find("TWK_INLINE_DATA"), std::string::npos);
    EXPECT_NE(Str(tmpl.plainText).find("Away until Monday"), std::string::npos);
    ASSERT_EQ(tmpl.GetItemCount(), 2);
    EXPECT_EQ(Str(tmpl.GetItem(0)->cid), "logo.png");
    EXPECT_EQ(Str(*tmpl.GetItem(0)->data), "iVBORw0KGgo=\n");  // kept encoded (XML ends lines in LF)
    EXPECT_EQ(Str(tmpl.GetItem(1)->cid), "dot.gif");
    EXPECT_EQ(Str(*tmpl.GetItem(1)->data), "R0lGODlh");
    EXPECT_EQ(tmpl.GetItem(2), nullptr);
    EXPECT_EQ(tmpl.GetItem(-1), nullptr);

    // Setting the texts again drops the old items.
    tmpl.SetText("plain", nullptr, 74);
    EXPECT_EQ(tmpl.GetItemCount(), 0);
}

TEST(TextTemplateTest, InlineDataDecodedOnRequestAndOnlyItsOwnOpening)
{
    CStr text(kHtmlWithBlock);
    CTemplateItemList items;
    EXPECT_EQ(ReadInlineData(text, items, true), 1);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(Str(*items[0]->data), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(Str(*items[1]->data), "GIF89a");
    EXPECT_EQ(Str(text).find("<data"), std::string::npos);

    // A data element with another id is ordinary text; a truncated block is
    // still cut off.
    CStr other("<data id=\"other\">x</data>");
    EXPECT_EQ(ReadInlineData(other, items, true), 0);
    EXPECT_EQ(Str(other), "<data id=\"other\">x</data>");
    CStr broken("body<data id=\"TWK_INLINE_DATA\"><item cid=\"a\">");
    EXPECT_EQ(ReadInlineData(broken, items, false), 1);
    EXPECT_EQ(Str(broken), "body");
}

TEST(TextTemplateTest, APageRenderedWithAnInlineFileGivesItsBodyAndItem)
{
    CTemplate page;
    ASSERT_EQ(page.LoadBuffer("<html><body>Hi <?NAME?><img src=\"cid:a.gif\"></body></html>", nullptr, "t"), 1);
    CStr html;
    for (int32_t i = 0; i < page.GetLiteralCount(); ++i) {
        if (i == page.GetLiteralCount() - 1) {
            CStr* image = new CStr("GIF89a");
            page.AddInlineItem("a.gif", &image);
        }
        page.AppendPart(i, html);
        if (i == 0)
            html.AppendSz("Ann");
    }
    CTextTemplate tmpl;
    tmpl.SetText(nullptr, html.data, 74);
    EXPECT_EQ(Str(tmpl.htmlText), "\r\n<br>Hi Ann<img src=\"cid:a.gif\">\r\n<br>");
    EXPECT_EQ(Str(tmpl.plainText), " \r\nHi Ann");
    ASSERT_EQ(tmpl.GetItemCount(), 1);
    EXPECT_EQ(Str(tmpl.GetItem(0)->cid), "a.gif");
    EXPECT_EQ(Str(*tmpl.GetItem(0)->data), "R0lGODlh\n");  // kept encoded
}

TEST(TextTemplateTest, BodiesConvertedToTheCharsetGiven)
{
    CTextTemplate tmpl;
    tmpl.SetText("caf\xe9", nullptr, kCharsetUtf8);
    EXPECT_EQ(Str(tmpl.plainText), " \r\n \r\ncaf\xc3\xa9 \r\n");
    EXPECT_NE(Str(tmpl.htmlText).find("caf\xc3\xa9"), std::string::npos);
    tmpl.SetText("caf\xe9", nullptr, 74);
    EXPECT_EQ(Str(tmpl.plainText), " \r\n \r\ncaf\xe9 \r\n");
}

TEST(MessageTemplateTest, CopyFromTakesTextsAndBorrowsItems)
{
    CMessageTemplate configured;
    configured.subject.Set(3, "Out");
    configured.SetText(nullptr, kHtmlWithBlock, 74);

    CMessageTemplate working;
    working.CopyFrom(configured);
    EXPECT_EQ(Str(working.subject), "Out");
    EXPECT_EQ(Str(working.htmlText), Str(configured.htmlText));
    EXPECT_EQ(Str(working.plainText), Str(configured.plainText));
    ASSERT_EQ(working.GetItemCount(), 2);
    EXPECT_EQ(working.GetItem(1), configured.GetItem(1));  // borrowed, not copied
    EXPECT_EQ(working.GetItem(2), nullptr);

    // A copy of a copy still reaches the configured items.
    CMessageTemplate second;
    second.CopyFrom(working);
    EXPECT_EQ(second.GetItemCount(), 2);

    // A source without texts or subject changes nothing; one with only a
    // subject replaces just the subject.
    CMessageTemplate empty;
    working.CopyFrom(empty);
    EXPECT_EQ(Str(working.subject), "Out");
    EXPECT_EQ(working.GetItemCount(), 2);
    CMessageTemplate subjectOnly;
    subjectOnly.subject.Set(5, "Other");
    working.CopyFrom(subjectOnly);
    EXPECT_EQ(Str(working.subject), "Other");
    EXPECT_EQ(Str(working.htmlText), Str(configured.htmlText));

    // A template that borrowed nothing answers with its own items.
    EXPECT_EQ(configured.GetItemCount(), 2);
}

}  // namespace
