// Draws the graph tokens of the statistics manager:
//   TWK_STAT_name[title/period,graph,prefix,style,width,height,colour
//                 (,unused,colour2,name2)]           a time graph
//   TWK_STAT_x[title,graph,prefix,pie,width,height,(colour,name,label)...]
//   TWK_STAT_x[title,graph,prefix,overlappie,width,height,colour,whole,label,
//              (colour,name,label)...]              a pie with the rest of
//                                                     the whole as a slice
// The picture is saved as a PNG under temp/statistics/, read back into the
// page's inline items and the file removed.
#pragma once

#include "foundation/time/clock_source.h"
#include "core/statistics/statistics.h"

#include <string>

class CImage;

// Letters, digits, '-' and '_' of the prefix, anything else as '_'; "graph"
// for an empty prefix. The file of a graph never leaves its folder.
std::string GraphFileName(const char* prefix);

class CStatGraphDrawer : public CStatGraphPainter {
public:
    // clock gives "now" for the time graphs; folder holds the image files
    // while they are made.
    explicit CStatGraphDrawer(ClockSource clock = SystemSeconds, const char* folder = "temp/statistics");

    void Paint(CStatistics& manager, CTemplate* page, const char* imageName, CStatistic* stat,
               CSeriesStatistic* series, const CSZList& options, CStr& out) override;

private:
    void DrawTimeGraph(CStatistics& manager, CSeriesStatistic* series, const CSZList& options, CImage& image);
    void DrawPie(CStatistics& manager, const CSZList& options, bool overlap, CImage& image);

    ClockSource clock_;
    std::string folder_;
};

// The drawer of the process's statistics manager: system clock, images made
// under "temp/statistics".
CStatGraphDrawer& ProcessGraphDrawer();
