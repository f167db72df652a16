// The index port: local adds (POST "/?action=add<index>&delete=true" with
// a list of paths), uploads (POST "/?action=add<index>" in the old framing
// or as multipart), "status", "getstatistics" and "statisticsget". Adds are
// answered once the intake has made them durable.
#pragma once

#include "archivestore/archive_data_server.h"

class CArchiveStore;

class CArchiveIndexServer : public CArchiveDataServer {
public:
    // store is not owned and outlives the server.
    explicit CArchiveIndexServer(CArchiveStore& store);

    // An upload without a length or type is read in the old framing.
    int ImpliedMultipartBoundary(CHTTPRequest* request, CStr& boundary) override;

protected:
    int HandleDataRequest(CHTTPRequest* request, CSendBuffer* out) override;
    // A local add's body is a path list of at most 1 MiB; an upload's is
    // spooled under the store's upload folder, up to its file limit.
    int AdmitRequestBody(CHTTPRequest* request, CSendBuffer* out) override;

private:
    // The store's status; its statistics as XML.
    int AnswerStatus(CHTTPRequest* request, CSendBuffer* out);
    int AnswerStatistics(CHTTPRequest* request, CSendBuffer* out);
    // A POST of "add<index>": a local add or an upload; 400 for any other
    // method or index.
    int Add(CHTTPRequest* request, CSendBuffer* out);

    CArchiveStore& store;
};

// Writes a complete answer of status and body to out; status.
int WriteArchiveAnswer(CSendBuffer* out, int status, const std::string& body);
// 1 when the request is a POST whose action adds with delete=true.
int IsArchiveLocalAdd(CHTTPRequest* request);
