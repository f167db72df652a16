/*
 * Tests CImage's drawing by painting in red and reading the pixels back. The CanvasTest fixture
 * supplies a white 120 by 100 image, and InkedPixels turns what was drawn into a set of
 * coordinates, so that a shape can be compared, counted or walked like a graph. Tests that draw
 * several shapes call Clear in between when old ink would disturb the next check. Some tests make
 * their own images, where another size is needed or where the image must not exist yet.
 */
#include "foundation/images/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
// The same red is written twice because SetPen takes a CColour in Windows order and PixelRgb
// answers in RGB order. White reads the same both ways.
constexpr uint32_t kInk = 0x0000FF;  // red, in Windows order
constexpr uint32_t kInkRgb = 0xFF0000;

using Pixels = std::set<std::pair<int, int>>;

// A white canvas with a red pen.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running on an image that was not
        // created.
        ASSERT_EQ(image.Create(120, 100), 0);
        Clear();
    }

    // All white again, and the red pen.
    void Clear()
    {
        image.SetPen(CColour(kWhite), 0);
        // Both corners belong to the rectangle, so 0..119 by 0..99 covers the whole canvas.
        image.FillRect(0, 0, 119, 99);
        image.SetPen(CColour(kInk), 0);
    }

    // Coordinates outside the image read as 0, which is not the ink colour.
    bool Inked(int x, int y) const { return image.PixelRgb(x, y) == kInkRgb; }

    // Counts exact matches with the pen colour, so a blended shade would be missing from the set.
    Pixels InkedPixels() const
    {
        Pixels inked;
        for (int y = 0; y < image.Height(); y++) {
            for (int x = 0; x < image.Width(); x++) {
                if (Inked(x, y))
                    inked.insert({x, y});
            }
        }
        return inked;
    }

    CImage image;
};

TEST_F(CanvasTest, PenColourReachesTheImageAsRgb)
{
    // Equal corners paint exactly one pixel, since both ends are included.
    image.FillRect(5, 5, 5, 5);
    EXPECT_EQ(image.PixelRgb(5, 5), kInkRgb);
    image.SetPen(CColour(0x0080FF), 0);  // orange
    image.FillRect(6, 6, 6, 6);
    EXPECT_EQ(image.PixelRgb(6, 6), 0xFF8000u);
    EXPECT_EQ(image.PixelRgb(7, 7), kWhite);
    EXPECT_EQ(image.PixelRgb(-1, 7), 0u);
}

TEST_F(CanvasTest, LineToTwiceDrawsBothLinesFromTheSameStart)
{
    // LineTo leaves the starting point where MoveTo put it. Each line has 41 pixels, both ends
    // included, and they share (10, 10), which makes 41 + 41 - 1 = 81.
    image.MoveTo(10, 10);
    image.LineTo(50, 10);
    image.LineTo(10, 50);
    for (int i = 10; i <= 50; i++) {
        EXPECT_TRUE(Inked(i, 10)) << i;
        EXPECT_TRUE(Inked(10, i)) << i;
    }
    EXPECT_FALSE(Inked(30, 30));  // no line from (50, 10) to (10, 50)
    EXPECT_EQ(InkedPixels().size(), 81u);
}

TEST_F(CanvasTest, DashedRectangleDrawsFourBrokenEdgesAndNoDiagonal)
{
    // Style 1 draws dashes and style 0 a solid line.
    image.SetPen(CColour(kInk), 1);
    image.Rectangle(10, 10, 90, 60);
    const Pixels inked = InkedPixels();
    for (const auto& [x, y] : inked)
        EXPECT_TRUE(x == 10 || x == 90 || y == 10 || y == 60) << x << "," << y;
    // A solid edge would have 81 pixels across or 51 down, so counts below these prove gaps, and
    // the lower bounds prove that the edge is there at all.
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int x = 10; x <= 90; x++) {
        top += Inked(x, 10);
        bottom += Inked(x, 60);
    }
    for (int y = 10; y <= 60; y++) {
        left += Inked(10, y);
        right += Inked(90, y);
    }
    for (int edge : {top, bottom})
        EXPECT_TRUE(edge > 20 && edge < 81) << edge;  // dashes with gaps
    for (int edge : {left, right})
        EXPECT_TRUE(edge > 10 && edge < 51) << edge;

    image.SetPen(CColour(kInk), 0);
    image.Rectangle(20, 20, 30, 30);
    for (int i = 20; i <= 30; i++)
        EXPECT_TRUE(Inked(i, 20) && Inked(i, 30) && Inked(20, i) && Inked(30, i)) << i;
}

TEST_F(CanvasTest, PieAnglesRunClockwiseFromTwelveOClock)
{
    image.Pie(0, 0, 100, 100, 0, 90);  // centre (50, 50)
    EXPECT_TRUE(Inked(70, 30));        // upper right quarter
    EXPECT_FALSE(Inked(30, 30));
    EXPECT_FALSE(Inked(30, 70));
    EXPECT_FALSE(Inked(70, 70));

    // These images are 101 pixels square so that a circle from 0 to 100 fits. They are not painted
    // white first, so the checks ask only whether a pixel has the pen's red.
    CImage whole;
    ASSERT_EQ(whole.Create(101, 101), 0);
    whole.SetPen(CColour(kInk), 0);
    whole.Pie(0, 0, 100, 100, 0, 360);
    for (auto [x, y] : {std::pair{70, 30}, {30, 30}, {30, 70}, {70, 70}})
        EXPECT_EQ(whole.PixelRgb(x, y), kInkRgb) << x << "," << y;

    CImage lower;
    ASSERT_EQ(lower.Create(101, 101), 0);
    lower.SetPen(CColour(kInk), 0);
    // The slice is the lower half: (50, 80) lies straight below the centre and (50, 20) straight
    // above it.
    lower.Pie(0, 0, 100, 100, 90, 270);  // 3 o'clock round to 9 o'clock
    EXPECT_EQ(lower.PixelRgb(50, 80), kInkRgb);
    EXPECT_NE(lower.PixelRgb(50, 20), kInkRgb);

    CImage wrapped;  // angles below -270 still go round the same way
    ASSERT_EQ(wrapped.Create(101, 101), 0);
    wrapped.SetPen(CColour(kInk), 0);
    // Adding a full turn to both angles gives the slice from 0 to 90, hence the same upper right
    // quarter.
    wrapped.Pie(0, 0, 100, 100, -360, -270);
    EXPECT_EQ(wrapped.PixelRgb(70, 30), kInkRgb);
    EXPECT_NE(wrapped.PixelRgb(30, 30), kInkRgb);
}

TEST_F(CanvasTest, PieOutlineDrawsEdgesOnly)
{
    image.PieOutline(0, 0, 100, 100, 0, 90);
    EXPECT_TRUE(Inked(50, 30));   // the radius up to 12 o'clock
    EXPECT_TRUE(Inked(70, 50));   // the radius out to 3 o'clock
    EXPECT_FALSE(Inked(65, 35));  // inside the slice
    EXPECT_FALSE(Inked(30, 70));
}

TEST_F(CanvasTest, DegenerateEllipsesArePointsAndLines)
{
    // Left and right are equal, so the ellipse shrinks to the column x = 10, with 11 pixels from
    // 10 to 20.
    image.Ellipse(10, 10, 10, 20);
    Pixels expected;
    for (int y = 10; y <= 20; y++)
        expected.insert({10, y});
    EXPECT_EQ(InkedPixels(), expected);

    Clear();
    image.FillEllipse(30, 40, 40, 41);  // ry = 0: a row from 30 to 40
    EXPECT_EQ(InkedPixels().size(), 11u);
    EXPECT_TRUE(Inked(30, 40) && Inked(40, 40));

    Clear();
    image.Ellipse(7, 7, 8, 8);  // rx = ry = 0: the centre
    EXPECT_EQ(InkedPixels(), (Pixels{{7, 7}}));
}

// Outlines of every shape, round and flat, must be closed 8-connected curves
// close to the true ellipse; fills must span each row between them.
TEST_F(CanvasTest, EllipseOutlinesAreClosedAndFillsReachThem)
{
    // The half-axes are 40 by 25, 50 by 2, 2 by 48, 5 by 5, 59 by 1 and 1 by 40. The last two
    // boxes have an odd width, which halving rounds down.
    const int boxes[][4] = {{10, 10, 90, 60}, {10, 10, 110, 14}, {50, 2, 54, 98},
                            {20, 20, 30, 30}, {0, 40, 119, 42},  {60, 10, 63, 90}};
    for (const auto& box : boxes) {
        SCOPED_TRACE(::testing::Message() << box[0] << "," << box[1] << "," << box[2] << "," << box[3]);
        Clear();
        image.Ellipse(box[0], box[1], box[2], box[3]);
        const Pixels outline = InkedPixels();
        // The halving is done in integers before the conversion to double, to match whole-pixel
        // centres and radii. The box from 0 to 119 has centre 59 and radius 59, so its ellipse
        // spans 0 to 118.
        const int cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
        const double rx = (box[2] - box[0]) / 2, ry = (box[3] - box[1]) / 2;
        ASSERT_FALSE(outline.empty());
        // Each pixel has two neighbours or more on the curve (one at the tip
        // of a flat shape, where both halves meet on the axis), lies within
        // a pixel of the true ellipse, and has its mirror images.
        auto side = [&](int x, int y) {
            // True for a point inside or on the ellipse. The radii are doubles, which keeps the
            // divisions from truncating, and they must not be 0.
            return (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) <= 1.0;
        };
        for (const auto& [x, y] : outline) {
            int neighbours = 0, inside = 0;
            for (int dx = -1; dx <= 1; dx++) {
                for (int dy = -1; dy <= 1; dy++) {
                    // The test on dx and dy leaves out the pixel itself, and the result adds 0 or
                    // 1.
                    neighbours += (dx || dy) && outline.count({x + dx, y + dy});
                    inside += side(x + dx, y + dy);
                }
            }
            EXPECT_GE(neighbours, x == cx || y == cy ? 1 : 2) << x << "," << y;
            // The 3 by 3 block round a curve pixel must have points on both sides of the true
            // ellipse. A sum of 0 means the pixel lies too far out, and 9 too far in.
            EXPECT_TRUE(inside > 0 && inside < 9) << x << "," << y;
            // Mirroring uses twice the centre: with cx = 50, x = 10 pairs with 90.
            EXPECT_TRUE(outline.count({2 * cx - x, y}) && outline.count({x, 2 * cy - y})) << x << "," << y;
        }
        // One piece: every pixel is reached from the first.
        Pixels reached{*outline.begin()};
        std::vector<std::pair<int, int>> pending{*outline.begin()};
        while (!pending.empty()) {
            // Copied by value, because pop_back destroys the element.
            auto [x, y] = pending.back();
            pending.pop_back();
            for (int dx = -1; dx <= 1; dx++) {
                for (int dy = -1; dy <= 1; dy++) {
                    // Only outline pixels enter the set, and insert reports true just the first
                    // time, so a pixel is queued once and the loop ends. Equal sizes afterwards
                    // mean that the outline is one piece.
                    if (outline.count({x + dx, y + dy}) && reached.insert({x + dx, y + dy}).second)
                        pending.push_back({x + dx, y + dy});
                }
            }
        }
        EXPECT_EQ(reached.size(), outline.size());

        Clear();
        image.FillEllipse(box[0], box[1], box[2], box[3]);
        const Pixels filled = InkedPixels();
        for (const auto& pixel : outline)
            EXPECT_TRUE(filled.count(pixel)) << pixel.first << "," << pixel.second;
        for (const auto& [x, y] : filled) {
            bool leftEdge = false, rightEdge = false;
            // A filled pixel needs an outline pixel at or left of it and one at or right of it in
            // its own row, so a fill that spills past the curve fails.
            for (const auto& [ox, oy] : outline) {
                leftEdge |= oy == y && ox <= x;
                rightEdge |= oy == y && ox >= x;
            }
            EXPECT_TRUE(leftEdge && rightEdge) << x << "," << y;
        }
    }
}

TEST(ImageDrawTest, PointOnCircleMeasuresClockwiseFromTheTop)
{
    // Angles repeat after 360 degrees in both directions: 540 lands where 180 does, and -450 where
    // 270 does. Upwards is a smaller y.
    struct Case {
        int angle;
        int x;
        int y;
    } cases[] = {{0, 100, 50}, {180, 100, 150}, {-90, 50, 100}, {270, 50, 100},
                 {360, 100, 50}, {540, 100, 150}, {-450, 50, 100}};
    for (const Case& c : cases) {
        CPoint point;
        PointOnCircle(100, 100, 50, c.angle, &point);
        EXPECT_EQ(point.x, c.x) << c.angle;
        EXPECT_EQ(point.y, c.y) << c.angle;
    }
    CPoint point;
    // The exact offsets are 70.7 and -70.7, and both are cut towards zero.
    PointOnCircle(0, 0, 100, 45, &point);
    EXPECT_EQ(point.x, 70);
    EXPECT_EQ(point.y, -70);
}

TEST_F(CanvasTest, TextExtentFollowsTheFontSizeAndTextOutStaysInItsCells)
{
    // Starting at -1 exposes an output that TextExtent fails to write.
    int32_t width = -1, height = -1;
    image.TextExtent("abc", &width, &height);
    EXPECT_EQ(width, 20);
    EXPECT_EQ(height, 12);
    image.SetFontSize(60);  // 40 after the offset
    // A larger size number gives smaller text: ten characters measure 34 here, where three
    // measured 20 before.
    image.TextExtent("abcdefghij", &width, &height);
    EXPECT_EQ(width, 34);
    EXPECT_EQ(height, 6);

    image.TextOut(10, 20, "HW");
    const Pixels inked = InkedPixels();
    EXPECT_GT(inked.size(), 10u);
    bool first = false, second = false;
    for (const auto& [x, y] : inked) {
        // The bounds allow two cells, 6 wide and 13 high, from (10, 20): 'H' in columns 10 to 15
        // and 'W' in 16 to 21.
        EXPECT_TRUE(x >= 10 && x < 22 && y >= 20 && y < 33) << x << "," << y;
        (x < 16 ? first : second) = true;
    }
    EXPECT_TRUE(first && second);
}

TEST_F(CanvasTest, PathsCollectPointsWithoutMovingThePen)
{
    // This position must survive the path, because the LineTo after the path starts from it.
    image.MoveTo(100, 90);
    image.BeginPath();
    image.MoveTo(10, 10);
    image.LineTo(50, 10);
    image.LineTo(10, 50);
    image.EndPath();
    EXPECT_TRUE(InkedPixels().empty());  // recording draws nothing

    image.StrokePath();
    // Inside a path the points are joined one after another, so (30, 30) on the edge from (50, 10)
    // to (10, 50) is inked, unlike after two plain LineTo calls.
    EXPECT_TRUE(Inked(30, 10) && Inked(10, 30) && Inked(30, 30));  // closed back to the start
    EXPECT_FALSE(Inked(20, 20));
    // Uses the same points again, so StrokePath must not discard them. In this triangle x + y
    // stays within 60, which puts (20, 20) inside and (45, 45) outside.
    image.FillPath();
    EXPECT_TRUE(Inked(20, 20));
    EXPECT_FALSE(Inked(45, 45));

    image.LineTo(100, 99);  // from where the pen was before the path
    EXPECT_TRUE(Inked(100, 95));

    image.BeginPath();  // a new path forgets the old points
    image.EndPath();
    Clear();
    image.FillPath();
    EXPECT_TRUE(InkedPixels().empty());
}

TEST_F(CanvasTest, PolygonsOutlineAndFill)
{
    const CPoint square[] = {{60, 60}, {100, 60}, {100, 90}, {60, 90}};
    image.Polygon(square, 4);
    // (60, 75) lies between the last point and the first, so it shows that the outline closes
    // itself.
    EXPECT_TRUE(Inked(80, 60) && Inked(60, 75) && Inked(80, 90));
    EXPECT_FALSE(Inked(80, 75));
    image.FillPolygon(square, 4);
    EXPECT_TRUE(Inked(80, 75));
    // A null array or a count of 0 must simply return; no pixels are checked after these calls.
    image.Polygon(nullptr, 3);
    image.FillPolygon(square, 0);
}

TEST(ImageDrawTest, NothingIsDrawnBeforeTheImageExists)
{
    // Create is not called, so the drawing, path and pen calls below have to cope without any
    // pixels.
    CImage image;
    const CPoint points[] = {{0, 0}, {5, 5}, {0, 5}};
    image.SetPen(CColour(kInk), 1);
    image.MoveTo(1, 1);
    image.LineTo(5, 5);
    image.Rectangle(0, 0, 5, 5);
    image.Polygon(points, 3);
    image.PieOutline(0, 0, 5, 5, 0, 90);
    image.Ellipse(0, 0, 5, 5);
    image.FillRect(0, 0, 5, 5);
    image.FillPolygon(points, 3);
    image.Pie(0, 0, 5, 5, 0, 90);
    image.FillEllipse(0, 0, 5, 5);
    image.TextOut(0, 0, "text");
    image.BeginPath();
    image.LineTo(3, 3);
    image.EndPath();
    image.StrokePath();
    image.FillPath();
    // Without an image, TextExtent must still write zeros over these values.
    int32_t width = -1, height = -1;
    image.TextExtent("abc", &width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_FALSE(image.HasImage());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.PixelRgb(1, 1), 0u);
}

}  // namespace
