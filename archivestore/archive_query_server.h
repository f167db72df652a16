// The query port: "status" answers the client's connection test; every
// other action is refused with 400 until the index answers queries.
#pragma once

#include "net/http_server.h"

class CArchiveStore;

class CArchiveQueryServer : public CHTTPServer {
public:
    // store is not owned and outlives the server.
    explicit CArchiveQueryServer(CArchiveStore& store);

    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth) override;

private:
    CArchiveStore& store;
};
