// Result codes of the e-mail header database and its queries: 0 is success
// and every failure is negative. Open alone answers the open flag (1 when
// open), as the store's callers read it.
#pragma once

#include <cstdint>

enum : int32_t {
    kHeaderOk = 0,
    kHeaderQueryFailed = -1,  // a cursor, count or listing statement failed
    kHeaderNoRow = -1,        // a cursor past its last row, or a column its row does not hold
    kHeaderBadArgument = -4,  // no e-mail, no store id or no message name; or an insert that failed
    kHeaderFailed = -8,       // the database is not open, or a statement failed or found nothing
};
