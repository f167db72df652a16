// "TWK_STAT_" tokens of pages and reports:
//   TWK_STAT_name                          the statistic's value
//   TWK_STAT_name[title/period,values,start,prefix,separator,suffix]
//                                          the slots of one ring
//   TWK_STAT_name[title/period,graph,...]  a graph of them (its own file)
// The period is "minute", "hour", "day" or "auto" (by the report period).
#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"
#include "platform/single_lock.h"
#include "core/statistics/statistics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr char kTokenPrefix[] = "TWK_STAT_";
constexpr size_t kTokenPrefixLength = sizeof(kTokenPrefix) - 1;

void AppendNotFound(const std::string& name, CStr& out)
{
    out.AppendSz("<!--ERROR: Statistic '");
    out.AppendSz(name.c_str());
    out.AppendSz("'not found-->");
}

bool StartsWith(const char* text, const char* prefix)
{
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The ring that the period text after the title's "/" names.
CSeriesStatistic* SelectSeries(CStatistic* stat, const char* title, int32_t reportPeriod)
{
    const char* slash = std::strchr(title, '/');
    // The kind is tested before the cast below, because the rings are members of CAuditStatistic.
    // A title with no slash, or with nothing after it, also gives null.
    if (!slash || !slash[1] || !stat || stat->kind != kStatAudit)
        return nullptr;
    const char* period = slash + 1;
    // With "auto", a reportPeriod of 86400 still selects minute, 86401 selects hour and 604801
    // selects day.
    if (std::strstr(period, "auto"))
        period = reportPeriod <= 86400 ? "minute" : reportPeriod <= 604800 ? "hour" : "day";
    auto* audit = static_cast<CAuditStatistic*>(stat);
    if (std::strcmp(period, "hour") == 0)
        return &audit->hour;
    if (std::strcmp(period, "day") == 0)
        return &audit->day;
    // Text other than "hour" or "day" ends up here, so an unknown period such as "week" selects
    // the minute ring.
    return &audit->minute;
}

}  // namespace

int CStatistics::ExpandTag(CTemplate* page, int32_t pageId, const char* token, CStr* out)
{
    if (!token || std::strncmp(token, kTokenPrefix, kTokenPrefixLength) != 0)
        return 0;
    // The lock must last until the return, since stat and series are in use up to then.
    CSingleLock hold(Lock(), 1);
    const char* nameStart = token + kTokenPrefixLength;
    // For "TWK_STAT_hits[x/hour,values]" this takes "hits"; without a bracket strcspn runs to the
    // end of the token.
    const std::string name(nameStart, std::strcspn(nameStart, "["));
    // A null out only asks whether the token is one of these, so the answer is 1 without a lookup.
    if (!out)
        return 1;

    CStatistic* stat = index_.Find(name.c_str());
    std::unique_ptr<CSZList> options(CTemplate::ParseOptions(token));
    const int32_t count = options ? options->count : 0;
    if (!stat) {
        if (count >= 2 && StartsWith(options->GetItem(1), "graph"))
            out->AppendSz("missing.gif");
        else
            AppendNotFound(name, *out);
        return 1;
    }
    if (count < 2) {
        out->AppendFormat("%ld", static_cast<long>(stat->GetRaw()));
        return 1;
    }

    CSeriesStatistic* series = SelectSeries(stat, options->GetItem(0), reportPeriod);
    const char* form = options->GetItem(1);
    if (StartsWith(form, "values"))
        ExpandValues(name.c_str(), series, *options, *out);
    else if (StartsWith(form, "graph"))
        ExpandGraph(page, pageId, stat, series, *options, *out);
    // A form that is neither values nor graph appends nothing, yet the token still counts as
    // handled.
    return 1;
}

void CStatistics::ExpandValues(const char* name, CSeriesStatistic* series, const CSZList& options, CStr& out) const
{
    // SelectSeries also gives null for an audit statistic whose title names no period, so that
    // case gets this message too.
    if (!series) {
        out.AppendSz("<!--ERROR: Non audit stat'");
        out.AppendSz(name);
        out.AppendSz("' selected for values display-->");
        return;
    }
    // A start below 0 would reach before the oldest slot: begin at the current one.
    const char* startText = options.GetItem(2);
    const int64_t start = std::max<int64_t>(startText ? std::strtol(startText, nullptr, 10) : 0, 0);
    const char* separator = options.GetItem(4);
    out.AppendSz(options.GetItem(3));
    // The separator follows each value, the last one included. With 5 slots and a start of 3,
    // slots 3 and 4 are written; a start of 5 or more leaves just the prefix and suffix.
    for (int64_t k = start; k < series->SlotCount(); ++k) {
        out.AppendFormat("%ld", static_cast<long>(series->ValueAfterCurrent(k)));
        out.AppendSz(separator);
    }
    out.AppendSz(options.GetItem(5));
}
