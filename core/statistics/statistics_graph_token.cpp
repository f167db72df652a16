// The graph form of a statistics token: option 2 is the prefix of the
// image's name, which the token expands to; the picture itself is drawn by
// the graph painter and travels with the page as an inline item.
#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"
#include "core/statistics/statistics.h"

void CStatistics::ExpandGraph(CTemplate* page, int32_t pageId, CStatistic* stat, CSeriesStatistic* series,
                              const CSZList& options, CStr& out)
{
    const char* prefix = options.GetItem(2);
    if (!prefix)
        return;
    ++graphCount;
    CStr imageName(prefix);
    imageName.AppendFormat("%x%x.png", static_cast<unsigned>(graphCount), static_cast<unsigned>(pageId));
    out.AppendRaw(imageName.length, imageName.data);
    if (graphPainter_)
        graphPainter_->Paint(*this, page, imageName.data, stat, series, options, out);
}
