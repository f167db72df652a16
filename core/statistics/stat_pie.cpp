// The pie of statistics totals: slices as shares of 360 degrees, their
// percentages and a legend of labels, longest first.
#include "core/statistics/stat_graph.h"

#include "foundation/images/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// The slices are made with new in AddSlice and belong to the list, so they are freed here.
CPieGraph::~CPieGraph()
{
    slices_.DeleteAll();
}

void CPieGraph::AddSlice(const CColour& colour, const CColour& textColour, int32_t value, const char* label)
{
    auto* slice = new CPieSlice;
    slice->colour.Assign(colour);
    slice->textColour.Assign(textColour);
    slice->value = value;
    slice->label.SetSz(label ? label : "");
    slices_.SetAt(-1, slice);
}

// Replaces each slice's total by its angle, so the totals are gone after the first Draw.
void CPieGraph::ToAngles()
{
    int64_t total = 0;
    for (int32_t i = 0; i < slices_.count; ++i)
        total += slices_.items[i]->value;
    int64_t sum = 0;
    for (int32_t i = 0; i < slices_.count; ++i) {
        CPieSlice* slice = slices_.items[i];
        // The product is taken in 64 bits, as a value of about six million times 360 already
        // exceeds 32 bits.
        const int64_t scaled = int64_t{slice->value} * 360;
        slice->value = static_cast<int32_t>(total != 0 ? scaled / total : scaled);
        sum += slice->value;
    }
    // Division cuts off fractions, and the last slice takes what is missing to close the circle.
    // Values 1, 1 and 5 give 51, 51 and 257, and the last becomes 258. When all values are zero
    // the last slice becomes the full 360.
    if (slices_.count > 0 && sum < 360)
        slices_.items[slices_.count - 1]->value += static_cast<int32_t>(360 - sum);
}

void CPieGraph::Draw(int32_t imageWidth, int32_t imageHeight, CImage& canvas)
{
    width = imageWidth;
    height = imageHeight;
    top = height / 20;
    bottom = height - height / 20;
    left = width / 18;
    right = width - width / 18;
    if (!title.empty()) {
        int32_t w = 0;
        canvas.TextExtent(title.c_str(), &w, &titleHeight);
        top += 2 * titleHeight;
    }
    // The pie needs a square, so the shorter side of the free area decides; it is centred across
    // and rests on the lower margin. An untitled image of 360 by 200 has 320 by 180 free, giving a
    // side of 180 from x 90 to 270. The lower bound of 0 covers images too small for title and
    // margins.
    const int32_t side = std::max(0, std::min(bottom - top, right - left));
    const int32_t centreX = (left + right) / 2;
    top = bottom - side;
    left = centreX - side / 2;
    right = left + side;
    const int32_t centreY = (top + bottom) / 2;

    ToAngles();
    canvas.SetPen(background, 0);
    canvas.FillRect(0, 0, width, height);
    // Wider images label narrower slices: a width of 350 asks for more than 15 degrees, a width of
    // 1050 for more than 5.
    const int32_t labelled = LabelledAngle(width);
    int32_t angle = startAngle;
    for (int32_t i = 0; i < slices_.count; ++i) {
        const CPieSlice& slice = *slices_.items[i];
        const int32_t end = angle + slice.value;
        if (slice.value != 0) {
            canvas.SetPen(slice.colour, 0);
            canvas.Pie(left, top, right, bottom, angle, end);
        }
        canvas.SetPen(outlineColour, 0);
        canvas.PieOutline(left, top, right, bottom, angle, end);
        if (slice.value > labelled) {
            char share[16];
            // One percent is 3.6 degrees, so a slice of 90 degrees shows 25%.
            std::snprintf(share, sizeof share, "%.0f%%", slice.value / 3.6);
            CPoint point;
            // The share stands at 0.3 of the side, which is 60% of the radius, 5 degrees past the
            // middle of the slice. Half the text's extent is then taken off to centre it on that
            // point.
            PointOnCircle(centreX, centreY, static_cast<int32_t>(0.3 * side), angle + slice.value / 2 + 5, &point);
            int32_t w = 0, h = 0;
            canvas.TextExtent(share, &w, &h);
            canvas.SetPen(slice.textColour, 0);
            canvas.TextOut(point.x - w / 2, point.y - h / 2, share);
        }
        angle = end;
    }
    // Drawn after the slices, so that the legend stays readable where it overlaps the pie.
    DrawLegend(canvas);
    if (!title.empty()) {
        canvas.SetPen(outlineColour, 0);
        canvas.TextOut(4, 2, title.c_str());
    }
}

void CPieGraph::DrawLegend(CImage& canvas)
{
    std::vector<const CPieSlice*> rows;
    for (int32_t i = 0; i < slices_.count; ++i)
        if (slices_.items[i]->label.length > 0)
            rows.push_back(slices_.items[i]);
    // Rows are ordered by the length of the label, not by its drawn width, and equal lengths keep
    // the order of the slices. Only the pointers are sorted, so the pie's own order is unaffected.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CPieSlice* a, const CPieSlice* b) { return a->label.length > b->label.length; });
    int32_t y = 0;
    for (const CPieSlice* slice : rows) {
        int32_t w = 0, h = 0;
        canvas.TextExtent(slice->label.data, &w, &h);
        // Each box is fitted to its text and ends 2 pixels from the right edge. In an image 360
        // wide, a text of 50 starts at 306 in a box from 304 to 358.
        const int32_t textX = width - (w + 4);
        canvas.SetPen(slice->colour, 0);
        canvas.FillRect(textX - 2, y, width - 2, y + h);
        canvas.SetPen(outlineColour, 0);
        canvas.Rectangle(textX - 2, y, width - 2, y + h);
        canvas.TextOut(textX, y, slice->label.data);
        y += h;
    }
}
