// A response body that another HTTP server supplies: Fetch starts a worker
// thread ("HTTPProxy") that GETs the URL once; the response polls IsReady
// and takes the body of a 200 answer through Fill in one block. Any other
// outcome gives an empty body. Deleting the source waits for the worker.
#pragma once

#include "foundation/text/binstr.h"
#include "net/thread_data_source.h"

class CHTTPProxyDataSource : public CThreadDataSource {
public:
    CHTTPProxyDataSource();
    ~CHTTPProxyDataSource() override;

    // Stores url (null: empty) and starts the fetch; 1 when the thread
    // started, 0 when it had been started before or could not be made.
    int Fetch(const char* url);

protected:
    // The GET; the body of a 200 answer.
    void Produce(CStr& result) override;

private:
    CStr url_;
    int fetchCalled_ = 0;
};
