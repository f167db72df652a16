// The graph form of the statistics token: options to graph, graph to image,
// image to the page's inline items.
#include "core/statistics/stat_graph_painter.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"
#include "foundation/images/image.h"
#include "foundation/containers/sz_list.h"
#include "core/statistics/stat_graph.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// The fallback is given with red in the high byte and swapped, since CColour holds Windows order.
// It stays in force when the option is null or empty.
CColour Colour(const char* text, uint32_t fallbackRgb)
{
    CColour colour(CColour::SwapRedBlue(fallbackRgb));
    if (text && *text)
        colour.Parse(text);
    return colour;
}

// A null option or one that does not start with a number gives 0, and text after the digits is
// ignored, so "120px" reads as 120.
int32_t Number(const char* text)
{
    return text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

// The axis of the period named after the title's "/".
void SetupTimeAxis(CTimeGraph& graph, const char* titleOption)
{
    // The title is cut at its first slash and the period put back only for hour and day:
    // "Visits/hour" splits into "Visits" and "hour" and is shown as "Visits/hour", while
    // "Visits/minute" is shown as plain "Visits". Without a slash the period is empty and the
    // whole text stays the title.
    std::string title(titleOption ? titleOption : "");
    const size_t slash = title.find('/');
    const std::string period = slash == std::string::npos ? "" : title.substr(slash + 1);
    title = title.substr(0, slash);
    if (period == "minute") {
        // Each label stands one hour before the one to its right.
        graph.SetTimeAxis("time", "hour", 300, 24, 24);
    } else if (period == "hour") {
        graph.SetTimeAxis("time", "day", 3600, 14, 7);
        title += "/hour";
    } else if (period == "day") {
        graph.SetTimeAxis("time", "month", 86400, 16, 4);
        title += "/day";
    } else {
        // An unknown or absent period gives an axis with no unit and no columns, though the title
        // still loses everything from the slash on.
        graph.SetTimeAxis("time", nullptr, 0, 0, 0);
    }
    graph.SetTitle(title.c_str());
}

CSeriesStatistic* SeriesOfPeriod(CStatistic* stat, const char* titleOption)
{
    // The kind has to be checked before the cast below, because only an audit statistic has the
    // three rings. Null tells the caller that there is no series to add.
    if (!stat || stat->kind != kStatAudit)
        return nullptr;
    auto* audit = static_cast<CAuditStatistic*>(stat);
    const char* slash = titleOption ? std::strchr(titleOption, '/') : nullptr;
    const std::string period = slash ? slash + 1 : "";
    if (period == "hour")
        return &audit->hour;
    if (period == "day")
        return &audit->day;
    // Anything but "hour" and "day", a missing period included, selects the minute ring.
    return &audit->minute;
}

// The buffer is sized from SlotCount before CopyOut fills it, as CopyOut is given no length of its
// own.
void AddSeriesOf(CTimeGraph& graph, int32_t index, const CSeriesStatistic& series)
{
    std::vector<int32_t> values(series.SlotCount());
    series.CopyOut(values.data());
    graph.AddSeries(index, static_cast<int32_t>(values.size()), values.data());
}

}  // namespace

std::string GraphFileName(const char* prefix)
{
    std::string name;
    for (const char* p = prefix; p && *p; ++p) {
        // isalnum is undefined for negative values, so each byte goes through unsigned char first.
        // As an example, "../a b" becomes "___a_b".
        const unsigned char c = static_cast<unsigned char>(*p);
        name += std::isalnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    }
    return name.empty() ? "graph" : name;
}

CStatGraphDrawer::CStatGraphDrawer(ClockSource clock, const char* folder) : clock_(clock), folder_(folder) {}

// The drawer is built on the first call with the constructor's default clock and folder, and every
// later call returns the same object.
CStatGraphDrawer& ProcessGraphDrawer()
{
    static CStatGraphDrawer drawer;
    return drawer;
}

// Options 4 and 5 size the image and option 3 picks the form: the two pie styles look up their own
// statistics by name, while any other style is a time graph of the series passed in. The finished
// picture then goes through a temporary PNG to reach the page.
void CStatGraphDrawer::Paint(CStatistics& manager, CTemplate* page, const char* imageName, CStatistic* stat,
                             CSeriesStatistic* series, const CSZList& options, CStr& out)
{
    CImage image;
    image.Create(Number(options.GetItem(4)), Number(options.GetItem(5)));
    // White becomes the see-through colour, so what the pies and graphs leave in their white
    // background shows the page behind it.
    image.SetTransparentColour(0xFFFFFF);
    const char* kind = options.GetItem(3);
    if (kind && std::strcmp(kind, "pie") == 0) {
        DrawPie(manager, options, false, image);
    } else if (kind && std::strcmp(kind, "overlappie") == 0) {
        DrawPie(manager, options, true, image);
    } else if (!series) {
        // The message goes into the page as a markup comment, and returning here means that no
        // file is made for it.
        out.AppendSz("<!--ERROR: Non audit stat '");
        out.AppendSz(stat && stat->name ? stat->name : "");
        out.AppendSz("' selected for graph display-->");
        return;
    } else {
        DrawTimeGraph(manager, series, options, image);
    }

    CStr folder(folder_.c_str());
    AddTrailingBackslash(folder);
    if (access(folder.data, R_OK) != 0)
        CreateDirectoryTree(folder.data, 0);
    CStr path(folder.data);
    path.AppendSz(GraphFileName(options.GetItem(2)).c_str());
    path.AppendSz(".png");
    image.Save(path.data);
    // The file's bytes are needed in memory because the page takes its inline items from there.
    // Without a page the picture is still drawn, saved and removed. The delete applies to whatever
    // pointer AddInlineItem leaves in bytes.
    CStr* bytes = ReadFileData(path.data, nullptr, nullptr);
    if (page)
        page->AddInlineItem(imageName, &bytes);
    delete bytes;
    DeleteFileSafe(path.data, 0);
}

void CStatGraphDrawer::DrawTimeGraph(CStatistics& manager, CSeriesStatistic* series, const CSZList& options,
                                     CImage& image)
{
    CTimeGraph graph(clock_);
    graph.SetStyle(options.GetItem(3));
    graph.imageBackground.Assign(CColour(0xFFFFFF));
    // One step away from white, so that the plot area stays opaque while the pure white around it
    // turns transparent.
    graph.plotBackground.Assign(CColour(CColour::SwapRedBlue(0xFFFFFE)));
    SetupTimeAxis(graph, options.GetItem(0));
    graph.SetSeriesColour(0, Colour(options.GetItem(6), 0x000000));
    AddSeriesOf(graph, 0, *series);
    // Item 7 is skipped; a second series needs its colour at 8 and its name at 9.
    if (options.count > 8) {
        graph.SetSeriesColour(1, Colour(options.GetItem(8), 0x000000));
        // The second series is taken from the ring that the title's period names, so that both
        // curves share one slot length. A name that is not found or is no audit statistic leaves a
        // graph of one series.
        if (CSeriesStatistic* second = SeriesOfPeriod(manager.Find(options.GetItem(9)), options.GetItem(0)))
            AddSeriesOf(graph, 1, *second);
    }
    graph.Draw(image.Width(), image.Height(), image);
}

void CStatGraphDrawer::DrawPie(CStatistics& manager, const CSZList& options, bool overlap, CImage& image)
{
    CPieGraph pie;
    pie.outlineColour.Assign(CColour(0x000000));
    pie.background.Assign(CColour(0xFFFFFF));
    const CColour black(0x000000);
    // Slices come in threes of colour, name and label. The overlap form keeps items 6 to 8 for the
    // whole, so its parts start at 9.
    const int32_t first = overlap ? 9 : 6;
    int64_t sum = 0;
    if (!overlap || options.count > 9)
        for (int32_t i = first; i < options.count; i += 3)
            if (CStatistic* stat = manager.Find(options.GetItem(i + 1))) {
                const int32_t value = stat->GetRaw();
                pie.AddSlice(Colour(options.GetItem(i), 0), black, value, options.GetItem(i + 2));
                sum += value;
            }
    // The rest is the whole less its parts: a whole of 100 with parts of 30 and 20 adds a slice of
    // 50. A part whose name was not found is missing from the sum, so its share falls into the
    // rest. Being added last, this slice also takes up the degrees lost to rounding when the pie
    // is drawn.
    if (overlap)
        if (CStatistic* whole = manager.Find(options.GetItem(7)))
            pie.AddSlice(Colour(options.GetItem(6), 0), black, static_cast<int32_t>(whole->GetRaw() - sum),
                         options.GetItem(8));
    pie.Draw(image.Width(), image.Height(), image);
}
