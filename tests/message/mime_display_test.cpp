/*
 * Builds sample MIME messages, parses them and checks which part is written out as the text to
 * show. A test hands message text to ParsedEntity, calls one of the display writers on its entity
 * and then reads the CHTMLText that was filled: the text, the flag that marks it as HTML, and the
 * images collected beside it. A return of 0 means a part was shown, -1 that none was. Each call
 * gets a fresh CHTMLText, so no result leans on an earlier one.
 */
#include "foundation/codecs/base64.h"
#include "message/html_text.h"
#include "message/mime_message.h"

#include "tests/support/message/mime_samples.h"
#include "tests/support/message/parsed_entity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


// Plain text stands before HTML, so a case that ends up with the HTML child shows that the flags
// decided and not the position.
const std::string kAlternative =
    MimeSampleMultipart("alternative", "alt",
          {MimeSamplePart("Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable",
                "caf=E9 plain"),
           MimeSamplePart("Content-Type: text/html; charset=utf-8", "<html><body><p>rich <b>text</b></p></body></html>")});

struct DisplayCase {
    std::string message;
    int flags;
    int result;
    std::string text;
    bool isHTML;
    // Reported beside the text, whose bytes are not converted: =E9 is decoded to the single byte
    // E9 and stays so under iso-8859-1. The lone HTML part names no charset and is still expected
    // to report iso-8859-1; the PNG reports none.
    std::string charset;
};

TEST(MimeDisplayTest, ChoosesTheTextPartThatShowsTheMessage)
{
    const std::string mixed = MimeSampleMultipart("mixed", "m", {kAlternative + "\r\n", MimeSamplePart("Content-Type: text/plain; name=a.txt", "attached")});
    const DisplayCase cases[] = {
        {kAlternative, 0, 0, "caf\xE9 plain", false, "iso-8859-1"},
        {kAlternative, kDisplayHTMLFirst | kDisplayAsHTML, 0,
         "<html><body><p>rich <b>text</b></p></body></html>", true, "utf-8"},
        // In a mixed multipart the first child that shows is taken.
        {mixed, kDisplayHTMLFirst, 0, "rich <b>text</b>", true, "utf-8"},
        {MimeSamplePart("Content-Type: image/png", "png"), 0, -1, "", false, ""},
        // Plain text first: a lone HTML part is taken second, as plain text.
        {MimeSamplePart("Content-Type: text/html", "<p>only html</p>"), 0, 0, "only html", false,
         "iso-8859-1"},
    };
    for (const DisplayCase& c : cases) {
        ParsedEntity parsed(c.message);
        CHTMLText html;
        CStr charset;
        int32_t counter = 0;
        EXPECT_EQ(parsed.entity.WriteDisplayText(html, c.flags, &counter, &charset), c.result) << c.flags;
        std::string text(html.text.data ? html.text.data : "", static_cast<size_t>(html.text.length));
        // Two cases pin just a fragment and leave open what surrounds it. The others compare the
        // whole text, which for the PNG must be empty.
        if (c.flags == kDisplayHTMLFirst || c.text == "only html")
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        else
            EXPECT_EQ(text, c.text);
        EXPECT_EQ((html.flags & kHtmlTextIsHtml) != 0, c.isHTML) << c.flags;
        EXPECT_EQ(std::string(charset.data ? charset.data : ""), c.charset);
    }
}

TEST(MimeDisplayTest, PlainTextBecomesHtmlWhenAskedAndBase64PiecesJoin)
{
    std::string body;
    // The lines add up to 208890 bytes, which is 278520 base64 characters before line breaks. A
    // byte lost or doubled where two decoded pieces meet would break the comparison below.
    for (int i = 0; i < 20000; ++i)
        body += "line " + std::to_string(i) + "\n";
    CStr encoded;
    Base64Encode(body, encoded, 1);
    ParsedEntity parsed(MimeSamplePart("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64",
                             std::string(encoded.data, static_cast<size_t>(encoded.length))));
    CHTMLText plain;
    EXPECT_EQ(parsed.entity.WritePlainDisplayText(plain, kDisplayInlineImages, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(plain.text.data, static_cast<size_t>(plain.text.length)), body);

    ParsedEntity small(MimeSamplePart("Content-Type: text/plain", "a < b"));
    CHTMLText html;
    EXPECT_EQ(small.entity.WriteHTMLDisplayText(html, kDisplayAsHTML, nullptr, nullptr), 0);
    EXPECT_TRUE(html.flags & kHtmlTextIsHtml);
    EXPECT_NE(std::string(html.text.data).find("a &lt; b"), std::string::npos);
}

TEST(MimeDisplayTest, DeepNestingIsNotFoundAndInlineImagesAreAdded)
{
    std::string deep = MimeSamplePart("Content-Type: text/plain", "deep text");
    // Seven multiparts end up around one text part. The boundaries d0 to d6 differ, so an inner
    // delimiter cannot be taken for an outer one and depth alone explains the -1.
    for (int i = 0; i < 7; ++i)
        deep = MimeSampleMultipart("mixed", "d" + std::to_string(i), {deep}) + "\r\n";
    ParsedEntity parsed(deep);
    CHTMLText html;
    EXPECT_EQ(parsed.entity.WriteDisplayText(html, 0, nullptr, nullptr), -1);

    const std::string related =
        MimeSampleMultipart("related", "r",
              {MimeSamplePart("Content-Type: text/html", "<img src=\"cid:pic1\">"),
               MimeSamplePart("Content-Type: image/gif\r\nContent-ID: <pic1>\r\nContent-Transfer-Encoding: base64", "R0lGODlh"),
               MimeSamplePart("Content-Type: text/plain\r\nContent-ID: <notimage>", "x")});
    ParsedEntity withImages(related);
    CHTMLText page;
    int32_t counter = 0;
    EXPECT_EQ(withImages.entity.WriteDisplayText(page, kDisplayHTMLFirst | kDisplayAsHTML | kDisplayRelated |
                                                           kDisplayInlineImages,
                                                 &counter, nullptr),
              0);
    EXPECT_NE(std::string(page.text.data).find("cid:pic1"), std::string::npos);
    ASSERT_TRUE(page.inlineData);
    // Of the two parts with a Content-ID just the GIF is collected; the text part is left out. The
    // assertion must stop the test here, because the next lines index element 0.
    ASSERT_EQ(page.inlineData->size(), 1u);
    EXPECT_STREQ((*page.inlineData)[0].name.data, "pic1");
    // The data is stored decoded: eight base64 characters give these six bytes.
    EXPECT_EQ(std::string((*page.inlineData)[0].data.data, 6), "GIF89a");
}

}  // namespace
