// The form helpers: number and list selects, the date picker, and the
// page's direct URL, link and image, with the exact markup they write and
// hostile text kept inert.
#include "webbase/form_helpers.h"

#include "core/service/template.h"
#include "foundation/containers/sz_list.h"
#include "net/http_request.h"
#include "net/http_web_session.h"
#include "tests/support/foundation/scoped_zone.h"
#include "webbase/http_interface.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string HelperText(const CStr& out)
{
    return std::string(out.View());
}

// A template parsed from text; its first token is index 0.
struct HelperTemplate {
    // A constructor can't use ASSERT, so a template that fails to parse is reported here and the
    // test runs on with whatever page holds.
    explicit HelperTemplate(const std::string& text) { EXPECT_EQ(page.LoadBuffer(text.c_str(), nullptr, "test"), 1); }
    CTemplate page;
};

// The search resumes one character after each hit, so overlapping matches would count too. The
// parts searched for here can't overlap themselves.
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The select element whose id is id, from "<select" to "</select>".
std::string SelectElement(const std::string& html, const std::string& id)
{
    // The closing quote is part of the search, so an id that merely starts with the wanted one
    // does not match. An absent select gives an empty string, in which later searches find
    // nothing.
    const size_t at = html.find("<select id=\"" + id + "\"");
    if (at == std::string::npos)
        return "";
    return html.substr(at, html.find("</select>", at) - at);
}

}  // namespace

TEST(FormHelpers, NumberSelectWritesEachValueAndMarksOnlyTheSelected)
{
    CStr out;
    // The id serves as the name too. The title is escaped, while the extra attribute text goes in
    // as it stands, so the caller must pass valid markup there. The numbers are first, last, step
    // and selected value.
    WriteNumberSelect("n", "Pick \"one\"", "onchange=\"f()\"", 1, 3, 1, 2, out);
    EXPECT_EQ(HelperText(out),
              "<select id=\"n\" name=\"n\" title=\"Pick &quot;one&quot;\" onchange=\"f()\">\r\n"
              "\t<option value=\"1\">1</option>\r\n"
              "\t<option value=\"2\" selected>2</option>\r\n"
              "\t<option value=\"3\">3</option>\r\n"
              "</select>\r\n");

    // The last row ends at the largest int64_t: adding the step after the final option would
    // overflow, so the loop has to stop before that addition and still write both options.
    const struct {
        int64_t from, to, step, selected;
        size_t options, marked;
    } cases[] = {
        {1, 12, 1, 13, 12, 0},  // a value outside the range marks none
        {1, 12, 1, 12, 12, 1},
        {0, 10, 5, 5, 3, 1},
        {0, 10, 4, 10, 3, 0},   // 0, 4, 8: the end need not be reached
        {5, 1, 1, 5, 0, 0},     // an empty range
        {1, 3, 0, 1, 0, 0},     // no step: no options, and no endless loop
        {1, 3, -1, 1, 0, 0},
        {INT64_MAX - 1, INT64_MAX, 1, 0, 2, 0},
    };
    for (const auto& c : cases) {
        CStr select;
        WriteNumberSelect("n", "t", {}, c.from, c.to, c.step, c.selected, select);
        const std::string html = HelperText(select);
        EXPECT_EQ(Occurrences(html, "<option"), c.options) << c.from << ".." << c.to << " step " << c.step;
        EXPECT_EQ(Occurrences(html, " selected>"), c.marked) << c.from << ".." << c.to << " selected " << c.selected;
        // Even a select without options is closed properly; the closing tag and its line break are
        // 11 characters.
        EXPECT_EQ(html.substr(html.size() - 11), "</select>\r\n");
    }
}

TEST(FormHelpers, ListSelectTakesPairsAndColoursFromTheHash)
{
    // A token's options are id, title, then pairs of value and text. A '#' in a value starts its
    // background colour, so "red#FF0000" is sent as "red". "lone" has no text to pair with and is
    // left out.
    HelperTemplate colours("<p><?TWK_SELECT[colour,Colour,red#FF0000,Red,blue,Blue,lone]?>"
                           "<?TWK_SELECT?><?TWK_SELECT[id only]?>");
    CStr out;
    // "BLUE" marks the option "blue": the selected value is compared without regard to case.
    ExpandSelectToken(0, &colours.page, "BLUE", out);
    EXPECT_EQ(HelperText(out),
              "<select id=\"colour\" name=\"colour\" title=\"Colour\">\r\n"
              "\t<option value=\"red\" style=\"background-color:#FF0000\">Red</option>\r\n"
              "\t<option value=\"blue\" selected>Blue</option>\r\n"
              "</select>\r\n");

    // All four calls share one output, so a single check shows that none of them wrote anything:
    // not for a token without options, an index past the last token, a null template or a null
    // list.
    CStr none;
    ExpandSelectToken(1, &colours.page, "", none);  // no options
    ExpandSelectToken(7, &colours.page, "", none);  // no such token
    ExpandSelectToken(0, nullptr, "", none);
    WriteListSelect("x", "y", {}, nullptr, 0, 4, "", none);
    EXPECT_EQ(HelperText(none), "");

    // An id alone is enough for a select: the title is then empty and there are no options.
    CStr idOnly;
    ExpandSelectToken(2, &colours.page, "", idOnly);
    EXPECT_EQ(HelperText(idOnly), "<select id=\"id only\" name=\"id only\" title=\"\">\r\n</select>\r\n");

    // A value or colour that would leave its attribute stays inside it.
    CSZList hostile;
    // The value is cut at the '#' and both halves carry quotes, so value and colour must each be
    // escaped on their own.
    hostile.AddCopy("x\"onmouseover=\"alert(1)#FF0000\" onclick=\"y");
    hostile.AddCopy("Text");
    CStr escaped;
    WriteListSelect("h", "t", {}, &hostile, 0, 2, "", escaped);
    EXPECT_EQ(HelperText(escaped),
              "<select id=\"h\" name=\"h\" title=\"t\">\r\n"
              "\t<option value=\"x&quot;onmouseover=&quot;alert(1)\""
              " style=\"background-color:#FF0000&quot; onclick=&quot;y\">Text</option>\r\n"
              "</select>\r\n");
}

TEST(FormHelpers, DatePickerOffersTheDaysOfTheMonthInTheLocalOrder)
{
    // Thirteen options, the least the picker accepts. The second, "ev", is the base to which Day,
    // Month and Year are added for the three ids, and the third is the title of each select.
    const std::string options = "[setting,ev,When,a,b,c,d,e,f,g,h,i,j]";
    HelperTemplate picker("<?TWK_EVENT_DATE_PICKER" + options + "?>");

    // February covers the Gregorian leap rules: 2012 is a leap year, 2013 is not, 1900 is not
    // because it divides by 100, and 2000 is because it also divides by 400.
    const struct {
        int32_t month, year;
        size_t days;
    } months[] = {{2, 2012, 29}, {2, 2013, 28}, {2, 2000, 29}, {2, 1900, 28}, {4, 2013, 30}, {12, 2013, 31}};
    for (const auto& m : months) {
        CStr out;
        WriteDatePicker("Event", 3, m.month, m.year, &picker.page, 0, out);
        const std::string days = SelectElement(HelperText(out), "evDay");
        EXPECT_EQ(Occurrences(days, "<option"), m.days) << m.month << "/" << m.year;
        // Day 3 exists in every month, so one option must be marked whatever the length of the
        // month.
        EXPECT_NE(days.find("<option value=\"3\" selected>"), std::string::npos);
    }

    CStr out;
    // 29 February 2012 is a valid date only because the year is a leap year.
    WriteDatePicker("Event", 29, 2, 2012, &picker.page, 0, out);
    const std::string html = HelperText(out);
    EXPECT_EQ(Occurrences(SelectElement(html, "evMonth"), "<option"), 12u);
    EXPECT_NE(SelectElement(html, "evMonth").find("<option value=\"2\" selected>"), std::string::npos);
    // The years run from 1970 to 2038 with both ends included, which makes 69 options.
    EXPECT_EQ(Occurrences(SelectElement(html, "evYear"), "<option"), 2038u - 1970u + 1u);
    EXPECT_NE(SelectElement(html, "evYear").find("<option value=\"2012\" selected>2012</option>"), std::string::npos);
    // A new month or year can change how many days there are, so these two selects call
    // fnResetDays before fnResetEndDate. The day select needs the second call alone. The form is
    // addressed as "frm" plus the name passed in.
    EXPECT_NE(html.find("<select id=\"evMonth\" name=\"evMonth\" title=\"When\" onchange=\"fnResetDays("
                        "document.frmEvent.evDay, document.frmEvent.evMonth.value, document.frmEvent.evYear.value); "
                        "fnResetEndDate(document.frmEvent)\">\r\n"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<select id=\"evDay\" name=\"evDay\" title=\"When\" onchange=\"fnResetEndDate(frmEvent)\">"),
              std::string::npos);
    EXPECT_NE(html.find("<select id=\"evYear\" name=\"evYear\" title=\"When\" onchange=\"fnResetDays("
                        "document.frmEvent.evDay, document.frmEvent.evMonth.value, document.frmEvent.evYear.value); "
                        "fnResetEndDate(frmEvent)\">\r\n"),
              std::string::npos);

    // Month first in a zone 3 to 9 hours west of UTC, else day first; the
    // year always last.
    const struct {
        const char* zone;
        const char* first;
        const char* second;
    } zones[] = {{"XXX5", "evMonth", "evDay"}, {"XXX0", "evDay", "evMonth"}, {"XXX-9", "evDay", "evMonth"}};
    for (const auto& z : zones) {
        // The zone has to be set before the picker is written, because the order is taken from the
        // local zone at that moment. Its scope is one round of the loop.
        ScopedZone zone(z.zone);
        CStr ordered;
        WriteDatePicker("Event", 1, 1, 2020, &picker.page, 0, ordered);
        const std::string cells = HelperText(ordered);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // what the output begins with.
        EXPECT_EQ(cells.rfind(std::string("<TD><select id=\"") + z.first + "\"", 0), 0u) << z.zone;
        EXPECT_NE(cells.find(std::string("</select>\r\n</TD><TD><select id=\"") + z.second + "\""), std::string::npos)
            << z.zone;
        EXPECT_NE(cells.find("</select>\r\n</TD><TD><select id=\"evYear\""), std::string::npos) << z.zone;
        EXPECT_EQ(cells.substr(cells.size() - 16), "</select>\r\n</TD>") << z.zone;
    }
}

TEST(FormHelpers, DatePickerWithoutItsOptionsWritesTheCommentOnly)
{
    // Twelve options, one short of the thirteen needed. The comment written in place of the picker
    // quotes the whole token, so the page's author can find it.
    HelperTemplate twelve("<?TWK_EVENT_DATE_PICKER[setting,ev,When,a,b,c,d,e,f,g,h,i]?>");
    CStr out;
    WriteDatePicker("Event", 1, 1, 2020, &twelve.page, 0, out);
    EXPECT_EQ(HelperText(out), "<!-- Token: 'TWK_EVENT_DATE_PICKER[setting,ev,When,a,b,c,d,e,f,g,h,i]' is missing "
                         "required options (13) -->");

    // With no template there is no token to quote, so a different comment is written.
    CStr noTemplate;
    WriteDatePicker("Event", 1, 1, 2020, nullptr, 0, noTemplate);
    EXPECT_EQ(HelperText(noTemplate), "<!-- TWK_EVENT_DATE_PICKER used in incorrect location, no options -->");

    // The form name and the base id go into script code: only plain names.
    HelperTemplate hostileId("<?TWK_EVENT_DATE_PICKER[s,ev.x);alert(1);//,When,a,b,c,d,e,f,g,h,i,j]?>");
    HelperTemplate plain("<?TWK_EVENT_DATE_PICKER[s,ev_2,When,a,b,c,d,e,f,g,h,i,j]?>");
    // Each bad input is paired with a good counterpart, so the refusal can be put down to either
    // the form name or the id. "ev_2" shows that digits and the underscore are accepted, and an
    // empty form name is refused as well.
    const struct {
        const char* name;
        const CTemplate* page;
        bool written;
    } cases[] = {
        {"Event", &plain.page, true},
        {"Event\" onmouseover=\"x", &plain.page, false},
        {"", &plain.page, false},
        {"Event", &hostileId.page, false},
    };
    for (const auto& c : cases) {
        CStr picker;
        WriteDatePicker(c.name, 1, 1, 2020, c.page, 0, picker);
        const std::string html = HelperText(picker);
        // A refusal is complete: not one of the selects may appear, just the fixed comment, which
        // does not repeat the rejected text.
        EXPECT_EQ(html.find("<select") != std::string::npos, c.written) << c.name << ": " << html;
        if (!c.written)
            EXPECT_EQ(html, "<!-- Date picker: the form name and the id must be letters, digits and '_' -->");
    }
}

TEST(FormHelpers, PageDirectLinksEscapeWhatTheyCarry)
{
    const DirectURLBase base{"/wm", "/archive/list"};
    // Action and parameter are percent-encoded in full, even the slash, whereas the path keeps its
    // slashes. The ampersands between parameters are written as entities because the URL goes into
    // an attribute. WithPath replaces the path and keeps the prefix "/wm".
    const struct {
        DirectURLBase base;
        const char* action;
        const char* parameter;
        const char* url;
    } cases[] = {
        {base, "img", "7", "/wm/archive/list?type=direct&amp;act=img&amp;prm=7"},
        {DirectURLBase{"", "/archive"}, "img", "", "/archive?type=direct&amp;act=img&amp;prm="},
        {base.WithPath("/att/x y"), "a'b\"c&d", "</script>",
         "/wm/att/x%20y?type=direct&amp;act=a%27b%22c%26d&amp;prm=%3C%2Fscript%3E"},
        // A path the client sent never names another host or leaves the
        // attribute.
        {DirectURLBase{"", "//evil.example/a\"b<c"}, "x", "y",
         "/evil.example/a%22b%3Cc?type=direct&amp;act=x&amp;prm=y"},
        {DirectURLBase{"", "/\\evil.example\\a"}, "x", "y",
         "/evil.example%5Ca?type=direct&amp;act=x&amp;prm=y"},
    };
    // Browsers take a URL that starts with two slashes, or a slash and a backslash, as naming a
    // host. Such a start is reduced to one slash, and a backslash further on becomes %5C.
    for (const auto& c : cases) {
        CStr url;
        WritePageDirectURL(c.base, c.action, c.parameter, url);
        EXPECT_EQ(HelperText(url), c.url);
    }

    CStr link;
    // The link's content is markup and goes in unescaped, so callers must escape any plain text
    // they put there. The title is escaped.
    WritePageDirectLink(base, "<b>Open</b>", "Say \"hi\" & 'bye' </script>", "open", "3", link, "_blank");
    // Appends to the same output as the call above. Without a target, and with an empty title,
    // neither attribute is written.
    WritePageDirectLink(base, "Plain", "", "open", "4", link);
    EXPECT_EQ(HelperText(link),
              "<a target=\"_blank\" href=\"/wm/archive/list?type=direct&amp;act=open"
              "&amp;prm=3\" title=\"Say &quot;hi&quot; &amp; &#39;bye&#39; &lt;/script&gt;\">\r\n"
              "<b>Open</b></a>\r\n"
              "<a href=\"/wm/archive/list?type=direct&amp;act=open&amp;prm=4\">\r\n"
              "Plain</a>\r\n");

    const DirectURLBase bare{"", "/p"};
    CStr image;
    // With both flags set, the image is wrapped in a link to its own URL that opens in
    // imageWindow, and it gets the maxsize class. With both clear, the anchor carries just its
    // name, which is escaped in either case.
    WritePageDirectImage(bare, "A \"pic\"", "img", "1", "n'1", image, true, true);
    WritePageDirectImage(bare, "B", "img", "2", "n2", image, false, false);
    EXPECT_EQ(HelperText(image),
              "<a name=\"n&#39;1\" href=\"/p?type=direct&amp;act=img&amp;prm=1\" target=\"imageWindow\">"
              "<img alt=\"A &quot;pic&quot;\" class=\"maxsize\" src=\"/p?type=direct&amp;act=img&amp;prm=1\"></a>\r\n"
              "<a name=\"n2\"><img alt=\"B\" src=\"/p?type=direct&amp;act=img&amp;prm=2\"></a>\r\n");
}

TEST(FormHelpers, DirectURLBaseComesFromTheRequestAndItsServer)
{
    const std::string raw = "GET /archive/list?wuiprf=/wm&x=1 HTTP/1.1\r\nHost: x\r\n\r\n";
    CStr text(static_cast<int32_t>(raw.size()), raw.data());
    CHTTPRequest request;
    // The request is given its byte count along with the text, so the two must agree; both come
    // from raw.
    request.Set(0, "127.0.0.1", static_cast<int32_t>(raw.size()), &text, nullptr);
    CHTTPInterface server(1, 0);
    server.pathPrefix.Set(3, "/wm");

    CStr url;
    // The path comes from the request without its query string, and the prefix is put in front of
    // it.
    WritePageDirectURL(DirectURLBase::ForRequest(&server, &request), "go", "1", url);
    EXPECT_EQ(HelperText(url), "/wm/archive/list?type=direct&amp;act=go&amp;prm=1");
    CStr bare;
    // Without a server the prefix is empty, although the query still says wuiprf=/wm: that
    // parameter alone does not supply one.
    WritePageDirectURL(DirectURLBase::ForRequest(nullptr, &request), "go", "1", bare);
    EXPECT_EQ(HelperText(bare), "/archive/list?type=direct&amp;act=go&amp;prm=1");
}
