/*
 * Resolves counter names to statistics objects once, so that later additions go by position
 * without a lookup; a position without a counter adds nothing.
 */
#include "core/statistics/named_counters.h"

#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"

void CNamedCounters::Register(CStatistics* statistics)
{
    for (size_t i = 0; i < names.size(); ++i) {
        // Cleared first, so registering again keeps no pointer from the earlier statistics.
        counters[i] = nullptr;
        if (statistics)
            statistics->GetStat(kStatCounter, names[i], &counters[i]);
    }
}

void CNamedCounters::Add(size_t which, int64_t amount) const
{
    if (which < counters.size() && counters[which])
        counters[which]->Add(static_cast<int32_t>(amount));
}
