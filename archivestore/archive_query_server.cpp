// The query port's requests.
#include "archivestore/archive_query_server.h"

#include "archivestore/archive_index.h"
#include "archivestore/archive_index_reader.h"
#include "archivestore/archive_index_server.h"
#include "archivestore/archive_query.h"
#include "archivestore/archive_store.h"
#include "archivestore/attachment_query.h"
#include "archivestore/pack_reader.h"
#include "archivestore/pending_answer.h"
#include "archivestore/query_workers.h"
#include "net/archiveproto/archive_fetch.h"
#include "net/archiveproto/archive_proto.h"
#include "net/http_request.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

namespace {

// Serves as the body of every fetch that yields no message, so only the HTTP status (400, 404, 500
// or 503) tells a client which case it met.
constexpr const char kFetchFailed[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<response/>";

// The start tag is left open on purpose: the error text goes in as one more attribute, and only
// then does the return close the element.
std::string QueryError(const std::string& text)
{
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<results total=\"0\"";
    AppendXmlAttribute(body, "error", text);
    return body + "/>";
}

// The answer of a search that did not give rows.
CStr FailedSearch(int rc)
{
    // Both cases answer 503, and only the text tells them apart. A worker without a reader reports
    // kStoreIOError and so ends in the second.
    return rc == kStoreTimedOut ? ArchiveHttpAnswer(503, QueryError("the query ran past its time limit"))
                                : ArchiveHttpAnswer(503, QueryError("the query did not complete"));
}

// The whole HTTP answer of a fetch, the raw bytes decompressed straight
// into it; a 500 when the record cannot be read.
CStr FetchAnswer(int packsFd, int64_t ref, const FetchedMessage& message)
{
    // The head takes its reference from the request and the rest from the index's record; the raw
    // bytes come from the pack alone.
    ArchiveFetchHead head;
    head.ref = ref;
    head.from = message.from;
    for (const std::string& recipient : message.recipients) {
        if (!head.recipients.empty())
            head.recipients += ", ";
        head.recipients += recipient;
    }
    head.date = message.sent;
    head.size = message.size;
    CStr answer;
    PackRecordInfo info;
    // The head states the message's length, which is known only once the pack record has been
    // opened. The callback therefore builds the answer at that moment, with room for exactly
    // length bytes between head and tail, and the reader fills that room without a second buffer.
    int rc = ReadPackRecordInto(packsFd, message.pack, message.offset, info, [&](uint64_t length) {
        return ArchiveHttpAnswerWithRoom(answer, 200, FormatArchiveFetchHead(head, length), length, kArchiveFetchTail);
    });
    // The callback may already have built an answer when the read fails, so rc decides and a
    // partly filled one is dropped. The explicit move matters: in a conditional expression the
    // named answer would otherwise be copied, message and all.
    return rc == kStoreOk ? std::move(answer) : ArchiveHttpAnswer(500, kFetchFailed);
}

// The attributes of a row vary, so their names come from the data and are checked before they are
// written. The number of rows is that of this page, while total is what the reader counted.
std::string AttachmentResults(const AttachmentPage& page, int64_t total, const std::vector<AttachmentRow>& rows)
{
    std::string out = BeginArchiveResults(total, rows.size(), page.start, page.sort);
    for (const AttachmentRow& row : rows) {
        out += "<file";
        AppendXmlAttribute(out, "ref", std::to_string(row.ref));
        // A stored "ref" is skipped because the row's own was just written and XML forbids the
        // same attribute twice. A name that is empty or holds anything but letters, digits, "_"
        // and "-" loses only its own attribute: "file name" is left out, "file_name" stays. The
        // cast is needed because isalnum is undefined for negative char values.
        for (const auto& [name, value] : row.attributes)
            if (name != "ref" && !name.empty() &&
                std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }))
                AppendXmlAttribute(out, name.c_str(), value);
        out += "/>";
    }
    out += "</results>";
    return out;
}

// A missing parameter reads as an empty one. Callers that must tell the two apart, as the checks
// of "index" do, call GetParam themselves.
std::string QueryParamText(CHTTPRequest* request, const char* name)
{
    const char* value = request->GetParam(static_cast<int>(strlen(name)), name, 1);
    return value ? value : "";
}

}  // namespace

CArchiveQueryServer::CArchiveQueryServer(CArchiveStore& owner)
    : CArchiveDataServer("QueryServer", 64, kArchiveQueryPort), store(owner)
{
    maxBodyBytes = 65536;
}

// Defined here, where CQueryWorkers is a complete type: the header only declares it, and its
// unique_ptr could not be destroyed there.
CArchiveQueryServer::~CArchiveQueryServer() = default;

// The pool is made by the first request that needs it, with the settings of that moment. There is
// no lock around the check and the creation, so all calls must come from the one thread that
// handles requests.
CQueryWorkers* CArchiveQueryServer::Workers()
{
    if (!store.ready || store.Index().Path().empty())
        return nullptr;
    if (!workers) {
        const int32_t limit = store.Settings().queryTimeout;
        workers = std::make_unique<CQueryWorkers>();
        workers->Start(store.Index().Path(), store.Settings().queryThreads, std::chrono::seconds(limit));
        // The connection's wait for an answer runs from the request, as the
        // query's limit does: it must not end first.
        if (timeout < limit + kAnswerSeconds) {
            // With the default limit of 10 seconds this gives 20. The wait is only ever raised, so
            // a longer one already in force stays.
            timeout = limit + kAnswerSeconds;
            // Changing the member alone would leave out the connections that are already open, so
            // each of them is given the new wait too.
            for (int32_t i = 0; i < connections.count; ++i)
                connections.GetAt(i)->SetTimeouts(timeout);
        }
    }
    return workers.get();
}

// Returns before the job has run. The connection gets a source that waits on a shared pending
// answer, and the worker completes that answer with the whole response, status line included.
int CArchiveQueryServer::RunOnWorkers(CSendBuffer* out, const std::string& initializing, WorkerJob job)
{
    CQueryWorkers* pool = Workers();
    if (!pool)
        return WriteArchiveAnswer(out, 503, initializing);
    auto answer = std::make_shared<CPendingAnswer>();
    out->SetSource(new CPendingAnswerSource(answer));
    // The job holds its own share of the answer, so the object lives until the job is done even if
    // the connection goes first.
    pool->Submit([job = std::move(job), answer, pool](CArchiveIndexReader* reader) {
        // Stays zero unless the job sets it, which only a fetch of an unknown reference does.
        std::chrono::milliseconds delay{0};
        CStr response = job(reader, *pool, delay);
        pool->CompleteLater(answer, std::move(response), delay);
    });
    return 200;
}

int CArchiveQueryServer::Fetch(const char* refText, const std::string& peer, CSendBuffer* out)
{
    int64_t ref = 0;
    // A missing "ref" is read as empty text and refused here, before any worker is involved.
    if (!ParseArchiveRef(refText ? refText : "", ref))
        return WriteArchiveAnswer(out, 400, kFetchFailed);
    int packsFd = store.PacksFd();
    // The job runs after this call has returned, so it carries copies: peer refers to a string
    // that FetchRequested made for the call only.
    return RunOnWorkers(out, kFetchFailed, [ref, peer, packsFd](CArchiveIndexReader* reader, CQueryWorkers& pool,
                                                                 std::chrono::milliseconds& delay) {
        FetchedMessage message;
        int rc = reader ? reader->Find(ref, message) : kStoreIOError;
        // Only a reference that is truly absent counts as a miss of this peer. Failed reads answer
        // 500 without delay and leave the count alone.
        if (rc == kStoreNotFound) {
            delay = pool.CountMiss(peer);
            return ArchiveHttpAnswer(404, kFetchFailed);
        }
        return rc == kStoreOk ? FetchAnswer(packsFd, ref, message) : ArchiveHttpAnswer(500, kFetchFailed);
    });
}

// All parameters are checked before anything is queued, so a bad request gets its 400 at once and
// takes no worker's time.
int CArchiveQueryServer::Search(CHTTPRequest* request, CSendBuffer* out)
{
    ArchiveQuery query;
    std::string error;
    if (!ReadArchiveQuery(request, store.Settings().maxBatch, query, error))
        return WriteArchiveAnswer(out, 400, QueryError("bad " + error));
    // "index" may be left out here, but when given it must be exactly "eml". SearchAttachments, in
    // contrast, insists on it.
    const char* index = request->GetParam(5, "index", 1);
    if (index && strcmp(index, "eml") != 0)
        return WriteArchiveAnswer(out, 400, QueryError("unknown index"));
    // Taken when the request arrives, so time spent waiting for a worker does not shift it.
    int64_t now = time(nullptr);
    return RunOnWorkers(out, QueryError("the index is initializing"),
                        [query = std::move(query), now](CArchiveIndexReader* reader, CQueryWorkers&,
                                                        std::chrono::milliseconds&) {
                            int64_t total = 0;
                            std::vector<ArchiveQueryRow> rows;
                            // The same query object that selects the rows also formats the answer,
                            // so the start and sort reported are those used.
                            int rc = reader ? reader->Query(query, now, total, rows) : kStoreIOError;
                            return rc == kStoreOk ? ArchiveHttpAnswer(200, FormatArchiveResults(query, total, rows))
                                                  : FailedSearch(rc);
                        });
}

int CArchiveQueryServer::SearchAttachments(CHTTPRequest* request, CSendBuffer* out)
{
    const char* index = request->GetParam(5, "index", 1);
    // A request without "index" is refused as well, since nothing would say which records it
    // means.
    if (!index || strcmp(index, "xml") != 0)
        return WriteArchiveAnswer(out, 400, QueryError("unknown index"));
    AttachmentQuery query;
    std::string error;
    if (!ReadAttachmentQuery(QueryParamText(request, "path"), query, error))
        return WriteArchiveAnswer(out, 400, QueryError("bad " + error));
    // Keeps its default sort when the request names none; only a key that is given but unknown is
    // replaced.
    AttachmentPage page;
    // No key ranks by weight; an unknown one sorts newest first.
    std::string sort = QueryParamText(request, "sort");
    if (!sort.empty())
        page.sort = IsAttachmentSort(sort) ? sort : "-date";
    if (!ReadArchiveBatch(request, store.Settings().maxBatch, page.start, page.length, error))
        return WriteArchiveAnswer(out, 400, QueryError("bad " + error));
    return RunOnWorkers(out, QueryError("the index is initializing"),
                        [query = std::move(query), page](CArchiveIndexReader* reader, CQueryWorkers&,
                                                         std::chrono::milliseconds&) {
                            int64_t total = 0;
                            std::vector<AttachmentRow> rows;
                            int rc = reader ? reader->QueryAttachments(query, page, total, rows) : kStoreIOError;
                            return rc == kStoreOk ? ArchiveHttpAnswer(200, AttachmentResults(page, total, rows))
                                                  : FailedSearch(rc);
                        });
}

// To add an action, add a row to the table: the handlers share one signature, and the first lookup
// decides. Names must match whole and in case, so "Query" is refused with 400.
int CArchiveQueryServer::HandleDataRequest(CHTTPRequest* request, CSendBuffer* out)
{
    constexpr VerbMatch kExact = VerbMatch::WholeWithCase;
    static const Action<CArchiveQueryServer> kActions[] = {
        {"status", kExact, &CArchiveQueryServer::AnswerStatus},
        {"emlget", kExact, &CArchiveQueryServer::FetchRequested},
        {"query", kExact, &CArchiveQueryServer::Search},
        {"xpath", kExact, &CArchiveQueryServer::SearchAttachments},
    };
    if (const Action<CArchiveQueryServer>* action = FindVerb(kActions, ActionOf(request)))
        return (this->*action->run)(request, out);
    return WriteArchiveAnswer(out, 400, QueryError("unknown action"));
}

// Answered directly, without the workers, so it also works while the store is still initializing
// and the other actions give 503.
int CArchiveQueryServer::AnswerStatus(CHTTPRequest*, CSendBuffer* out)
{
    return WriteArchiveAnswer(out, 200, FormatArchiveStoreStatus(store.Status()));
}

// A connection without a known address passes an empty peer, so the misses of all such connections
// count together.
int CArchiveQueryServer::FetchRequested(CHTTPRequest* request, CSendBuffer* out)
{
    return Fetch(request->GetParam(3, "ref", 1), request->clientAddress.data ? request->clientAddress.data : "", out);
}
