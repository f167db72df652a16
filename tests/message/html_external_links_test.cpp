/*
 * Tests how bare http and https addresses in an HTML text are turned into anchors. Each sample is
 * loaded into a CHTMLText, passed through MarkExternalLinks with its flags and target, and
 * compared as a whole string, so blanks, attribute order and escaping are all fixed by the
 * expected texts. The last checks look at the document's HTML flag instead of its text.
 */
#include "message/html_external_links.h"
#include "message/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives the document's text after marking. A document without text data yields an empty string, so
// no null pointer reaches the constructor.
std::string Marked(const char* html, int flags, const char* target)
{
    CHTMLText document;
    CStr text(html);
    document.SetText(false, text);
    MarkExternalLinks(document, flags, target);
    return std::string(document.text.data ? document.text.data : "", static_cast<size_t>(document.text.length));
}

TEST(HtmlExternalLinks, AddressesBecomeAnchorsThatSayWhereTheyGo)
{
    // An http address gets a blank on either side of its anchor, an https address does not. The
    // title is the warning when its flag is set and otherwise the address itself. A target is
    // written only if its flag is set and the name is not empty.
    struct Case {
        const char* html;
        int flags;
        const char* target;
        const char* expected;
    } cases[] = {
        {"see http://x.test/a now", kExternalLinkWarning, nullptr,
         "see  <a title=\"WARNING EXTERNAL LINK\" href=\"http://x.test/a\">http://x.test/a</a>  now"},
        {"see HTTP://x.test/a", 0, nullptr, "see  <a title=\"HTTP://x.test/a\" href=\"HTTP://x.test/a\">HTTP://x.test/a</a> "},
        {"go https://x.test/b<br>", kExternalLinkWarning | kExternalLinkTarget, "_blank",
         "go <a target=\"_blank\" title=\"WARNING EXTERNAL LINK\" href=\"https://x.test/b\">https://x.test/b</a><br>"},
        {"go https://x.test/b", kExternalLinkTarget, "", "go <a title=\"https://x.test/b\" href=\"https://x.test/b\">https://x.test/b</a>"},
        // Already inside an anchor's href: wrapped again.
        {"<a href=\"http://x.test\">x</a>", kExternalLinkWarning, nullptr,
         "<a href=\" <a title=\"WARNING EXTERNAL LINK\" href=\"http://x.test&quot;\">http://x.test&quot;</a> >x</a>"},
        // A quote in an address cannot add an attribute.
        {"http://x.test/\"onmouseover=\"alert(1)", 0, nullptr,
         " <a title=\"http://x.test/&quot;onmouseover=&quot;alert(1)\" href=\"http://x.test/&quot;onmouseover=&quot;"
         "alert(1)\">http://x.test/&quot;onmouseover=&quot;alert(1)</a> "},
        {"x http://a.test?p=1&amp;q=2", kExternalLinkWarning, "\"><script>",
         "x  <a title=\"WARNING EXTERNAL LINK\" href=\"http://a.test?p=1&amp;q=2\">http://a.test?p=1&amp;q=2</a> "},
        {"no address here", 0, nullptr, "no address here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Marked(c.html, c.flags, c.target), c.expected) << c.html;
    // The target name goes into an attribute too, so its quote and angle brackets must come out as
    // entities.
    EXPECT_EQ(Marked("x https://y.test", kExternalLinkTarget, "\"><script>"),
              "x <a target=\"&quot;&gt;&lt;script&gt;\" title=\"https://y.test\" href=\"https://y.test\">https://y.test</a>");

    CHTMLText document;
    CStr plain("text");
    document.SetText(false, plain);
    MarkExternalLinks(document, 0, nullptr);
    // The document counts as HTML afterwards even though it had no address to mark.
    EXPECT_NE(document.flags & kHtmlTextIsHtml, 0u);
    CHTMLText empty;
    MarkExternalLinks(empty, 0, nullptr);
    // A document that never got a text is left as it was, flag included.
    EXPECT_EQ(empty.flags & kHtmlTextIsHtml, 0u);
}

}  // namespace
