/*
 * Runs tables of input and expected output through the conversions between HTML and plain text,
 * through the message text object that holds a charset and an HTML flag, and through the helpers
 * that recode, inspect or cut markup. The conversions rewrite the string they are given, so the
 * helpers build a CStr from a std::string, convert it and read the same object back through Str.
 * Expected plain text is single-byte, with bytes such as 0xE9 standing for accented letters. The
 * tests share no state and can run in any order.
 */
#include "message/html_markup.h"
#include "message/html_text.h"
#include "message/html_to_text.h"
#include "message/text_to_html.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes the stored length, so a zero byte inside the text takes part in the comparison. Null data
// is read from "", which holds only if length is then 0.
std::string Str(const CBinStr& text)
{
    return std::string(text.data ? text.data : "", text.length);
}

std::string ToText(const std::string& html)
{
    // The size is passed beside the pointer, so the input is not cut at a zero byte.
    CStr text(static_cast<int32_t>(html.size()), html.data());
    EXPECT_EQ(HTMLToText(text), 0);
    return Str(text);
}

TEST(HtmlToText, BlanksLinesAndHiddenBlocks)
{
    // In the first row the run of blanks and line ends before "three" shrinks to one blank, while
    // </p><p> yields two line ends and <br> one. Inside <pre> blanks stay and a bare LF becomes CR
    // LF. A '<' before a blank is text, but "c<d" opens a tag that never closes, so the rest is
    // dropped. A '>' in a quoted attribute does not end the tag, and the quote in alt=it's opens
    // no quoted value. The literal before "ctl" is split because \x01 would otherwise take the 'c'
    // as a hex digit.
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>one   two\r\n\r\n   three</p><p>four<br>five</p>", "\r\none two three\r\n\r\nfour\r\nfive\r\n"},
        {"a<script>var x = '<p>';</script>b<style>p { x: 1 }</style>c", "abc"},
        {"a<SCRIPT type=x>if (a<b) x();</SCRIPT >b", "ab"},
        {"<html><head><title>T</title></head><body>x</body></html>after", "x"},
        {"<head><title>T</title><body>shown", "shown"},
        {"<pre>a  b\r\n  c\nd</pre> e  f", "a  b\r\n  c\r\nd e f"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a\tb\t\r\nc\t\r\n"},
        {"<tr><th>Item</th><th>Qty</th></tr>", "Item\tQty\t\r\n"},
        {"<ul><li>one<li>two</ul>", "\r\n\tone\r\n\ttwo\r\n"},
        {"<div>x</div><div>yz</div>", "xyz\r\n"},
        {"a<!-- <p>hidden</p> -->b", "ab"},
        {"<a href=\"x>y\" title='it\"s'>link</a> text", "link text"},
        {"<img alt=it's>after", "after"},
        {"a < b and c<d", "a < b and c"},
        {"x<select><option>1</option></select>y<button>B</button>z", "xyz"},
        {"<h1>Title</h1><h5>Small</h5>text", "Title\r\nSmalltext"},
        {"tab\there\x01" "ctl", "tab here ctl"},
        {"unclosed <b", "unclosed"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToText(c.html), c.text) << c.html;
}

TEST(HtmlToText, Entities)
{
    // Names match in any letter case, and a reference may lack its semicolon: "&#66&#1;" gives B
    // and then nothing for code 1. In "&lt\r\nx" the line end closes the name and still counts as
    // a blank. The blank from "&foo;" vanishes at the start of the text, whereas the one from
    // &#160; stays there. Number and name can differ: &#8226; gives 0xB7, &bull; gives 0x95.
    struct Case {
        const char* html;
        std::string text;
    } cases[] = {
        {"a&nbsp;b&lt;c&GT;d&Amp;e&quot;f&apos;g", "a b<c>d&e\"f'g"},
        {"&foo; bar", "bar"},           // an unknown name is a blank
        {"& bar &x y", "& bar &x y"},   // not references
        {"&#8364;&euro;.", "e ."},      // look-alike byte; beyond Latin-1 a blank
        {"&#233;&eacute;&#xE9;", "\xE9\xE9\xE9"},
        {"&#160;x&#8226;&bull;", " x\xB7\x95"},
        {"&#65;&#66&#1;", "AB"},
        {"&lt\r\nx", "< x"},
        {"<script>&eacute;</script>&eacute;", "\xE9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToText(c.html), c.text) << c.html;
}

std::string ToHtml(const std::string& plain)
{
    CStr text(static_cast<int32_t>(plain.size()), plain.data());
    EXPECT_EQ(TextToHTML(text), 0);
    return Str(text);
}

TEST(TextToHtml, LinesParagraphsEscapesAndLinks)
{
    // Each row lists only the body, because the frame around it is the same for all non-empty
    // text.
    const std::string head = "<html>\r\n<body>\r\n";
    const std::string tail = "\r\n</body>\r\n</html>\r\n";
    // CR, LF and CR LF each count as one line end, so "a\nb\rc" has two breaks. An empty line
    // opens a <p> that closes at the next empty line or at the end, and the text before the first
    // one stays unwrapped. A link needs a lower-case 'h' at its start, the other letters in either
    // case, and something after "//". A closing parenthesis ends it, and its '&' is escaped in
    // href, title and text alike.
    struct Case {
        const char* text;
        std::string body;
    } cases[] = {
        {"a\r\nb", "a<br/>\r\nb"},
        {"a\nb\rc", "a<br/>\r\nb<br/>\r\nc"},
        {"a\r\n\r\nb\r\n\r\nc", "a<p>b</p>\r\n<p>c</p>\r\n"},
        {"a\n\nb", "a<p>b</p>\r\n"},
        {"\t<x> & y", "&nbsp;&nbsp;&nbsp;&nbsp;&lt;x&gt; &amp; y"},
        {"see http://example.com/a?b=1&c=2 now",
         "see <a href=\"http://example.com/a?b=1&amp;c=2\" title=\"http://example.com/a?b=1&amp;c=2\">"
         "http://example.com/a?b=1&amp;c=2</a> now"},
        {"(https://x.org)", "(<a href=\"https://x.org\" title=\"https://x.org\">https://x.org</a>)"},
        {"hTTP://X.ORG/", "<a href=\"hTTP://X.ORG/\" title=\"hTTP://X.ORG/\">hTTP://X.ORG/</a>"},
        {"HTTP://X.ORG/ mailto:a@b", "HTTP://X.ORG/ mailto:a@b"},
        {"http:// alone", "http:// alone"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToHtml(c.text), head + c.body + tail) << c.text;
    // Empty text stays empty and gets no html and body frame.
    EXPECT_EQ(ToHtml(""), "");
}

TEST(HtmlText, DeclaredCharset)
{
    // A meta tag counts only between <head> and </head>, so the rows with the tag after the head,
    // or with no head, fall back to the default.
    struct Case {
        const char* html;
        const char* charset;  // with the default
        // Kept apart from the charset because the default name alone would not show whether the
        // HTML declared it.
        bool declared;
    } cases[] = {
        {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>", "utf-8", true},
        {"<head><META HTTP-EQUIV='content-type' CONTENT='text/html;charset=windows-1251'></head>", "windows-1251", true},
        {"<head><meta http-equiv=Content-Type content=text/html;charset=koi8-r></head>", "koi8-r", true},
        {"<head><meta name=x content=y><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\"></head>",
         "big5", true},
        {"<head><meta charset=\"utf-8\"></head>", "utf-8", true},
        {"<head><meta http-equiv=\"refresh\" content=\"5\"></head>", "iso-8859-1", false},
        {"<head></head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", "iso-8859-1",
         false},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">no head", "iso-8859-1", false},
    };
    for (const Case& c : cases) {
        CHTMLText html;
        CStr source(c.html);
        html.SetText(true, source);
        // SetText takes the content out of source and leaves it empty.
        EXPECT_EQ(source.length, 0);
        EXPECT_STREQ(html.GetCharset(true), c.charset) << c.html;
        EXPECT_EQ((html.flags & kHtmlTextCharsetDeclared) != 0, c.declared) << c.html;
    }
    // The 40000 blanks put the meta tag out of reach of the search although it is inside the head.
    // GetCharset(false) then returns an empty string, where GetCharset(true) would give the
    // default.
    std::string late = "<head>" + std::string(40000, ' ') +
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>";
    CHTMLText html;
    CStr source(late.c_str());
    html.SetText(true, source);
    EXPECT_STREQ(html.GetCharset(false), "");
}

TEST(HtmlText, PlainTextFromUtf8HtmlAndBack)
{
    CHTMLText html;
    CStr source("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>"
                "<body>caf\xC3\xA9 \xE2\x82\xAC</body></html>");
    html.SetText(true, source);
    // Recodes from the declared UTF-8: the two bytes C3 A9 become E9, and the euro sign, which has
    // no place in Latin-1, becomes '?'.
    EXPECT_EQ(html.ToPlainText(0), 0);
    EXPECT_EQ(Str(html.text), "caf\xE9 ?");
    EXPECT_EQ(html.flags & kHtmlTextIsHtml, 0u);
    EXPECT_EQ(html.ToPlainText(0), 0);  // no longer HTML: unchanged
    EXPECT_EQ(Str(html.text), "caf\xE9 ?");
    // Sets the HTML flag again and adds the frame, leaving the byte E9 as it is instead of writing
    // an entity.
    html.ToHTML(0);
    EXPECT_EQ(Str(html.text), "<html>\r\n<body>\r\ncaf\xE9 ?\r\n</body>\r\n</html>\r\n");
    EXPECT_NE(html.flags & kHtmlTextIsHtml, 0u);

    // The buffer comes from malloc because AddInlineData takes it over and sets the caller's
    // pointer to null, so the test must not free it.
    char* data = static_cast<char*>(std::malloc(3));
    std::memcpy(data, "GIF", 3);
    html.AddInlineData("image001.gif", 3, &data);
    EXPECT_EQ(data, nullptr);
    ASSERT_TRUE(html.inlineData);
    EXPECT_EQ(Str((*html.inlineData)[0].name), "image001.gif");
    // The three bytes have no terminating zero, so the comparison needs the explicit length.
    EXPECT_EQ(std::string((*html.inlineData)[0].data.data, 3), "GIF");
}

TEST(HtmlMarkup, Utf8AndLatin1)
{
    // One '?' replaces a whole sequence: the four bytes of F0 9F 98 80 give a single one. A lead
    // byte without its continuation gives '?' too, and the 'A' after it survives.
    struct Case {
        std::string utf8;
        std::string latin1;
    } cases[] = {
        {"\xC3\xA9", "\xE9"},         {"\xE2\x82\xAC", "?"},          {"a\xF0\x9F\x98\x80" "b", "a?b"},
        {"\x80x", "?x"},              {"\xC3" "A", "?A"},             {"\xC3", "?"},
        {"plain", "plain"},           {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},
    };
    for (const Case& c : cases) {
        CStr text(static_cast<int32_t>(c.utf8.size()), c.utf8.data());
        EXPECT_TRUE(ConvertFromUTF8(text, "UTF8"));
        EXPECT_EQ(Str(text), c.latin1) << c.utf8;
    }
    CStr text("\xE9");
    // A charset other than UTF-8, or a null one, returns false and leaves the bytes alone.
    EXPECT_FALSE(ConvertFromUTF8(text, "iso-8859-1"));
    EXPECT_FALSE(ConvertFromUTF8(text, nullptr));
    EXPECT_EQ(Str(text), "\xE9");
    for (const char* charset : {"ISO-8859-1", "iso88591", "iso-8859-1;x"}) {
        CStr latin("caf\xE9\xFF");
        EXPECT_TRUE(ConvertLatin1ToUTF8(latin, charset)) << charset;
        EXPECT_EQ(Str(latin), "caf\xC3\xA9\xC3\xBF");
    }
    // "iso-8859-15" begins with an accepted name, so a plain prefix match would wrongly take it.
    for (const char* charset : {"iso-8859-15", "utf-8", "latin1"}) {
        CStr latin("\xE9");
        EXPECT_FALSE(ConvertLatin1ToUTF8(latin, charset)) << charset;
        EXPECT_EQ(Str(latin), "\xE9");
    }
    CStr empty;
    EXPECT_TRUE(ConvertLatin1ToUTF8(empty, "iso-8859-1"));
}

TEST(HtmlMarkup, LooksTitleAndBlocks)
{
    // The expected flags are sums of bits: in these rows 8 goes with an html tag, 16 with a body
    // tag and 1 with a result of 1, so "<html><BODY" gives 16 + 8 + 4 + 1 = 29. The body tag
    // counts even without its '>'.
    struct Looks {
        const char* text;
        int result;
        int flags;
    } looks[] = {
        {"", 0, 0}, {"plain", 0, 4}, {"<HTML><p>", 1, 13}, {"<body>", 1, 21}, {"<html><BODY", 1, 29},
    };
    for (const Looks& l : looks) {
        int flags = 0;
        EXPECT_EQ(LooksLikeHTML(CStr(l.text), &flags), l.result) << l.text;
        EXPECT_EQ(flags, l.flags) << l.text;
    }
    CStr title;
    EXPECT_EQ(GetHTMLTitle(CStr("<TITLE>\r\n  Hello there \t</title>"), 1, title), 1);
    EXPECT_EQ(Str(title), "Hello there");
    EXPECT_EQ(GetHTMLTitle(CStr("<title>x</title>"), 0, title), 0);
    EXPECT_EQ(GetHTMLTitle(CStr("<title>unclosed"), 1, title), 0);
    // Both calls that returned 0 left the earlier title in place.
    EXPECT_EQ(Str(title), "Hello there");

    // Unclosed markup stays, as "<!-- open" and "<i" show. RemoveScripts leaves blanks where the
    // script stood, while the others close the gap.
    struct Block {
        int32_t (*remove)(CBinStr&);
        const char* before;
        const char* after;
    } blocks[] = {
        {RemoveStyleBlocks, "a<STYLE>x</style>b", "ab"},
        {RemoveComments, "a<!-- x -->b<!-- open", "ab<!-- open"},
        {RemoveInputTags, "a<input type=text>b", "ab"},
        {RemoveScripts, "a<script>x</SCRIPT>b", "a                  b"},
        {RemoveTags, "<b>bold</b> <i", "bold <i"},
        {RemoveFrames, "a<frame><noframes>x</frame>b", "ab"},
    };
    for (const Block& b : blocks) {
        CStr text(b.before);
        b.remove(text);
        EXPECT_EQ(Str(text), b.after) << b.before;
    }
}

}  // namespace
