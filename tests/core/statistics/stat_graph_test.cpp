#include "foundation/images/image.h"
#include "foundation/containers/sz_list.h"
#include "core/statistics/stat_graph.h"
#include "core/statistics/stat_graph_painter.h"
#include "core/service/template.h"
#include "tests/core/statistics_fixture.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace stats_test {
namespace {

// Width and height from a PNG's IHDR chunk; 0, 0 when it is not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png)
{
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

// How many pixels of the PNG have each 0xRRGGBB colour.
std::map<uint32_t, int> ColourCounts(const std::string& png)
{
    std::map<uint32_t, int> counts;
    gdImagePtr image = gdImageCreateFromPngPtr(static_cast<int>(png.size()), const_cast<char*>(png.data()));
    if (!image)
        return counts;
    for (int y = 0; y < gdImageSY(image); ++y)
        for (int x = 0; x < gdImageSX(image); ++x)
            ++counts[gdImageGetTrueColorPixel(image, x, y) & 0xFFFFFF];
    gdImageDestroy(image);
    return counts;
}

CColour Rgb(uint32_t rgb)
{
    return CColour(CColour::SwapRedBlue(rgb));
}

TEST(StatGraphScale, AxisMaximumAndRowsFollowTheLargestValue)
{
    struct Case {
        int32_t m, maximum, divisions;
    } cases[] = {
        {37, 40, 8}, {5, 6, 6}, {150, 200, 4}, {0, 0, 0}, {1, 2, 2}, {9, 10, 10}, {10, 20, 4}, {999, 1000, 10},
    };
    for (const Case& c : cases) {
        int32_t maximum = -1, divisions = -1;
        ScaleValueAxis(c.m, &maximum, &divisions);
        EXPECT_EQ(maximum, c.maximum) << c.m;
        EXPECT_EQ(divisions, c.divisions) << c.m;
    }
}

TEST(StatGraphTime, LeadingSlotsCoverTheTimeUpToTheRightEdge)
{
    ScopedZone zone{"UTC"};
    struct Case {
        const char* unit;
        int32_t seconds;
        int32_t leading;
    } cases[] = {
        {"hour", 300, 4},      // 14:37 → 15:00: 23 minutes of 5-minute slots
        {"day", 3600, 9},      // the hours left until the end of the day
        {"month", 86400, 2},   // from Thursday: Thursday and Friday before the week ends
        {nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        CTimeGraph graph(TestNow);
        gNow = kWednesday143720;
        graph.SetTimeAxis("time", c.unit, c.seconds, 16, 4);
        const int32_t values[] = {1, 2, 3};
        graph.AddSeries(0, 3, values);
        CImage image;
        ASSERT_EQ(image.Create(300, 150), 0);
        graph.Draw(300, 150, image);
        EXPECT_EQ(graph.leadingSlots, c.leading) << (c.unit ? c.unit : "none");
    }
}

// Rows of the outline colour in one column: the series' top edge and the
// baseline. A value of 20 on an axis of 0 … 40 stands half the plot high.
TEST(StatGraphTime, ValuesStandAtTheirShareOfTheAxis)
{
    CTimeGraph graph;
    graph.SetTimeAxis("time", nullptr, 0, 0, 0);
    graph.SetSeriesColour(0, Rgb(0x0000FF));
    const std::vector<int32_t> values(10, 20);
    graph.AddSeries(0, 10, values.data());
    CImage image;
    ASSERT_EQ(image.Create(400, 220), 0);
    graph.Draw(400, 220, image);
    EXPECT_EQ(graph.axisMaximum, 40);
    EXPECT_EQ(graph.divisions, 8);

    std::vector<int32_t> outlineRows;
    for (int32_t y = 0; y < 220; ++y)
        if (image.PixelRgb(200, y) == 0x808080)
            outlineRows.push_back(y);
    ASSERT_GE(outlineRows.size(), 2u);
    const int32_t top = outlineRows.front(), bottom = outlineRows.back();
    const int32_t plotHeight = bottom - graph.margin;
    EXPECT_NEAR(bottom - top, plotHeight / 2, 1);
    EXPECT_EQ(image.PixelRgb(200, (top + bottom) / 2), 0x0000FFu);  // filled in the series colour
}

TEST(StatGraphTime, NoSeriesOrAnEmptyOneSaysSo)
{
    CTimeGraph graph;
    graph.AddSeries(0, 0, nullptr);
    CImage image;
    ASSERT_EQ(image.Create(300, 120), 0);
    graph.Draw(300, 120, image);
    EXPECT_EQ(graph.axisMaximum, 0);
    int textPixels = 0;
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 300; ++x)
            textPixels += image.PixelRgb(x, y) == 0x000000;
    EXPECT_GT(textPixels, 20);  // "No data yet"
}

TEST(StatGraphPie, SlicesBecomeAnglesThatFillTheCircle)
{
    struct Case {
        std::vector<int32_t> values;
        std::vector<int32_t> angles;
    } cases[] = {
        {{1, 1, 1}, {120, 120, 120}},
        {{1, 1, 1, 0}, {120, 120, 120, 0}},
        {{1, 2}, {120, 240}},
        {{1, 1, 1, 1, 1, 1, 1}, {51, 51, 51, 51, 51, 51, 54}},  // the rest to the last
        {{0, 0}, {0, 360}},
    };
    for (const Case& c : cases) {
        CPieGraph pie;
        for (int32_t v : c.values)
            pie.AddSlice(Rgb(0xFF0000), Rgb(0), v, "");
        CImage image;
        ASSERT_EQ(image.Create(200, 200), 0);
        pie.Draw(200, 200, image);
        std::vector<int32_t> angles;
        for (int32_t i = 0; i < pie.SliceCount(); ++i)
            angles.push_back(pie.Slice(i)->value);
        EXPECT_EQ(angles, c.angles);
    }
    EXPECT_EQ(CPieGraph::LabelledAngle(200), 18);
    EXPECT_EQ(CPieGraph::LabelledAngle(1400), 5);
    EXPECT_EQ(CPieGraph::LabelledAngle(1050), 5);
    EXPECT_EQ(CPieGraph::LabelledAngle(1049), 6);
}

class StatGraphToken : public StatisticsFixture {
protected:
    void SetUp() override
    {
        StatisticsFixture::SetUp();
        manager = OpenManager();
        emailIn = Audit(*manager, "EmailIn");
        spam = Audit(*manager, "Spam");
        total = Register(*manager, kStatCounter, "Total");
        manager->Load();
        manager->Roll(gNow);
        std::vector<int32_t> slots(288, 0);
        for (int32_t i = 0; i < 288; ++i)
            slots[i] = i % 38;  // largest 37
        emailIn->minute.SetAll(slots.data(), 288);
        emailIn->Set(40);
        spam->Set(10);
        total->Set(100);
        manager->SetGraphPainter(&drawer);
    }

    std::string Expand(const char* token)
    {
        CStr out;
        manager->ExpandTag(&page, 1, token, &out);
        return Text(out);
    }

    std::string Image(const std::string& name) const
    {
        for (int32_t i = 0; i < page.InlineItemCount(); ++i)
            if (name == page.InlineItem(i)->cid.data)
                return Text(*page.InlineItem(i)->data);
        return {};
    }

    std::string ImageFolder() const { return folder.Path("temp/statistics"); }

    CStatGraphDrawer drawer{TestNow, ImageFolder().c_str()};
    std::unique_ptr<CStatistics> manager;
    CAuditStatistic* emailIn = nullptr;
    CAuditStatistic* spam = nullptr;
    CStatistic* total = nullptr;
    CTemplate page;
};

TEST_F(StatGraphToken, TimeGraphIsAPngOfTheAskedSizeInTheSeriesColours)
{
    EXPECT_EQ(Expand("TWK_STAT_EmailIn[Mail in/minute,graph,mail,line,500,200,#ff0000,x,#00ff00,Spam]"),
              "mail11.png");
    const std::string png = Image("mail11.png");
    EXPECT_EQ(PngSize(png), std::make_pair(500u, 200u));
    const auto colours = ColourCounts(png);
    EXPECT_GT(colours.count(0xFF0000) ? colours.at(0xFF0000) : 0, 1000);
    EXPECT_EQ(colours.count(0x00FF00), 0u);  // the second series is all 0
    // The working file is gone again.
    EXPECT_TRUE(std::filesystem::is_empty(ImageFolder()));
}

TEST_F(StatGraphToken, TimeGraphNeedsAnAuditStatistic)
{
    EXPECT_EQ(Expand("TWK_STAT_Total[t/minute,graph,img,line,100,100]"),
              "img11.png<!--ERROR: Non audit stat 'total' selected for graph display-->");
    EXPECT_EQ(page.InlineItemCount(), 0);
}

TEST_F(StatGraphToken, PieSlicesShareTheImageByTheirTotals)
{
    // The slice of a statistic that does not exist is left out.
    Expand("TWK_STAT_Total[t,graph,pie,pie,300,300,#ff0000,EmailIn,In,#00ff00,Nothing,None,#0000ff,Spam,Spam]");
    const auto pie = ColourCounts(Image("pie11.png"));
    EXPECT_EQ(pie.count(0x00FF00), 0u);
    ASSERT_TRUE(pie.count(0xFF0000) && pie.count(0x0000FF));
    EXPECT_NEAR(double(pie.at(0xFF0000)) / pie.at(0x0000FF), 4.0, 0.4);

    // Overlapping pie: the whole's rest beside the parts (100 - 40 - 10 = 50).
    Expand("TWK_STAT_Total[t,graph,op,overlappie,300,300,#0000ff,Total,Rest,#ff0000,EmailIn,In,#00ff00,Spam,Spam]");
    const auto overlap = ColourCounts(Image("op21.png"));
    ASSERT_TRUE(overlap.count(0xFF0000) && overlap.count(0x0000FF) && overlap.count(0x00FF00));
    EXPECT_NEAR(double(overlap.at(0x0000FF)) / overlap.at(0xFF0000), 50.0 / 40, 0.15);
    EXPECT_NEAR(double(overlap.at(0xFF0000)) / overlap.at(0x00FF00), 4.0, 0.5);
    EXPECT_EQ(PngSize(Image("op21.png")), std::make_pair(300u, 300u));
}

TEST_F(StatGraphToken, ImageFileNamesStayInTheirFolder)
{
    EXPECT_EQ(GraphFileName("../../etc/x"), "______etc_x");
    EXPECT_EQ(GraphFileName("a b\\c:d"), "a_b_c_d");
    EXPECT_EQ(GraphFileName(""), "graph");
    EXPECT_EQ(GraphFileName("Mail-in_2"), "Mail-in_2");
    Expand("TWK_STAT_Total[t,graph,../../escaped,pie,50,50,#ff0000,Total,All]");
    EXPECT_FALSE(std::filesystem::exists(folder.Path("escaped.png")));
    EXPECT_EQ(PngSize(Image("../../escaped11.png")), std::make_pair(50u, 50u));
}

}  // namespace
}  // namespace stats_test
