// The relay's counters in the statistics (EmailSent, EmailError,
// EmailSentKBytes), which the outcome of each session adds to.
#pragma once

#include "core/statistics/named_counters.h"
#include "smtp/relay/relay_outcome.h"

#include <cstdint>

class CStatistics;

class CRelayCounters : public CRelayCounterSink {
public:
    static const char* const kNames[kRelayCounterCount];

    // Looks the counters up in statistics; without statistics (null, or
    // before this), nothing is counted.
    void Register(CStatistics* statistics) { counters.Register(statistics); }
    void Count(RelayCounter which, int64_t amount) override { counters.Add(which, amount); }

private:
    CNamedCounters counters{kNames};
};
