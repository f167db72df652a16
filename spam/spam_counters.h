// The spam blocker's counters in the statistics: their order and names.
#pragma once

#include "core/statistics/named_counters.h"

#include <cstddef>

class CSpamCounters : public CNamedCounters {
public:
    // The counters, in the order they are registered.
    enum Counter : size_t {
        kSPAMProcessed,
        kJunk,
        kJunkMarked,
        kJunkDeleted,
        kQuarantineReleased,
        kQuarantineDeleted,
        kHoneySubjectMatch,
        kHoneyImageMatch,
        kHoneyIPMatch,
        kHoneyContentMatch,
        kHoneyEmail,
        kHoneySubjectBees,
        kHoneyImageBees,
        kHoneyIPBees,
        kHoneyContentBees,
    };
    static constexpr const char* kNames[] = {
        "EmailSPAMProcessed", "EmailJunk",     "EmailJunkMarked", "EmailJunkDeleted", "EmailQuarReleased",
        "EmailQuarDeleted",   "HoneySbjMatch", "HoneyImgMatch",   "HoneyIPMatch",     "HoneyCntMatch",
        "HoneyEmail",         "HoneySbjBees",  "HoneyImgBees",    "HoneyIPBees",      "HoneyCntBees",
    };

    CSpamCounters() : CNamedCounters(kNames) {}
};
