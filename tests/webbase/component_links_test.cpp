// The links a page component writes: action anchors and images, the size
// bar, template buttons by the component's size, batch navigation, and the
// links to its direct URL; the exact markup, and hostile text kept inert.
#include "webbase/component_links.h"
#include "webbase/http_interface.h"
#include "webbase/web_component.h"
#include "webbase/web_page.h"

#include "core/service/template.h"
#include "foundation/containers/sz_list.h"
#include "net/http_web_session.h"
#include "tests/support/foundation/sz_list_of.h"
#include "tests/support/net/dispatched_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A component that shows nothing of its own: only its links are looked at.
class LinkComponent : public CWebComponent {
public:
    explicit LinkComponent(const char* name) : CWebComponent(name, false) {}
    int HandleRequest(CWebSession*, CHTTPRequest*) override { return 0; }
    int Render(CWebSession*, CHTTPRequest*, CStr&) override { return 1; }
};

std::string Written(const CStr& out)
{
    return std::string(out.View());
}

// The anchor that calls list(action, parameter), as the writers put it.
std::string ListAnchor(const std::string& action, const std::string& parameter)
{
    // The tag is left open, without its ">", so that callers can add further attributes. The
    // function name is fixed, so this fits only components named "list", and the arguments are not
    // escaped here.
    return "<a href=\"#\" onclick=\"return list('" + action + "','" + parameter + "')\"";
}

std::string BatchLink(const std::string& parameter, const std::string& text)
{
    return ListAnchor("batch", parameter) + ">" + text + "</a>\r\n";
}

}  // namespace

TEST(ComponentLinks, ActionImagesAndLinksCallTheComponentsFunction)
{
    LinkComponent list("list");
    CStr out;
    // The last argument becomes the tabindex, and the one text "Go on" serves as both title and
    // alt.
    list.WriteActionImage("img/x.gif", "Go on", "open", "7", out, 3);
    EXPECT_EQ(Written(out), ListAnchor("open", "7") +
                                " tabindex=\"3\" title=\"Go on\"><img align=\"middle\" alt=\"Go on\" border=\"0\""
                                " src=\"img/x.gif\"></a>\r\n");

    CStr links;
    list.WriteActionLink("Next page", "batch", "next", links);
    // The first call gives no title or class, and neither attribute is written, not even empty. In
    // the second the final true turns the spaces of the visible text into "&nbsp;", but leaves
    // those of the title alone.
    list.WriteActionLink("Next page", "batch", "next", links, "The next", "navlink", true);
    EXPECT_EQ(Written(links), ListAnchor("batch", "next") + ">Next page</a>\r\n" + ListAnchor("batch", "next") +
                                  " class=\"navlink\" title=\"The next\">Next&nbsp;page</a>\r\n");

    CStr bar;
    // The mask picks the buttons: 1 is minimise and 8 is close. The two come out in that order,
    // each in its own "sizebutt" box.
    list.WriteSizeBar(bar, 1 | 8);
    const std::string minimise = ListAnchor("SZE", "min") +
                                 " tabindex=\"0\" title=\"Minimize\"><img align=\"middle\""
                                 " alt=\"Minimize\" border=\"0\" src=\"img/min.gif\"></a>\r\n";
    // Close sends the same "SZE" action with "min" as minimise does; only the title and the
    // picture differ.
    const std::string close = ListAnchor("SZE", "min") +
                              " tabindex=\"0\" title=\"Close\"><img align=\"middle\""
                              " alt=\"Close\" border=\"0\" src=\"img/close.gif\"></a>\r\n";
    EXPECT_EQ(Written(bar), "<div class=\"sizebar\"><div class=\"sizebutt\">" + minimise +
                                "</div><div class=\"sizebutt\">" + close + "</div></div>");
    CStr all;
    // 15 sets all four bits, so the medium and maximise buttons join the two checked exactly
    // above.
    list.WriteSizeBar(all, 15);
    const std::string full = Written(all);
    for (const char* part : {"'SZE','min'", "'SZE','med'", "'SZE','max'", "img/med.gif", "img/max.gif"})
        EXPECT_NE(full.find(part), std::string::npos) << part;
    CStr none;
    // An empty mask still writes the outer box, just with nothing in it.
    list.WriteSizeBar(none, 0);
    EXPECT_EQ(Written(none), "<div class=\"sizebar\"></div>");
}

TEST(ComponentLinks, HostileTextStaysInsideItsStringOrAttribute)
{
    LinkComponent list("list");
    CStr out;
    // Script arguments are escaped twice: first for the script string, then for the attribute. The
    // browser decodes "&#39;" back to a quote before it runs the script, so the backslash in front
    // is what keeps the string open. Title, alt and src are plain attributes and need only the
    // second step.
    list.WriteActionImage("x.gif\" onerror=\"alert(1)", "\"'</script>&", "a');alert(1);//", "\"><script>", out, 0);
    EXPECT_EQ(Written(out),
              "<a href=\"#\" onclick=\"return list('a\\&#39;);alert(1);//','\\&quot;&gt;&lt;script&gt;')\""
              " tabindex=\"0\" title=\"&quot;&#39;&lt;/script&gt;&amp;\"><img align=\"middle\""
              " alt=\"&quot;&#39;&lt;/script&gt;&amp;\" border=\"0\" src=\"x.gif&quot; onerror=&quot;alert(1)\">"
              "</a>\r\n");

    // A backslash cannot undo the escape of the quote after it.
    CStr slash;
    // The action, one backslash, becomes two. The parameter, a backslash and a quote, becomes two
    // backslashes for the first and a backslash plus "&#39;" for the second.
    list.WriteActionLink("t", "\\", "\\'", slash, "", "c\" x=\"", false);
    EXPECT_EQ(Written(slash),
              "<a href=\"#\" onclick=\"return list('\\\\','\\\\\\&#39;')\" class=\"c&quot; x=&quot;\">t</a>\r\n");

    // A name that is no plain script identifier is never written as code.
    for (const char* name : {"a(1)", "x;alert(1)", "1abc", "a b", ""}) {
        // The names fail by a bracket, a semicolon, a leading digit, a space and by being empty.
        // The anchor and its text remain, but the whole onclick is dropped.
        LinkComponent odd(name);
        CStr link;
        odd.WriteActionLink("t", "go", "1", link);
        EXPECT_EQ(Written(link), "<a href=\"#\">t</a>\r\n") << name;
    }
}

TEST(ComponentLinks, ButtonsAreLeftOutAtTheSizeTheyName)
{
    CTemplate buttons;
    // Tokens 0 to 2 name a size and token 3 names none. Its lower-case name shows that case does
    // not matter. Token 4 lacks the parameter, token 5 has no arguments and token 6 has another
    // name, so these three never write a button.
    ASSERT_EQ(buttons.LoadBuffer("<?TWK_BUTTON[img/a.gif,Go,go,1,min]?><?TWK_BUTTON[img/a.gif,Go,go,1,med]?>"
                                 "<?TWK_BUTTON[img/a.gif,Go,go,1,max]?><?twk_button[img/a.gif,Go,go,1]?>"
                                 "<?TWK_BUTTON[img/a.gif,Go,go]?><?TWK_BUTTON?><?TWK_OTHER[img/a.gif,Go,go,1]?>",
                                 nullptr, "buttons"),
              1);
    // Whether each token writes its button at each size.
    const struct {
        int32_t size;
        // Indexed by token number. At kMinimised, for example, token 0 names "min" and is left
        // out, while tokens 1, 2 and 3 are written.
        int written[7];
    } cases[] = {
        {CWebComponent::kMinimised, {0, 1, 1, 1, 0, 0, 0}},
        {CWebComponent::kMedium, {1, 0, 1, 1, 0, 0, 0}},
        {CWebComponent::kMaximised, {1, 1, 1, 1, 0, 0, 0}},
    };
    LinkComponent list("list");
    for (const auto& c : cases) {
        list.size = c.size;
        for (int32_t token = 0; token < 7; ++token) {
            CStr out;
            // The return value and the output must agree: 1 with a button written, 0 with the
            // output untouched.
            EXPECT_EQ(list.ExpandButton(token, &buttons, out), c.written[token])
                << "size " << c.size << " token " << token;
            EXPECT_EQ(Written(out), c.written[token] ? ListAnchor("go", "1") +
                                                           " tabindex=\"0\" title=\"Go\"><img align=\"middle\""
                                                           " alt=\"Go\" border=\"0\" src=\"img/a.gif\"></a>\r\n"
                                                     : "")
                << "size " << c.size << " token " << token;
        }
    }
    CStr none;
    EXPECT_EQ(list.ExpandButton(0, nullptr, none), 0);
}

TEST(ComponentLinks, BatchNavigationShowsWhereTheListGoes)
{
    // The options go by position: start, previous, the range format, the total format, next, end,
    // and last the placeholder that stands in for a link that is not offered.
    const std::unique_ptr<CSZList> options(
        NewSZList({"&laquo;", "&lsaquo;", "%d-%ld", " of %d", "&rsaquo;", "&raquo;", "_"}));
    const std::string start = BatchLink("start", "&laquo;") + BatchLink("prev", "&lsaquo;");
    const std::string next = BatchLink("next", "&rsaquo;");
    const std::string end = BatchLink("end", "&raquo;");
    const struct {
        // The first index counts from 0 but is shown from 1, and the last number is capped by a
        // known total: 30 and 10 with a total of 35 give "31-35", not "31-40". A total of -1 means
        // unknown; the total text, the end link and the placeholders after the range are then all
        // left out.
        int64_t first, count, total;
        bool hasMore;
        std::string expected;
    } cases[] = {
        {0, 10, 35, true, "__1-10 of 35" + next + end},  // the first batch: placeholders before
        {10, 10, 35, true, start + "11-20 of 35" + next + end},
        {30, 10, 35, false, start + "31-35 of 35__"},     // the last batch: placeholders after
        {20, 10, 30, false, start + "21-30 of 30__"},
        {0, 10, -1, true, "__1-10" + next},               // total unknown: no end link
        {10, 10, -1, false, start + "11-20"},
        {0, 10, 5, false, "__1-5 of 5__"},
    };
    LinkComponent list("list");
    for (const auto& c : cases) {
        CStr out;
        list.WriteBatchNavigation(c.first, c.count, c.total, c.hasMore, options.get(), out);
        EXPECT_EQ(Written(out), c.expected) << c.first << "+" << c.count << " of " << c.total;
    }

    // The formats are template text: only number conversions take numbers;
    // nothing in them reaches printf. Missing options are empty.
    const std::unique_ptr<CSZList> odd(NewSZList({"s", "p", "%s%n%x%%%d %d %d", "%lld"}));
    CStr oddOut;
    // "%s", "%n" and "%x" come out as they stand, "%%" becomes a single percent sign, and the
    // first two "%d" take 1 and 10. The end link depends on the total, not on hasMore: 10 is below
    // 35, so it is written although hasMore is false, with empty text because the list stops
    // before that option.
    list.WriteBatchNavigation(0, 10, 35, false, odd.get(), oddOut);
    EXPECT_EQ(Written(oddOut), "%s%n%x%1 10 35" + BatchLink("end", ""));
    CStr bare;
    // With no options and no total there is nothing to show, and the null list is accepted.
    list.WriteBatchNavigation(0, 10, -1, false, nullptr, bare);
    EXPECT_EQ(Written(bare), "");
}

TEST(ComponentLinks, DirectLinksCarryTheComponentAndTheSession)
{
    CHTTPInterface server(1, 0);
    server.pathPrefix.Set(3, "/wm");
    CWebPage page(&server, "mail");
    page.SetCharset("ISO-8859-1");
    LinkComponent view("view");
    // The page is the component's only way to the server's path prefix and to the charset, so it
    // must be set before any direct link is written.
    view.page = &page;
    CWebSession session;
    session.cookieText.Set(4, "ab+=");
    // The request supplies the path only; its own query "x=1" does not appear in any of the links.
    BuiltRequest built("/mail/list?x=1");

    CStr url;
    view.WriteDirectURL(&session, &built.request, "img", "a b", url, false);
    // The session goes by its cookie, never in the address.
    EXPECT_EQ(Written(url), "/wm/mail/list?type=direct&act=img&acomp=view&prm=a%20b");
    CStr escaped;
    // The last argument chooses the form: true writes "&amp;" for use inside markup, false a bare
    // "&" as above. A null session is accepted.
    view.WriteDirectURL(nullptr, &built.request, "img", "1", escaped, true);
    EXPECT_EQ(Written(escaped), "/wm/mail/list?type=direct&amp;act=img&amp;acomp=view&amp;prm=1");

    // The title is written in the page's charset, escaped.
    CStr link;
    // Only the title is converted: its two UTF-8 bytes for the accented letter become the single
    // byte E9, while the link text goes out byte for byte as it was given.
    view.WriteDirectLink(&session, &built.request, "Caf\xc3\xa9", "dl", "2", link, "Caf\xc3\xa9 \"&\"", "_blank");
    EXPECT_EQ(Written(link), "<a target=\"_blank\" href=\"/wm/mail/list?type=direct&amp;act=dl&amp;acomp=view"
                             "&amp;prm=2\" title=\"Caf\xe9 &quot;&amp;&quot;\">\r\n"
                             "Caf\xc3\xa9</a>\r\n");

    CStr image;
    // With both flags set the image gets the "maxsize" class and its anchor opens the same address
    // in "imageWindow". With both clear the anchor has no href and only carries the id and name.
    view.WriteDirectImage(nullptr, &built.request, "A <b>", "img", "i'1", "3", image, true, true);
    view.WriteDirectImage(nullptr, &built.request, "B", "img", "i2", "4", image, false, false);
    const std::string src1 = "/wm/mail/list?type=direct&amp;act=img&amp;acomp=view&amp;prm=3";
    EXPECT_EQ(Written(image), "<a id=\"i&#39;1\" name=\"i&#39;1\" title=\"A &lt;b&gt;\" href=\"" + src1 +
                                  "\" target=\"imageWindow\"><img alt=\"A &lt;b&gt;\" class=\"maxsize\" src=\"" + src1 +
                                  "\" border=\"0\"></a>\r\n"
                                  "<a id=\"i2\" name=\"i2\" title=\"B\"><img alt=\"B\" src=\"/wm/mail/list?type=direct"
                                  "&amp;act=img&amp;acomp=view&amp;prm=4\" border=\"0\"></a>\r\n");
}
