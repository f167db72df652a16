// The time graph: layout, labels, grid and the series as filled polygons.
#include "core/statistics/stat_graph.h"

#include "foundation/text/search.h"
#include "foundation/time/date_names.h"
#include "foundation/images/image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kFourWeeks = 28 * kDay;

std::tm LocalTime(int64_t t)
{
    const time_t value = static_cast<time_t>(t);
    std::tm parts{};
    localtime_r(&value, &parts);
    return parts;
}

bool IsWeekend(const std::tm& parts)
{
    return parts.tm_wday == 0 || parts.tm_wday == 6;
}

}  // namespace

// Chooses a round axis maximum above m and the number of grid rows. With d the largest power of
// ten not above m, the maximum is the next multiple of 2d that is greater than m. For m = 37, d is
// 10, the maximum 40, and its 4 rows are doubled to 8. Zero or a negative m gives 0 for both.
void ScaleValueAxis(int32_t m, int32_t* axisMaximum, int32_t* divisions)
{
    int64_t d = 0;
    if (m > 0) {
        const int e = static_cast<int>(std::log10(static_cast<double>(m)));
        d = 1;
        for (int k = 0; k < e; ++k)
            d *= 10;
    }
    int64_t maximum = 0;
    if (d > 0) {
        maximum = (m / (2 * d) + 1) * 2 * d;
        if (maximum < 0 || maximum > INT32_MAX)
            maximum = 0;
    }
    int64_t rows = d > 0 ? maximum / d : maximum;
    // Few rows are doubled for a finer grid, but not on a small scale: a maximum of 4 keeps its 4
    // rows, as 8 would fall on half units.
    if (rows <= 4 && maximum > 10)
        rows *= 2;
    *axisMaximum = static_cast<int32_t>(maximum);
    *divisions = static_cast<int32_t>(std::min(rows, maximum));
}

CTimeGraph::CTimeGraph(ClockSource clock) : clock_(clock)
{
    majorGridColour.Assign(gridColour);
    majorGridColour.AddBrightness(-darkening);
}

CTimeGraph::~CTimeGraph()
{
    // The series are created with new in Series, and the graph owns them.
    series_.DeleteAll();
}

void CTimeGraph::SetTimeAxis(const char* name, const char* unit, int32_t secondsPerSlot, int32_t columns,
                             int32_t labels)
{
    timeAxis.isTime = name && std::string(name) == "time";
    timeAxis.unit = unit ? unit : "";
    timeAxis.secondsPerSlot = secondsPerSlot;
    timeAxis.columns = columns;
    timeAxis.labels = labels;
}

// Returns the series at index, creating it on first use, so colour and values can be set in either
// order. Null only for a negative index.
CGraphSeries* CTimeGraph::Series(int32_t index)
{
    if (index < 0)
        return nullptr;
    CGraphSeries* series = series_.GetAt(index);
    if (!series) {
        series = new CGraphSeries;
        series_.SetAt(index, series);
    }
    return series;
}

void CTimeGraph::SetSeriesColour(int32_t index, const CColour& colour)
{
    if (CGraphSeries* series = Series(index))
        series->colour.Assign(colour);
}

void CTimeGraph::AddSeries(int32_t index, int32_t count, const int32_t* values)
{
    CGraphSeries* series = Series(index);
    if (!series)
        return;
    count = values ? std::max(count, 0) : 0;
    // The stack is shared by all series and indexed by value position, so it grows to the longest
    // series and never shrinks here.
    if (stack.size() < static_cast<size_t>(std::max(count, 1)))
        stack.resize(std::max(count, 1), 0);
    series->values.assign(values, values + count);
    // An empty series gets -1, which can't raise the maximum that Draw starts from 0.
    series->maximum = count ? *std::max_element(values, values + count) : -1;
}

bool CTimeGraph::Stacked() const
{
    return style.rfind("stacked", 0) == 0;
}

bool CTimeGraph::Bars() const
{
    // "bar" may stand anywhere in the style, so a style can be both stacked and drawn as bars.
    return FindNoCaseFrom(style, "bar") != std::string::npos;
}

// Returns the time at the plot's right edge and sets leadingSlots, the number of slots by which
// the series is moved left to leave room for time still to come.
int64_t CTimeGraph::PlaceRightEdge()
{
    leadingSlots = 0;
    int64_t t = clock_();
    const std::tm now = LocalTime(t);
    const int64_t perSlot = timeAxis.secondsPerSlot;
    // A slot length of 0 gives no slots instead of a division by zero.
    auto slotsIn = [perSlot](int64_t seconds) { return perSlot > 0 && seconds > 0 ? seconds / perSlot : 0; };
    if (timeAxis.unit == "hour") {
        // The edge is moved on to the next half or full hour: at 14:10 the gap is 1200 seconds,
        // which makes 20 slots of 60 seconds, and at 14:45 it is 900.
        const int64_t gap = ((now.tm_min < 30 ? 30 : 60) - now.tm_min) * 60;
        t += gap;
        leadingSlots += static_cast<int32_t>(slotsIn(gap));
    } else if (timeAxis.unit == "day") {
        // The edge time stays at now; only the slots move. At 15 o'clock 8 hours are left free, or
        // 96 slots of 300 seconds.
        if (now.tm_hour != 0)
            leadingSlots += static_cast<int32_t>(slotsIn((23 - now.tm_hour) * 3600));
    } else if (timeAxis.unit == "month") {
        // First on to the next midnight, then to the start of a Sunday. On a Wednesday the next
        // day has w = 4, so 2 days of slots are left free and the edge moves 3 more days.
        t += kDay - (now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec);
        const int w = LocalTime(t).tm_wday;
        leadingSlots += static_cast<int32_t>(slotsIn((6 - w) * kDay));
        t += (7 - w) * kDay;
    }
    return t;
}

// Lays out and paints the whole graph. The steps depend on each other through members:
// PlaceRightEdge sets leadingSlots, ScaleValueAxis sets the axis maximum and divisions, and
// plotWidth must be known before labels, grid and series are drawn.
void CTimeGraph::Draw(int32_t width, int32_t height, CImage& canvas)
{
    const int64_t edge = PlaceRightEdge();

    int32_t m = 0;
    if (Stacked()) {
        // Stacked series need room for the highest sum at one position: 30 and 20 at the same
        // place count as 50. The sum is kept in 64 bits and then limited to the range of the axis.
        for (size_t i = 0; i < stack.size(); ++i) {
            int64_t sum = 0;
            for (int32_t k = 0; k < series_.count; ++k)
                if (const CGraphSeries* s = series_.GetAt(k); s && i < s->values.size())
                    sum += s->values[i];
            m = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(m, sum), 0, INT32_MAX));
        }
    } else {
        for (int32_t k = 0; k < series_.count; ++k)
            if (const CGraphSeries* s = series_.GetAt(k))
                m = std::max(m, s->maximum);
    }
    ScaleValueAxis(m, &axisMaximum, &divisions);

    canvas.SetFontSize(80);
    int32_t textWidth = 0, textHeight = 0;
    canvas.TextExtent("0123456789", &textWidth, &textHeight);
    const int32_t labelHeight = std::max(19, textHeight + 1);
    const int32_t plotHeight = height - 2 * margin - labelHeight;
    plotWidth = width - 2 * margin;

    canvas.SetPen(imageBackground, 0);
    canvas.FillRect(0, 0, width, height);
    canvas.SetPen(plotBackground, 0);
    canvas.FillRect(margin, margin, width - margin, height + labelHeight - margin);

    // Labels come before the grid because they also fill the weekend shading, which would cover
    // the grid lines.
    DrawLabels(edge, plotHeight, canvas);
    DrawGrid(plotHeight, canvas);

    // The first series alone decides whether there is data; the empty graph still shows its labels
    // and grid.
    const CGraphSeries* first = series_.GetAt(0);
    if (!first || first->values.empty()) {
        canvas.SetPen(textColour, 0);
        canvas.TextOut(margin + plotWidth / 2 - 100, margin + plotHeight / 2 - 8, "No data yet");
        return;
    }
    // DrawSeries adds to the stack as it goes, so each drawing has to start from zero.
    std::fill(stack.begin(), stack.end(), 0);
    for (int32_t k = 0; k < series_.count; ++k)
        if (const CGraphSeries* s = series_.GetAt(k))
            DrawSeries(*s, false, plotHeight, canvas);
    // The outline goes last, when the stack holds the combined heights of all series. The first
    // series mainly supplies the number of positions here.
    DrawSeries(*first, true, plotHeight, canvas);
}

// Walks from the right edge to the left, with i = 0 at the edge, while t goes back by an hour, a
// day or four weeks per label. Weekend shading is painted in the same walk.
void CTimeGraph::DrawLabels(int64_t edge, int32_t plotHeight, CImage& canvas)
{
    const int32_t labels = timeAxis.labels;
    if (labels <= 0)
        return;
    const std::string& unit = timeAxis.unit;
    CColour weekendShade;
    weekendShade.Assign(plotBackground);
    weekendShade.AddBrightness(-28);
    const int32_t labelWidth = plotWidth / labels;
    // Hour labels shrink with the plot: a width of 500 gives 75, a width of 300 would give 57 and
    // is held at 60.
    const double labelFont = unit == "hour" ? std::max(60, plotWidth * 45 / 500 + 30) : 80;
    int64_t t = edge;
    bool weekendShown = false;
    for (int32_t i = 0; i <= labels; ++i) {
        int32_t x = plotWidth - i * labelWidth;
        const std::tm parts = LocalTime(t);
        char text[64] = "";
        int32_t lower = 0;
        if (unit == "hour") {
            std::snprintf(text, sizeof text, "%02d:%02d", parts.tm_hour, parts.tm_min);
            t -= 3600;
            // Hour graphs are shaded as a whole, once, as soon as one label falls on a weekend.
            if (IsWeekend(parts) && !weekendShown) {
                canvas.SetPen(weekendShade, 0);
                canvas.FillRect(margin, margin, margin + plotWidth, margin + plotHeight);
                weekendShown = true;
            }
        } else if (unit == "day") {
            // The last step stands at the left edge, past the last full day column, and gets no
            // text.
            if (i < labels)
                std::snprintf(text, sizeof text, "%s", kDayAbbreviations[parts.tm_wday]);
            // The label is centred in its day column, while the shading still needs the column's
            // right border.
            const int32_t right = x;
            x -= labelWidth / 2;
            if (IsWeekend(parts)) {
                canvas.SetPen(weekendShade, 0);
                // The left border is held at 0, so the shading of the last step doesn't run out of
                // the plot.
                canvas.FillRect(margin + std::max(0, right - labelWidth), margin, margin + right, margin + plotHeight);
            }
            t -= kDay;
        } else if (unit == "month") {
            std::snprintf(text, sizeof text, "%d %s", parts.tm_mday, kMonthAbbreviations[parts.tm_mon]);
            canvas.SetFontSize(60);
            for (int32_t d = 0; d < 28; ++d) {
                // Multiplying before dividing keeps rounding from adding up: with a label width of
                // 290 the 28th day lies exactly 290 to the left, not 280.
                const int32_t dayX = x - (d + 1) * labelWidth / 28;
                if (dayX <= 0)
                    break;
                const std::tm day = LocalTime(t + kDay - (d + 1) * kDay);
                if (plotWidth > 640) {
                    char letter[2] = {kDayAbbreviations[day.tm_wday][0], 0};
                    canvas.SetPen(textColour, 0);
                    canvas.TextOut(dayX + margin + 3, margin + plotHeight + 1, letter);
                    // Moves the date down to make room for the row of day letters.
                    lower = 8;
                }
                if (IsWeekend(day)) {
                    canvas.SetPen(weekendShade, 0);
                    canvas.FillRect(margin + dayX, margin, margin + dayX + labelWidth / 28, margin + plotHeight);
                }
            }
            canvas.SetFontSize(80);
            t -= kFourWeeks;
        }
        canvas.SetFontSize(labelFont);
        int32_t w = 0, h = 0;
        canvas.TextExtent(text, &w, &h);
        // Hour labels stand an hour apart: write every second one with a
        // small font, and only as many as fit side by side.
        if (unit == "hour") {
            int32_t step = labelFont <= 70 ? 2 : 1;
            // With labels 34 wide and 15 apart, step goes from 2 to 3, as 30 is less than 38 and
            // 45 is not. A label width of 0 would never end the loop, hence the first test.
            while (labelWidth > 0 && step * labelWidth < w + 4)
                ++step;
            if (i % step != 0)
                continue;
        }
        x -= w / 2;
        // The rightmost label is moved left by another half width when it would stick out: 30 wide
        // at 500, it starts at 470 and ends at the edge.
        if (i == 0 && x + w > plotWidth)
            x -= w / 2;
        x = std::max(0, x);
        canvas.SetPen(textColour, 0);
        canvas.TextOut(x + margin, margin + plotHeight + 2 + lower, text);
    }
    canvas.SetFontSize(80);
}

void CTimeGraph::DrawGrid(int32_t plotHeight, CImage& canvas)
{
    const int32_t columns = timeAxis.columns;
    canvas.SetPen(gridColour, 1);
    if (columns > 0)
        for (int32_t i = 0; i <= columns; ++i) {
            // The column width is a whole number, so the last line can fall short of the plot's
            // edge: 24 columns in 500 are 20 wide and end at 480.
            const int32_t x = margin + i * (plotWidth / columns);
            canvas.MoveTo(x, margin);
            canvas.LineTo(x, margin + plotHeight);
        }
    for (int32_t j = 0; j <= divisions; ++j) {
        const int32_t y = margin + (divisions > 0 ? j * (plotHeight / divisions) : 0);
        canvas.MoveTo(margin, y);
        canvas.LineTo(margin + plotWidth, y);
    }
    if (columns <= 0 || timeAxis.labels <= 0)
        return;
    canvas.SetPen(majorGridColour, 1);
    // The number of columns from one label to the next: 24 columns with 12 labels darken every
    // second line.
    const int32_t step = columns / timeAxis.labels;
    for (int32_t k = 0; k <= timeAxis.labels; ++k) {
        const int32_t x = margin + step * k * (plotWidth / columns);
        canvas.MoveTo(x, margin);
        canvas.LineTo(x, margin + plotHeight);
    }
}

// Draws one series as a filled area, or with outline set the contour over all series. Both read
// and update the shared stack, so the order of calls shapes the picture.
void CTimeGraph::DrawSeries(const CGraphSeries& series, bool outline, int32_t plotHeight, CImage& canvas)
{
    const int32_t n = static_cast<int32_t>(series.values.size());
    if (n == 0)
        return;
    const double s = static_cast<double>(plotWidth) / n;
    // Pixels per unit: a plot height of 200 over a maximum of 40 gives 5, so 37 is 185 high. The
    // other branch avoids dividing by zero.
    const double yScale = axisMaximum > 0 ? static_cast<double>(plotHeight) / axisMaximum : plotHeight;
    const int32_t bottom = margin + plotHeight;
    const bool bars = Bars();
    auto h = [&](int32_t i) {
        const int32_t v = static_cast<int32_t>(series.values[i] * yScale);
        return std::max(v, 0);
    };
    auto X = [](double x) { return static_cast<int32_t>(x); };
    // The first values are skipped while drawing still begins at the left margin. That moves the
    // series left and leaves the room at the right that PlaceRightEdge asked for.
    const int32_t first = std::min(leadingSlots + 1, n);

    canvas.SetPen(outline ? outlineColour : series.colour, 0);
    canvas.BeginPath();
    // Bars start half a slot earlier, so that each is centred on its position.
    double x = bars ? margin - s / 2 : margin;
    if (Stacked()) {
        canvas.MoveTo(X(x), bottom);
        for (int32_t i = first; i < n; ++i) {
            canvas.LineTo(X(x), bottom - stack[i]);
            if (bars) {
                canvas.LineTo(X(x + s), bottom - stack[i]);
                // Separators between bars are drawn only when a slot is wider than 4 pixels.
                if (outline && s > 4)
                    canvas.LineTo(X(x + s), bottom);
            }
            x += s;
        }
        // The path has just followed the old stack, the lower border of this series. The stack
        // must be raised before the way back, which follows the upper border: 50 plus a height of
        // 30 gives a band from 50 to 80.
        for (int32_t i = first; i < n; ++i)
            stack[i] += h(i);
        if (!outline)
            for (int32_t i = n - 1; i >= first; --i) {
                if (bars)
                    canvas.LineTo(X(x), bottom - stack[i]);
                x -= s;
                canvas.LineTo(X(x), bottom - stack[i]);
            }
    } else {
        canvas.MoveTo(margin, bottom);
        // The first point on the left margin is the value just before the first one in the loop.
        canvas.LineTo(margin, bottom - (leadingSlots < n ? h(leadingSlots) : 0));
        for (int32_t i = first; i < n; ++i) {
            int32_t height = h(i);
            // A value too small for one pixel still shows, unlike a real zero.
            if (height == 0 && series.values[i] != 0)
                height = 1;
            // Without stacking the stack keeps the greatest height at each position, which the
            // outline pass then follows.
            stack[i] = std::max(stack[i], height);
            if (outline)
                height = stack[i];
            if (bars) {
                canvas.LineTo(X(x), bottom - height);
                x += s;
                canvas.LineTo(X(x), bottom - height);
                if (outline && s > 4)
                    canvas.LineTo(X(x), bottom);
            } else {
                x += s;
                canvas.LineTo(X(x), bottom - height);
            }
        }
        canvas.LineTo(X(x), bottom);
    }
    // The base line spans the full plot width, including the part at the right without values.
    if (outline) {
        canvas.MoveTo(margin, bottom);
        canvas.LineTo(margin + plotWidth, bottom);
    }
    canvas.EndPath();
    if (!outline) {
        canvas.SetPen(series.colour, 0);
        canvas.FillPath();
    }
    canvas.StrokePath();
}
