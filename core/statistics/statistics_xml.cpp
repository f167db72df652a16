/*
 * Appends one XML element with the start times of the total, minute, hour and day data, then has
 * the chosen statistics write themselves inside it, all under a single hold of the lock.
 */
#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"
#include "platform/single_lock.h"
#include "core/statistics/statistics.h"
#include "core/core_result.h"

int CStatistics::WriteXML(const CSZList* names, CStr* out)
{
    if (!out)
        return kStatisticsWritten;
    CSingleLock hold(Lock(), 1);
    out->AppendFormat("<statistics  time=\"%ld\" minute=\"%ld\" hour=\"%ld\" day=\"%ld\">\n",
                      static_cast<long>(totals_.StartTime()), static_cast<long>(minute_.StartTime()),
                      static_cast<long>(hour_.StartTime()), static_cast<long>(day_.StartTime()));
    // A null or empty list selects all statistics in the index; a name that is not found is
    // skipped.
    if (names && names->count > 0) {
        for (int32_t i = 0; i < names->count; ++i)
            if (CStatistic* stat = index_.Find(names->GetItem(i)))
                stat->WriteXML(*out);
    } else {
        index_.ForEach([&](CStatistic* stat) { stat->WriteXML(*out); });
    }
    out->AppendSz("</statistics>");
    return kStatisticsWritten;
}
