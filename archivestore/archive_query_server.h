// The query port: "status" answers the client's connection test, "emlget"
// fetches a message by its reference: one CDATA section holding the raw
// bytes, whose count the attribute "bytes" gives, so that a message
// holding "]]>" is still cut right; "query" searches messages by words,
// date, size, sender, recipient and the addresses a user may see; "xpath"
// searches the attachment records. Requests are read on the main loop and
// run on the query workers; a query past its time limit answers 503.
// Every other action is refused with 400.
#pragma once

#include "archivestore/archive_data_server.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class CArchiveIndexReader;
class CArchiveStore;
class CQueryWorkers;

class CArchiveQueryServer : public CArchiveDataServer {
public:
    // store is not owned and outlives the server.
    explicit CArchiveQueryServer(CArchiveStore& store);
    ~CArchiveQueryServer() override;

    // Seconds a connection allows for its answer past the query's time
    // limit (the last rows, the answer's writing, a slowed fetch): once the
    // workers start, the port's connections wait at least the limit and
    // this for an answer, so that a query at its full limit still has its
    // 503 written before its connection times out.
    static constexpr int32_t kAnswerSeconds = 10;

protected:
    int HandleDataRequest(CHTTPRequest* request, CSendBuffer* out) override;

private:
    // The answer to status: the store's state.
    int AnswerStatus(CHTTPRequest* request, CSendBuffer* out);
    // emlget with its request: Fetch of "ref" for the client's address.
    int FetchRequested(CHTTPRequest* request, CSendBuffer* out);
    // The answer to emlget: 400 for a reference that is not 1-19 digits,
    // 404 for an unknown one (slowed once a peer has asked for too many).
    int Fetch(const char* ref, const std::string& peer, CSendBuffer* out);
    // The answer to query: the criteria of archive_query.h.
    int Search(CHTTPRequest* request, CSendBuffer* out);
    // The answer to xpath: the conditions of attachment_query.h.
    int SearchAttachments(CHTTPRequest* request, CSendBuffer* out);
    // The workers, started at the first request once the store is ready;
    // null before.
    CQueryWorkers* Workers();
    // A job of the workers: the whole response, and how long to hold it back.
    using WorkerJob = std::function<CStr(CArchiveIndexReader* reader, CQueryWorkers& pool,
                                         std::chrono::milliseconds& delay)>;
    // Hands job to the workers and the connection an answer the job
    // completes: 200 (its status comes later), or 503 with the body
    // initializing while the store is not ready.
    int RunOnWorkers(CSendBuffer* out, const std::string& initializing, WorkerJob job);

    CArchiveStore& store;
    std::unique_ptr<CQueryWorkers> workers;
};
