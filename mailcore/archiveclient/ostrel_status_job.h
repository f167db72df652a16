// The archive store's status request (getstatistics on the index port): its
// answer updates the client's view of the store; a failure is only logged.
#pragma once

#include "net/http_job.h"

class COstrelClient;

class COstrelStatusJob : public CHTTPJob {
public:
    // A GET of the index port's getstatistics with kStatusRetries retries.
    explicit COstrelStatusJob(COstrelClient& client);

    void OnCompleted() override;
    void OnFailed(int flag, int code, const char* text) override;

private:
    COstrelClient& client;
};
