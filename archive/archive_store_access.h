// Queries and fetches on the archive store's query port. The access is a
// copy of where the store answers (host, ports, the password a store on
// another machine asks for) made from the Archiver's settings, so that a
// worker thread can query and fetch while the main loop configures anew.
// Both requests block the calling thread: they belong on workers.
#pragma once

#include "archive/archive_fetch_result.h"
#include "archive/archive_query.h"
#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>

class CLog;
class CStream;
struct ArchiveFetchAnswer;

// What a query on the store came to.
enum class ArchiveQueryResult {
    kAnswered,    // the answer is in the query's output
    kNotAllowed,  // a user who may not review the archive: nothing was sent
    kOutOfReach,  // a batch below 0, or starting past kArchiveMaxBatchStart
    kNoAnswer,    // the store could not be reached or did not answer
    kFailed,      // the store answered an error status or nothing
};

// The largest emlget answer a fetch reads into memory: well above the
// largest message the SMTP server takes at its default SIZE limit and the
// store keeps at its default file limit (256 MiB each), framing included.
inline constexpr int64_t kArchiveFetchMaxAnswer = 1073741824;

// The emlget answer for ref (1 to 19 digits, else refused without a
// request) from host:port: body takes it over, fetched reads it (its
// message a view into body). kArchiveFetchOk only when the message came
// whole: an answer holding less of it than its `bytes` count says, or one
// larger than kArchiveFetchMaxAnswer, is no message.
ArchiveFetchResult FetchArchivedAnswer(const char* host, int32_t port, const char* ref, CStr& body,
                                       ArchiveFetchAnswer& fetched, const char* password = nullptr);

// Fetches the archived message ref (as FetchArchivedAnswer) from host:port
// and writes it to stream as a message file: with header the 26-byte header
// first (otherwise the stream begins with one already), the whole message,
// then the envelope with the type, the sender and the recipients; the
// header's length field counts the message, and the stream is rewound.
// password, when not empty, answers a store's Digest challenge.
ArchiveFetchResult FetchArchivedMessage(const char* host, int32_t port, const char* ref, CStream* stream, int header,
                                        const char* password = nullptr);

class CArchiveStoreAccess {
public:
    std::string host{"127.0.0.1"};
    int32_t queryPort = 0;
    int32_t indexPort = 0;
    std::string password;       // empty: none is sent
    std::string workingFolder;  // where an unreadable answer is saved ("xmlerr.txt")
    CLog* log = nullptr;        // a locked log, not owned; may be null

    // Sends the query and appends the answer to query.output (kAnswered).
    // Without a batch length that is the store's answer as it came. With one
    // the store may answer fewer rows (its own batch): the rows that follow
    // are asked page by page, until the length, the last row matched or the
    // furthest start the store pages to (kArchiveMaxBatchStart) is reached,
    // and the pages become one answer whose `number` counts its rows beside
    // the `total` of the rows matched. An answer that fits one page is the
    // store's as it came. Logs the criteria and any failure; reason, when
    // given, gets what went wrong otherwise (a page failing fails the query).
    ArchiveQueryResult Query(CArchiveQuery& query, std::string* reason = nullptr) const;
    // FetchArchivedMessage on the query port; a failure is logged with the
    // reference and its reason.
    ArchiveFetchResult Fetch(const char* ref, CStream* stream, int header) const;
    // FetchArchivedAnswer on the query port; a failure is logged likewise.
    ArchiveFetchResult FetchAnswer(const char* ref, CStr& body, ArchiveFetchAnswer& fetched) const;
    // Appends the body of the index port's statisticsget answer (a 200
    // only) to out.
    void Statistics(CStr& out) const;

private:
    // Asks the page at path (ArchiveQueryPath) with the criteria: body gets
    // its answer, non-empty, when the store answered 200 (kAnswered); other
    // answers are logged with the criteria.
    ArchiveQueryResult AskPage(const std::string& path, const std::string& criteria, std::string& body,
                               std::string* reason) const;
};
