// Time graphs and pies of statistics, drawn onto a CImage. A time graph
// plots the slots of one or more series (slot 0 the current, incomplete one)
// against time, ending at the next half hour, day or week; a pie shows
// totals as shares of a circle with a legend of labels.
#pragma once

#include "foundation/time/clock_source.h"
#include "foundation/images/colour.h"
#include "foundation/containers/extendible_list.h"
#include "foundation/text/sz_buf.h"

#include <cstdint>
#include <string>
#include <vector>

class CImage;

struct CGraphAxis {
    int32_t isTime = 0;
    std::string unit;  // "hour", "day" or "month" select the time labels
    int32_t secondsPerSlot = 1;
    int32_t columns = 20;
    int32_t labels = 10;
};

struct CGraphSeries {
    std::vector<int32_t> values;
    CColour colour;
    int32_t maximum = -1;  // -1 while empty
};

// The value axis for the largest value m: its maximum and the number of
// horizontal grid rows.
void ScaleValueAxis(int32_t m, int32_t* axisMaximum, int32_t* divisions);

class CTimeGraph {
public:
    CColour plotBackground{0xFFFFFF};  // colours in Windows order
    int32_t margin = 2;
    int32_t plotWidth = 0;
    CColour textColour{0x000000};
    CColour gridColour{0xD0D0D0};
    CColour majorGridColour;
    int32_t darkening = 60;
    CColour outlineColour{0x808080};
    CColour imageBackground{0xE0E0E0};
    std::string style;
    std::vector<int32_t> stack;
    CGraphAxis timeAxis;
    CGraphAxis valueAxis;
    int32_t axisMaximum = 0;
    int32_t divisions = 0;
    int32_t leadingSlots = 0;

    // clock gives the time at the right edge (rounded up as the unit asks).
    explicit CTimeGraph(ClockSource clock = SystemSeconds);
    CTimeGraph(const CTimeGraph&) = delete;
    CTimeGraph& operator=(const CTimeGraph&) = delete;
    virtual ~CTimeGraph();

    void SetStyle(const char* text) { style = text ? text : ""; }
    void SetTimeAxis(const char* name, const char* unit, int32_t secondsPerSlot, int32_t columns, int32_t labels);
    void SetTitle(const char* text) { title_ = text ? text : ""; }
    const std::string& Title() const { return title_; }
    void SetSeriesColour(int32_t index, const CColour& colour);
    void AddSeries(int32_t index, int32_t count, const int32_t* values);
    int32_t SeriesCount() const { return series_.count; }
    void Draw(int32_t width, int32_t height, CImage& canvas);

private:
    CGraphSeries* Series(int32_t index);
    bool Stacked() const;
    bool Bars() const;
    // Moves the right edge on to the unit's boundary and counts the slots
    // that lie between the newest complete slot and it; returns the edge.
    int64_t PlaceRightEdge();
    void DrawLabels(int64_t edge, int32_t plotHeight, CImage& canvas);
    void DrawGrid(int32_t plotHeight, CImage& canvas);
    void DrawSeries(const CGraphSeries& series, bool outline, int32_t plotHeight, CImage& canvas);

    ClockSource clock_;
    std::string title_;
    CExtendibleList<CGraphSeries> series_;
};

struct CPieSlice {
    CColour colour;
    CColour textColour;
    int32_t value = 0;  // degrees once drawn
    CSZBuf label;
};

class CPieGraph {
public:
    int32_t startAngle = 0;
    CColour outlineColour{0x808080};
    CColour background{0xE0E0E0};
    std::string title;
    int32_t titleHeight = 0;
    int32_t top = 0, left = 0, right = 0, bottom = 0;
    int32_t width = 0, height = 0;

    CPieGraph() = default;
    CPieGraph(const CPieGraph&) = delete;
    CPieGraph& operator=(const CPieGraph&) = delete;
    virtual ~CPieGraph();

    void AddSlice(const CColour& colour, const CColour& textColour, int32_t value, const char* label);
    void SetTitle(const char* text) { title = text ? text : ""; }
    int32_t SliceCount() const { return slices_.count; }
    const CPieSlice* Slice(int32_t index) const { return slices_.GetAt(index); }
    void Draw(int32_t width, int32_t height, CImage& canvas);

    // The smallest angle, in degrees, above which a slice shows its share.
    static int32_t LabelledAngle(int32_t width) { return width / 70 > 14 ? 5 : 20 - width / 70; }

private:
    void ToAngles();
    void DrawLegend(CImage& canvas);

    CExtendibleList<CPieSlice> slices_;
};
