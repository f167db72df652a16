// Drawing on an image: pen, lines, shapes, pies, ellipses, text and paths.
#include "foundation/images/image.h"

#include <gd.h>
#include <gdfonts.h>

#include <cmath>
#include <cstring>

namespace {

// Callers measure angles clockwise from 12 o'clock, gd from 3 o'clock.
int32_t GdAngle(int32_t angle)
{
    // 12 o'clock lies at 270 degrees in gd's measure: 0 becomes 270, 90 becomes 0 and 180 becomes
    // 90. The single subtraction below brings angles up to 449 into 0-359.
    int32_t mapped = angle + 270;
    if (mapped > 359)
        mapped -= 360;
    // The remainder of a negative number is negative in C++, hence the added 360: -300 gives -30
    // and then 330.
    if (mapped < 0)
        mapped = 360 + mapped % 360;
    return mapped;
}

std::vector<gdPoint> GdPoints(const CPoint* points, int32_t count)
{
    std::vector<gdPoint> converted;
    // A null array or a count of 0 or less gives an empty list, which the polygon methods test
    // before calling gd.
    for (int32_t i = 0; points && i < count; i++)
        converted.push_back(gdPoint{points[i].x, points[i].y});
    return converted;
}

// One quarter of the ellipse x^2/rx^2 + y^2/ry^2 = 1 (rx, ry > 0) from (0, ry)
// to (rx, 0), by the integer midpoint method; consecutive points are
// 8-neighbours. Decision variables are kept four times their real value.
std::vector<CPoint> EllipseQuarter(int64_t rx, int64_t ry)
{
    // For rx 4 and ry 2 the result is (0,2), (1,2), (2,2), (3,1), (4,0). The callers mirror these
    // points into the other quadrants. The squares and products are 64-bit because they outgrow 32
    // bits for large radii.
    const int64_t rx2 = rx * rx, ry2 = ry * ry;
    std::vector<CPoint> points;
    int64_t x = 0, y = ry;
    auto plot = [&] { points.push_back(CPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)}); };
    plot();
    // Where the slope is shallower than -1, x steps every time.
    int64_t decision = 4 * ry2 - 4 * rx2 * ry + rx2;
    while (ry2 * x < rx2 * y && x < rx) {
        x++;
        // A negative value means the midpoint between the two candidate pixels lies inside the
        // curve, so y stays; otherwise the curve has dropped and y falls by one.
        if (decision < 0) {
            decision += 4 * ry2 * (2 * x + 1);
        } else {
            y--;
            decision += 4 * ry2 * (2 * x + 1) - 8 * rx2 * y;
        }
        plot();
    }
    // Then y steps every time.
    decision = ry2 * (2 * x + 1) * (2 * x + 1) + 4 * rx2 * (y - 1) * (y - 1) - 4 * rx2 * ry2;
    while (y > 0) {
        y--;
        // Here the signs work the other way: a positive value means the midpoint is outside, so x
        // stays; otherwise x moves out by one.
        if (decision > 0) {
            decision += 4 * rx2 * (1 - 2 * y);
        } else {
            x++;
            decision += 4 * rx2 * (1 - 2 * y) + 8 * ry2 * x;
        }
        if (x > rx)
            x = rx;
        plot();
    }
    // A flat ellipse can reach y 0 before x reaches rx: with rx 10 and ry 1 the loops stop at
    // (9,0), and this adds (10,0) to close the tip.
    while (x < rx) {
        x++;
        plot();
    }
    return points;
}

}  // namespace

// Bits 24-30 pass through as gd's alpha, where 0 is opaque; bit 31 is cleared to keep the int from
// being negative. The pen's set flag is not consulted, so an unset colour draws black.
int CImage::PenColour() const
{
    return static_cast<int>(pen_.Rgb() & 0x7FFFFFFF);
}

// Does not test image_, so callers must. This is the one place that honours the dashed setting;
// polygons, arcs and ellipses are drawn solid.
void CImage::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (dashed_)
        gdImageDashedLine(image_, x1, y1, x2, y2, PenColour());
    else
        gdImageLine(image_, x1, y1, x2, y2, PenColour());
}

void CImage::SetPen(const CColour& colour, int dashed)
{
    // CColour's assignment operator is deleted, so the pen is copied through Assign.
    pen_.Assign(colour);
    dashed_ = dashed;
}

void CImage::MoveTo(int32_t x, int32_t y)
{
    // A recorded move is stored just like a line's end, so a path is one polygon and cannot hold
    // separate figures. The drawing position stays as it was.
    if (recording_)
        path_.push_back(CPoint{x, y});
    else
        position_ = CPoint{x, y};
}

void CImage::LineTo(int32_t x, int32_t y)
{
    if (recording_)
        path_.push_back(CPoint{x, y});
    else if (image_)
        Line(position_.x, position_.y, x, y);
}

void CImage::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (!image_)
        return;
    // gd's rectangle call has no dashed form, so a dashed outline is drawn side by side through
    // Line.
    if (!dashed_) {
        gdImageRectangle(image_, x1, y1, x2, y2, PenColour());
        return;
    }
    Line(x1, y1, x2, y1);
    Line(x2, y1, x2, y2);
    Line(x2, y2, x1, y2);
    Line(x1, y2, x1, y1);
}

void CImage::Polygon(const CPoint* points, int32_t count)
{
    std::vector<gdPoint> converted = GdPoints(points, count);
    if (image_ && !converted.empty())
        gdImagePolygon(image_, converted.data(), static_cast<int>(converted.size()), PenColour());
}

void CImage::FillPolygon(const CPoint* points, int32_t count)
{
    std::vector<gdPoint> converted = GdPoints(points, count);
    if (image_ && !converted.empty())
        gdImageFilledPolygon(image_, converted.data(), static_cast<int>(converted.size()),
                             PenColour());
}

void CImage::Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start, int32_t end,
                 int style)
{
    // gd wants a centre and a full width and height, not corners: the box (10,20)-(110,80) becomes
    // centre (60,50), 100 wide and 60 high.
    if (image_)
        gdImageFilledArc(image_, (x1 + x2) / 2, (y1 + y2) / 2, x2 - x1, y2 - y1, GdAngle(start),
                         GdAngle(end), PenColour(), style);
}

void CImage::PieOutline(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start,
                        int32_t end)
{
    // gdNoFill leaves the inside empty, and gdEdged joins both ends of the arc to the centre.
    Arc(x1, y1, x2, y2, start, end, gdNoFill | gdEdged);
}

void CImage::Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start, int32_t end)
{
    Arc(x1, y1, x2, y2, start, end, gdEdged);
}

void CImage::TraceEllipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool fill)
{
    if (!image_)
        return;
    // Halves are cut to whole pixels, so a box from 0 to 5 has centre 2 and radius 2 and covers 0
    // to 4.
    const int32_t cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const int32_t rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
    const int colour = PenColour();
    // EllipseQuarter needs both radii above 0, so a point and a straight line are handled apart
    // first.
    if (rx == 0 && ry == 0) {
        gdImageSetPixel(image_, cx, cy, colour);
        return;
    }
    if (ry == 0 || rx == 0) {
        gdImageLine(image_, cx - rx, cy - ry, cx + rx, cy + ry, colour);
        return;
    }
    // Corners given in reverse order make the radii negative; their absolute values give the same
    // ellipse.
    const std::vector<CPoint> quarter = EllipseQuarter(rx < 0 ? -rx : rx, ry < 0 ? -ry : ry);
    if (!fill) {
        for (const CPoint& p : quarter) {
            gdImageSetPixel(image_, cx + p.x, cy + p.y, colour);
            gdImageSetPixel(image_, cx - p.x, cy + p.y, colour);
            gdImageSetPixel(image_, cx + p.x, cy - p.y, colour);
            gdImageSetPixel(image_, cx - p.x, cy - p.y, colour);
        }
        return;
    }
    // The points come with y falling; the last of each row reaches furthest.
    for (size_t i = 0; i < quarter.size(); i++) {
        const CPoint& p = quarter[i];
        // Skips all but the last point of a row, so each row is one line: for radii 4 and 2, row 2
        // spans x from -2 to 2, row 1 from -3 to 3 and row 0 from -4 to 4.
        if (i + 1 < quarter.size() && quarter[i + 1].y == p.y)
            continue;
        gdImageLine(image_, cx - p.x, cy - p.y, cx + p.x, cy - p.y, colour);
        // The middle row is its own mirror image and would otherwise be drawn twice.
        if (p.y != 0)
            gdImageLine(image_, cx - p.x, cy + p.y, cx + p.x, cy + p.y, colour);
    }
}

void CImage::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    TraceEllipse(x1, y1, x2, y2, false);
}

void CImage::FillEllipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    TraceEllipse(x1, y1, x2, y2, true);
}

void CImage::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (image_)
        gdImageFilledRectangle(image_, x1, y1, x2, y2, PenColour());
}

void CImage::SetFontSize(double size)
{
    fontSize_ = size - 20;
}

void CImage::TextExtent(const char* text, int32_t* width, int32_t* height)
{
    *width = 0;
    *height = 0;
    if (!image_)
        return;
    // With the initial font size of 80, five characters give 80 * 8 * 5 / 94, cut to 34, and a
    // height of 12. TextOut uses a fixed font, so its real width does not follow this estimate.
    const double length = text ? static_cast<double>(std::strlen(text)) : 0.0;
    *width = static_cast<int32_t>(fontSize_ * 8 * length / 94);
    *height = static_cast<int32_t>(fontSize_ * 12 * 0.0125);
}

void CImage::TextOut(int32_t x, int32_t y, const char* text)
{
    if (image_ && text)
        gdImageString(image_, gdFontGetSmall(), x, y,
                      reinterpret_cast<unsigned char*>(const_cast<char*>(text)), PenColour());
}

void CImage::BeginPath()
{
    // Points of an earlier path are dropped only here; EndPath keeps them, so one path can be
    // filled and then stroked.
    path_.clear();
    recording_ = true;
}

void CImage::EndPath()
{
    recording_ = false;
}

void CImage::StrokePath()
{
    // gd joins the last point to the first, so a stroked path is always closed.
    Polygon(path_.data(), static_cast<int32_t>(path_.size()));
}

void CImage::FillPath()
{
    FillPolygon(path_.data(), static_cast<int32_t>(path_.size()));
}

void PointOnCircle(int32_t centreX, int32_t centreY, int32_t radius, int32_t angle, CPoint* point)
{
    if (angle < 0)
        angle = 359 - (359 - angle) % 360;
    else if (angle >= 360)
        angle %= 360;
    const double radians = angle * 3.1415926535 / 180;
    // Sine goes with x and cosine with y because 0 points up, and y is subtracted because rows
    // count downwards: centre (100,100), radius 50 and angle 0 give (100,50). The casts drop
    // fractions.
    point->x = static_cast<int32_t>(radius * std::sin(radians) + centreX);
    point->y = static_cast<int32_t>(centreY - radius * std::cos(radians));
}
