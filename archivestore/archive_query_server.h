// The query port: "status" answers the client's connection test, "emlget"
// fetches a message by its reference: one CDATA section holding the raw
// bytes, whose count the attribute "bytes" gives, so that a message
// holding "]]>" is still cut right; "query" lists messages by date, size,
// subject, sender, recipient and the addresses a user may see. Every other
// action is refused with 400.
#pragma once

#include "net/http_server.h"

class CArchiveStore;

class CArchiveQueryServer : public CHTTPServer {
public:
    // store is not owned and outlives the server.
    explicit CArchiveQueryServer(CArchiveStore& store);

    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth) override;

private:
    // The answer to emlget: 400 for a reference that is not 1-19 digits,
    // 404 for an unknown one.
    int Fetch(const char* ref, CSendBuffer* out);
    // The answer to query: the criteria of archive_query.h; full text is
    // refused with 400 until the index has it.
    int Search(CHTTPRequest* request, CSendBuffer* out);

    CArchiveStore& store;
};
