/*
 * Checks how collected statistics are shown: as page tokens, as graph images and as XML, and how
 * the template splits a token's options and holds inline images. The fixture counts a known
 * pattern over four hours, and the report tests read it back through ExpandTag or WriteXML.
 * ExpandTag works on a page, to which a graph painter can attach the image that the token's text
 * names. The option and inline item tests need only the template and no manager.
 */
#include "foundation/containers/sz_list.h"
#include "core/service/template.h"
#include "statistics_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace stats_test {
namespace {

// Leaves a total of 9 for the audit statistic, with the hour ring ending in 1, 2, 3 and a current
// 3, and 40 for the counter. The clock ends at 17:37:20.
class StatisticsReport : public StatisticsFixture {
protected:
    void SetUp() override
    {
        // Must come first, because the manager reads the clock that it sets back, and the loop
        // below leaves that clock three hours ahead.
        StatisticsFixture::SetUp();
        manager = OpenManager();
        emailIn = Audit(*manager, "EmailIn");
        kbytes = Register(*manager, kStatCounter, "EmailOutKBytes");
        manager->Load();
        manager->Roll(gNow);
        // Hourly slots, newest last: ... 0, 1, 2, then 3 counted this hour.
        for (int32_t hour = 1; hour <= 3; ++hour) {
            // Each count goes in before the roll, so it belongs to the hour that then closes.
            emailIn->Add(hour);
            gNow += 3600;
            manager->Roll(gNow);
        }
        emailIn->Add(3);
        kbytes->Add(40);
    }

    // The expansion, or "(not handled)" when the manager left the token alone.
    std::string Expand(const char* token)
    {
        CStr out;
        if (!manager->ExpandTag(&page, 1, token, &out))
            return "(not handled)";
        return Text(out);
    }

    // As a member of the derived class it is destroyed before the base's folder and zone.
    std::unique_ptr<CStatistics> manager;
    CAuditStatistic* emailIn = nullptr;
    CStatistic* kbytes = nullptr;
    CTemplate page;
};

std::string Repeat(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

TEST_F(StatisticsReport, TokensExpandToValuesSlotListsOrErrorComments)
{
    // The 167 completed hours of the 168 slots, from the oldest: 164 empty ones and the three
    // counted in SetUp.
    const std::string hourValues = Repeat("0;", 164) + "1;2;3;";
    struct Case {
        const char* token;
        std::string expansion;
    } cases[] = {
        {"TWK_STAT_EmailIn", "9"},
        {"TWK_STAT_emailoutkbytes", "40"},
        {"TWK_STAT_EmailIn[only a title]", "9"},
        {"TWK_STAT_Nothing", "<!--ERROR: Statistic 'Nothing'not found-->"},
        {"TWK_STAT_Nothing[x/hour,values]", "<!--ERROR: Statistic 'Nothing'not found-->"},
        {"TWK_STAT_Nothing[x/hour,graph,img]", "missing.gif"},
        // The completed hours from the oldest, and from the current one on.
        {"TWK_STAT_EmailIn[x/hour,values,1,(,;,)]", "(" + hourValues + ")"},
        {"TWK_STAT_EmailIn[x/hour,values,0,[,;]", "[3;" + hourValues},
        {"TWK_STAT_EmailIn[x/hour,values,166]", "23"},
        {"TWK_STAT_EmailIn[x/hour,values,-5]", "3" + Repeat("0", 164) + "123"},
        {"TWK_STAT_EmailIn[x/hour,values,999]", ""},
        {"TWK_STAT_EmailIn[x/day,values,0,<,>]", "<9>" + Repeat("0>", 119)},
        {"TWK_STAT_EmailIn[x/minute,values,287]", "0"},
        {"TWK_STAT_EmailIn[x,values]", "<!--ERROR: Non audit stat'EmailIn' selected for values display-->"},
        {"TWK_STAT_EmailOutKBytes[x/hour,values]",
         "<!--ERROR: Non audit stat'EmailOutKBytes' selected for values display-->"},
        {"TWK_STAT_EmailIn[x/hour,table]", ""},
        {"TWK_STATS", "(not handled)"},
        {"TWK_PRODUCT_NAME", "(not handled)"},
    };
    // The number after "values" is how many slots past the current one to start, going on from the
    // oldest: 0 gives the whole ring with the current slot first, 1 leaves the current one out,
    // and 166 leaves the last two, "23". Below 0 it acts as 0, and past the ring nothing is
    // written. Next come the opening text, the text after each value and the closing text, each
    // empty if not given.
    for (const Case& test : cases)
        EXPECT_EQ(Expand(test.token), test.expansion) << test.token;
}

TEST_F(StatisticsReport, AutoPeriodFollowsTheReportPeriod)
{
    // The "|" follows each value, so counting it gives the number of slots and thereby tells which
    // ring was chosen.
    const char* token = "TWK_STAT_EmailIn[x/auto,values,0,<,|]";
    struct Case {
        int32_t reportPeriod;
        size_t slots;
    } cases[] = {{0, 288}, {86400, 288}, {86401, 168}, {604800, 168}, {604801, 120}};
    // The limits belong to the finer ring: up to 86400 seconds (a day) takes the minute ring, up
    // to 604800 (a week) the hour ring, and anything longer the day ring.
    for (const Case& test : cases) {
        manager->reportPeriod = test.reportPeriod;
        const std::string values = Expand(token);
        EXPECT_EQ(static_cast<size_t>(std::count(values.begin(), values.end(), '|')), test.slots)
            << test.reportPeriod;
    }
}

TEST_F(StatisticsReport, GraphTokensNameTheirImageAndCallThePainter)
{
    // Stands in for a real painter: notes the image name, whether a series was passed and the
    // fourth option, then hands the page an image.
    struct Painter : CStatGraphPainter {
        std::string calls;
        void Paint(CStatistics&, CTemplate* page, const char* imageName, CStatistic*, CSeriesStatistic* series,
                   const CSZList& options, CStr&) override
        {
            calls += std::string(imageName) + (series ? " series " : " none ") + options.GetItem(3) + "\n";
            CStr* image = new CStr("png bytes");
            page->AddInlineItem(imageName, &image);
        }
    } painter;
    // The image name is the token's own name, the running graph count and ExpandTag's second
    // argument in hexadecimal: "img", 1, 1. The count goes up even without a painter, so the next
    // graph gets 2 and 2a.
    EXPECT_EQ(Expand("TWK_STAT_EmailIn[x/hour,graph,img]"), "img11.png");  // no painter yet
    manager->SetGraphPainter(&painter);
    CStr out;
    manager->ExpandTag(&page, 0x2a, "TWK_STAT_EmailIn[Mails/day,graph,mails,bars,400,300]", &out);
    EXPECT_EQ(Text(out), "mails22a.png");
    EXPECT_EQ(Expand("TWK_STAT_EmailIn[x/hour,graph]"), "");  // no image name: nothing at all
    // A single call: the first token came before the painter was set, and the one without an image
    // name neither reaches it nor raises graphCount.
    EXPECT_EQ(painter.calls, "mails22a.png series bars\n");
    ASSERT_EQ(page.InlineItemCount(), 1);
    EXPECT_STREQ(page.InlineItem(0)->cid.data, "mails22a.png");
    EXPECT_EQ(manager->graphCount, 2);
}

TEST_F(StatisticsReport, XmlListsEveryStatisticOrTheNamedOnes)
{
    CStr all;
    EXPECT_EQ(manager->WriteXML(nullptr, &all), -1);
    const std::string text = Text(all);
    // Built from the files' own start times, so it holds wherever the rolls in SetUp left them.
    const std::string opening = "<statistics  time=\"" + std::to_string(manager->TotalsFile().StartTime()) +
                                "\" minute=\"" + std::to_string(manager->MinuteFile().StartTime()) + "\" hour=\"" +
                                std::to_string(manager->HourFile().StartTime()) + "\" day=\"" +
                                std::to_string(manager->DayFile().StartTime()) + "\">\n";
    EXPECT_EQ(text.substr(0, opening.size()), opening);
    EXPECT_NE(text.find("<stat name=\"emailoutkbytes\" value=\"40\"/>\n"), std::string::npos);
    const std::string audit = "<stat name=\"emailin\" value=\"9\">\n\t<data name=\"minute\" length=\"288\" "
                              "period=\"300\">";
    EXPECT_NE(text.find(audit), std::string::npos);
    // Slots are written oldest first with a comma after each, so the hour list ends in the
    // completed 1, 2, 3 and the current 3.
    EXPECT_NE(text.find("1,2,3,3,</data>\n\t<data name=\"day\" length=\"120\" period=\"86400\">"), std::string::npos);
    EXPECT_NE(text.find(",9,</data>\n</stat>\n"), std::string::npos);
    // The closing tag is 13 characters long, and no line break follows it.
    EXPECT_EQ(text.substr(text.size() - 13), "</statistics>");

    // xmllint takes the document as it stands.
    RunTool("xmllint", {"--noout", folder.Write("statistics.xml", text)});

    CSZList names;
    names.AddCopy("EmailOutKBytes");
    names.AddCopy("NotThere");
    CStr some;
    manager->WriteXML(&names, &some);
    // Names are matched without regard to case and written in lower case; an unknown name is
    // passed over without an error.
    EXPECT_EQ(Text(some), opening + "<stat name=\"emailoutkbytes\" value=\"40\"/>\n</statistics>");
    EXPECT_EQ(manager->WriteXML(nullptr, nullptr), -1);
}

TEST(TemplateOptions, TokenOptionsAreSplitAtCommasAndBrackets)
{
    struct Case {
        const char* token;
        std::vector<std::string> options;  // {"(null)"} when there are none
    } cases[] = {
        {"TWK_STAT_EmailIn", {"(null)"}},
        {"TWK_STAT_EmailIn[]", {}},
        {"TWK_STAT_x[a/hour,values,1,(,;,)]", {"a/hour", "values", "1", "(", ";", ")"}},
        {"TWK_STAT_x[a,,b]tail", {"a", "b", "tail"}},
        {"TWK_STAT_x[\"a,b]c\",d]", {"a,b]c", "d"}},
        {"TWK_STAT_x[a,b?>c,d", {"a", "b"}},
        {"X[\"unclosed,quote", {"unclosed,quote"}},
    };
    // No bracket at all gives no list, while "[]" gives an empty one. Empty options are dropped,
    // "]" separates like a comma so that text after it still counts, quotes keep commas and
    // brackets together, and "?>" ends the options.
    for (const Case& test : cases) {
        // The caller owns the returned list, which may be null.
        std::unique_ptr<CSZList> list(CTemplate::ParseOptions(test.token));
        std::vector<std::string> got;
        if (!list)
            got.push_back("(null)");
        for (int32_t i = 0; list && i < list->count; ++i)
            got.push_back(list->GetItem(i));
        EXPECT_EQ(got, test.options) << test.token;
    }
}

TEST(TemplateOptions, InlineItemsTakeTheContentOver)
{
    CTemplate page;
    CStr* content = new CStr("bytes");
    page.AddInlineItem("a.png", &content);
    // The page now owns the string; clearing the caller's pointer keeps it from being deleted
    // twice.
    EXPECT_EQ(content, nullptr);
    CStr* orphan = new CStr("freed");
    page.AddInlineItem(nullptr, &orphan);
    // Without a name no item is added, yet the caller's pointer is cleared all the same, so the
    // caller has nothing to delete in either case.
    EXPECT_EQ(orphan, nullptr);
    ASSERT_EQ(page.InlineItemCount(), 1);
    EXPECT_STREQ(page.InlineItem(0)->cid.data, "a.png");
    EXPECT_EQ(Text(*page.InlineItem(0)->data), "bytes");
    EXPECT_EQ(page.InlineItem(1), nullptr);
}

}  // namespace
}  // namespace stats_test
