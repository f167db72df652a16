// The query and emlget requests of the archive store's clients.
#include "archive/archive_store_access.h"

#include "core/logs/log.h"
#include "foundation/files/stream.h"
#include "message/message_file_header.h"
#include "message/xml_text_element.h"
#include "net/archiveproto/archive_fetch.h"
#include "net/archiveproto/archive_proto.h"
#include "net/archiveproto/archive_results.h"
#include "net/http_client.h"
#include "net/http_response_header.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

constexpr int kQueryConnectSeconds = 120;
constexpr int kQueryReceiveSeconds = 240;
constexpr int kFetchSeconds = 60;

// A positive status is the HTTP status; zero or less means that no usable HTTP answer came. The
// body may be null.
struct Answer {
    int status = 0;
    std::unique_ptr<CStr> body;
};

// One GET of path from host:port; a body longer than maxBody is refused
// (kHTTPBodyTooLarge).
Answer Get(const std::string& host, int32_t port, const std::string& path, const char* password, int connectSeconds,
           int receiveSeconds, int64_t maxBody = CHTTPClient::kDefaultMaxBodyBytes)
{
    CHTTPClient client;
    const std::string url = "http://" + host + ":" + std::to_string(port) + path;
    client.SetURL(url.c_str());
    client.maxBodyBytes = maxBody;
    // Without a password no credentials are set, so the request goes out plain.
    if (password && *password)
        client.credentials.Set(kHTTPAuthDigest, kArchiveStoreUser, password, 0, nullptr);
    // Request hands over both strings: the header is deleted unread, the body passes to the
    // answer.
    CStr* header = nullptr;
    CStr* body = nullptr;
    Answer answer;
    answer.status = client.Request(&header, &body, connectSeconds, receiveSeconds);
    delete header;
    answer.body.reset(body);
    return answer;
}

std::string_view BodyOf(const Answer& answer)
{
    // The view borrows the answer's buffer, so the answer must outlive it.
    return answer.body && answer.body->data ? std::string_view(answer.body->data, static_cast<size_t>(answer.body->length))
                                            : std::string_view();
}

// What the status of an emlget answer that brought no message means.
ArchiveFetchResult FailedFetch(int status)
{
    // Status 200 gets here only when the body was empty. The too-large code needs its own case,
    // because the default sorts the rest by sign alone.
    switch (status) {
    case kHTTPBodyTooLarge:
        return kArchiveFetchTooLarge;
    case 404:
        return kArchiveFetchNotFound;
    case 200:
        return kArchiveFetchUnreadable;
    default:
        return status > 0 ? kArchiveFetchRefused : kArchiveFetchNoAnswer;
    }
}

// Writes the fetched message as a message file (FetchArchivedMessage).
bool WriteMessageFile(const ArchiveFetchAnswer& fetched, CStream* stream, int header)
{
    // The message length is not settled here: WriteLengthField sets it once the message is
    // written.
    if (header && WriteMessageFileHeader(*stream, kEmailTypeTag, -1) != kStreamOk)
        return false;
    const std::string_view message = fetched.message;
    if (!message.empty() && stream->Write(static_cast<int32_t>(message.size()), message.data()) != kStreamOk)
        return false;
    // Taken before the envelope is added, so it marks where the message ends. With a 26-byte
    // header and 1000 bytes of message, end is 1026 and the length field gets 1000. Without the
    // header flag the stream must already begin with one, since its size is subtracted all the
    // same.
    const int32_t end = stream->GetSize();
    stream->WriteString("<twkml><type>email</type>");
    if (fetched.from.empty())
        stream->WriteString("<sender></sender>");
    else
        WriteXMLTextElement(stream, "sender", fetched.from.c_str(), kXmlElementEscape);
    for (const std::string& recipient : fetched.recipients)
        WriteXMLTextElement(stream, 6, "rcptto", static_cast<int32_t>(recipient.size()), recipient.data(),
                            kXmlElementEscape);
    if (stream->WriteString("</twkml>") != kStreamOk ||
        stream->WriteLengthField(kMessageFileLengthOffset, end - kMessageFileHeaderSize) != kStreamOk)
        return false;
    stream->Rewind();
    return true;
}

void LogFailedFetch(CLog* log, const char* ref, ArchiveFetchResult result)
{
    // Prints nothing for kArchiveFetchOk, so callers pass every result without testing it.
    if (log && result != kArchiveFetchOk)
        log->Printf(kLogError, kLogCritical, "Fetching archived message '%s' failed: %s", ref ? ref : "",
                    ArchiveFetchReason(result));
}

}  // namespace

ArchiveFetchResult FetchArchivedAnswer(const char* host, int32_t port, const char* ref, CStr& body,
                                       ArchiveFetchAnswer& fetched, const char* password)
{
    int64_t value = 0;
    // The parse serves as a check only: value is dropped and ref goes into the URL as it was
    // given, which needs no escaping because it is all digits. A null ref is refused like an empty
    // one.
    if (!host || !ParseArchiveRef(ref ? ref : "", value))
        return kArchiveFetchBadReference;
    Answer answer = Get(host, port, std::string("/?action=emlget&ref=") + ref, password, kFetchSeconds, kFetchSeconds,
                        kArchiveFetchMaxAnswer);
    if (answer.status != 200 || BodyOf(answer).empty())
        return FailedFetch(answer.status);
    // Moved before parsing, because fetched.message is a view into this buffer. The caller must
    // keep body alive and unchanged as long as it uses fetched.
    body.MoveFrom(*answer.body);
    if (!ParseArchiveFetch(std::string_view(body.data, static_cast<size_t>(body.length)), fetched))
        return kArchiveFetchUnreadable;
    // The store says how long the message is: an answer that ends early
    // (a connection lost on the way) must not pass for the message.
    if (fetched.bytes >= 0 && static_cast<uint64_t>(fetched.bytes) != fetched.message.size())
        return kArchiveFetchCut;
    // A negative byte count gives nothing to compare with, so such an answer is accepted at the
    // length it has.
    return kArchiveFetchOk;
}

ArchiveFetchResult FetchArchivedMessage(const char* host, int32_t port, const char* ref, CStream* stream, int header,
                                        const char* password)
{
    // Tested before the request, so that no message is fetched without a place to put it.
    if (!stream)
        return kArchiveFetchNotWritten;
    // Must live until WriteMessageFile returns, since fetched points into it.
    CStr body;
    ArchiveFetchAnswer fetched;
    const ArchiveFetchResult result = FetchArchivedAnswer(host, port, ref, body, fetched, password);
    if (result != kArchiveFetchOk)
        return result;
    // When this answers kArchiveFetchNotWritten, the stream may already hold part of the file.
    return WriteMessageFile(fetched, stream, header) ? kArchiveFetchOk : kArchiveFetchNotWritten;
}

ArchiveFetchResult CArchiveStoreAccess::Fetch(const char* ref, CStream* stream, int header) const
{
    const ArchiveFetchResult result = FetchArchivedMessage(host.c_str(), queryPort, ref, stream, header, password.c_str());
    LogFailedFetch(log, ref, result);
    return result;
}

ArchiveFetchResult CArchiveStoreAccess::FetchAnswer(const char* ref, CStr& body, ArchiveFetchAnswer& fetched) const
{
    const ArchiveFetchResult result = FetchArchivedAnswer(host.c_str(), queryPort, ref, body, fetched, password.c_str());
    LogFailedFetch(log, ref, result);
    return result;
}

ArchiveQueryResult CArchiveStoreAccess::AskPage(const std::string& path, const std::string& criteria,
                                                std::string& body, std::string* reason) const
{
    // The path carries the sort, start and length of one page, while the criteria stay the same
    // from page to page.
    Answer answer = Get(host, queryPort, path + criteria, password.c_str(), kQueryConnectSeconds, kQueryReceiveSeconds);
    if (answer.status != 200) {
        CStr why;
        if (answer.status > 0)
            HTTPStatusText(answer.status, why, 1);
        else
            why.AppendSz("no answer from the archive store");
        if (log)
            log->Printf(kLogWarning, kLogCritical, "Query '%s' failed: %s", criteria.c_str(), why.data);
        if (reason)
            *reason = answer.status > 0 ? std::string("the archive store answered ") + why.data : why.data;
        return answer.status > 0 ? ArchiveQueryResult::kFailed : ArchiveQueryResult::kNoAnswer;
    }
    body.assign(BodyOf(answer));
    // A 200 with no body counts as a failure, so after kAnswered the body is never empty.
    if (body.empty()) {
        if (reason)
            *reason = "the archive store answered nothing";
        return ArchiveQueryResult::kFailed;
    }
    return ArchiveQueryResult::kAnswered;
}

ArchiveQueryResult CArchiveStoreAccess::Query(CArchiveQuery& query, std::string* reason) const
{
    std::string path, criteria;
    // The time is taken once, so all pages share the criteria built from it. This runs before the
    // batch check, so a user without the right gets kNotAllowed even for a bad batch.
    if (!BuildArchiveQueryRequest(query, time(nullptr), path, criteria)) {
        if (reason)
            *reason = "the user may not review the archive";
        return ArchiveQueryResult::kNotAllowed;
    }
    // A start of exactly kArchiveMaxBatchStart is still accepted.
    if (query.batchStart < 0 || query.batchStart > kArchiveMaxBatchStart || query.batchLength < 0) {
        if (reason)
            *reason = query.batchStart > kArchiveMaxBatchStart
                          ? "the first row asked for lies past row " + std::to_string(kArchiveMaxBatchStart) +
                                ", the furthest the archive store pages to"
                          : std::string("a batch cannot start or count below 0");
        return ArchiveQueryResult::kOutOfReach;
    }
    if (log)
        log->Printf(kLogMessage, kLogDebug, "Performing query '%s'", criteria.c_str());
    std::string body;
    ArchiveQueryResult result = AskPage(path, criteria, body, reason);
    if (result != ArchiveQueryResult::kAnswered)
        return result;
    ArchiveResults whole;
    std::string error;
    const bool parsed = ParseArchiveResults(body, whole, &error);
    // The answer is saved only when the log would take the line that names the file.
    if (!parsed && log && log->Passes(kLogWarning, kLogDebug)) {
        log->Printf(kLogWarning, kLogDebug, "Query '%s' returned unparseable xml: %s, saved as xmlerr.txt",
                    criteria.c_str(), error.c_str());
        std::ofstream(workingFolder + "xmlerr.txt", std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    // The store answers at most its own batch: the rows wanted beyond it are
    // asked page by page (with the same criteria, the days of a query
    // without any among them), as far as rows match and the store pages.
    auto next = [&query, &whole] { return query.batchStart + static_cast<int64_t>(whole.rows.size()); };
    // Rows count from 0. With start 100, length 250, a total of 1000 and 100 rows received, next
    // is 200 and 150 rows are still wanted. A length of 0 never asks for more.
    auto more = [&] {
        return static_cast<int64_t>(whole.rows.size()) < query.batchLength && next() < whole.total &&
               next() <= kArchiveMaxBatchStart;
    };
    // A first answer that does not parse is passed on as it came and still counts as kAnswered, so
    // the output is not sure to be readable XML.
    if (!parsed || whole.rows.empty() || !more()) {
        query.output.Append(static_cast<int32_t>(body.size()), body.data());
        return ArchiveQueryResult::kAnswered;
    }
    // Each round adds at least one row or leaves the loop, so it ends even if the store keeps
    // sending short pages.
    while (more()) {
        // Kept in a variable because the page's own start is compared with it below.
        const int64_t start = next();
        result = AskPage(ArchiveQueryPath(query.sort, start, query.batchLength - static_cast<int64_t>(whole.rows.size())),
                         criteria, body, reason);
        // Nothing has been appended to query.output yet, so a page that fails leaves no partial
        // rows there.
        if (result != ArchiveQueryResult::kAnswered)
            return result;
        ArchiveResults page;
        // Unlike the first answer, a later page must parse, since its rows have to be merged.
        if (!ParseArchiveResults(body, page, &error)) {
            if (reason)
                *reason = "the archive store's rows from " + std::to_string(start) + " do not read as XML: " + error;
            return ArchiveQueryResult::kFailed;
        }
        // A page that starts elsewhere than asked, or holds nothing, ends the rows.
        if (page.start != start || page.rows.empty())
            break;
        // The newest total replaces the old one, so the loop follows a store whose number of
        // matches changes between pages.
        whole.total = page.total;
        std::move(page.rows.begin(), page.rows.end(), std::back_inserter(whole.rows));
    }
    // The pages are formatted anew as one answer, because their separate XML texts cannot simply
    // be joined.
    const std::string answer = FormatArchiveAnswer(whole);
    query.output.Append(static_cast<int32_t>(answer.size()), answer.data());
    return ArchiveQueryResult::kAnswered;
}

void CArchiveStoreAccess::Statistics(CStr& out) const
{
    // Asks the index port, where queries and fetches use the query port.
    Answer answer = Get(host, indexPort, "/?action=statisticsget", password.c_str(), kFetchSeconds, kFetchSeconds);
    // With any other status out stays as it was, and nothing is logged.
    if (answer.status == 200 && answer.body)
        out.MoveFrom(*answer.body);
}
