// The criteria of a query on the query port, read strictly from its
// parameters (decimals only, ranges in order, batch bounds capped), and the
// rows it answers. The index turns them into fixed SQL with bound values:
// no user text ever becomes SQL.
#pragma once

#include "net/archiveproto/archive_proto.h"
#include "net/archiveproto/archive_results.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CHTTPRequest;

struct ArchiveQuery {
    std::optional<std::pair<int64_t, int64_t>> date;  // seconds, inclusive
    std::optional<std::pair<int64_t, int64_t>> size;  // bytes, inclusive
    std::string subject;   // words of the subject
    std::string sender;    // substring of the envelope sender or From
    std::string recipient; // substring of an envelope recipient
    std::string content;   // words of the subject, body or attachment names
    std::vector<std::string> restrict;  // addresses, or "@domain"; lower-case
    std::string sort = "-date";
    int64_t start = 0;
    int64_t length = 25;
};

struct ArchiveQueryRow {
    int64_t ref = 0;
    int64_t date = 0;
    int64_t size = 0;
    std::string from;
    std::string display;
    std::string to;
    std::string subject;
    int32_t attach = 0;   // attachments
};

// A strict decimal of 1-18 digits, nothing else.
bool ReadStrictDecimal(std::string_view text, int64_t& value);
// "lo-hi" of strict decimals, swapped when out of order.
bool ReadStrictRange(std::string_view text, std::pair<int64_t, int64_t>& range);

// Reads the query's parameters; false (and error) for a value that is no
// strict decimal or range. An empty or unknown sort key sorts newest first
// ("-date"). The page is read as ReadArchiveBatch reads it.
bool ReadArchiveQuery(CHTTPRequest* request, int64_t maxBatch, ArchiveQuery& query, std::string& error);

// Reads batchstart (capped at kArchiveMaxBatchStart) and batchlength
// (1 to maxBatch) when given; false (and error) for a value that is no
// strict decimal.
bool ReadArchiveBatch(CHTTPRequest* request, int64_t maxBatch, int64_t& start, int64_t& length, std::string& error);

// The answer: <results total= number= start= sort=><result .../>...</results>.
std::string FormatArchiveResults(const ArchiveQuery& query, int64_t total, const std::vector<ArchiveQueryRow>& rows);
