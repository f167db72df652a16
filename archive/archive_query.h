// The criteria of one archive query and the request they make on the
// store's query port: the path with the sort and batch, then the criteria,
// each value percent-encoded; no criteria means the last seven days, and a
// web user's query is restricted to the addresses the user may review.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <ctime>
#include <string>

class CUserRecord;

// A query's criteria. Texts are borrowed; a null or empty text is not used.
struct CArchiveQuery {
    const char* subject = nullptr;    // words of the subject
    const char* content = nullptr;    // words of the message text
    const char* recipient = nullptr;  // a recipient address or part of one
    const char* sender = nullptr;     // a sender address or part of one
    int dateEnabled = 0;              // the date range is used
    time_t dateMin = 0;               // 0: open
    time_t dateMax = 0;               // 0: open
    const char* sizeMin = nullptr;    // decimal KB
    const char* sizeMax = nullptr;
    int32_t batchStart = 0;           // the first result wanted
    int32_t batchLength = 0;          // results wanted; 0: the store's choice
    const char* sort = nullptr;       // passed on as given
    CUserRecord* user = nullptr;      // the web user; null for the administrator
    CStr output;                      // receives the answer's body
};

// A query's criteria held as copies (CArchiveQuery borrows them).
struct ArchiveCriteria {
    std::string content, subject, recipient, sender;
    std::string sizeMin, sizeMax;  // KB
    int dateEnabled = 0;
    time_t dateMin = 0, dateMax = 0;
    std::string sort;
    int32_t batchStart = 0;
    int32_t batchLength = 0;

    // Whether some criterion is set (the sort and batch are none).
    bool Any() const;
    // Points query's texts at these copies and sets its ranges.
    void Fill(CArchiveQuery& query) const;
};

// The upper bounds of an open date range and an open size range.
inline constexpr int64_t kArchiveQueryOpenDate = 2000000000;
inline constexpr int64_t kArchiveQueryOpenSize = 1610612736;
// A query without criteria covers the last so many seconds.
inline constexpr int64_t kArchiveQueryDefaultSpan = 604800;

// "/?action=query&flags=255&index=eml&sort=..&batchstart=..", then
// "&batchlength=.." unless batchLength is 0: the path of a query's batch.
std::string ArchiveQueryPath(const char* sort, int64_t batchStart, int64_t batchLength);
// The request of query at the time now: path gets "/?action=query&flags=255
// &index=eml&sort=..&batchstart=..[&batchlength=..]", criteria the criteria
// (and the restriction of a user's query). false, with nothing to send, for
// a user whose "archivereview" setting is off.
bool BuildArchiveQueryRequest(const CArchiveQuery& query, time_t now, std::string& path, std::string& criteria);
