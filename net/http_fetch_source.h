// A response body that another HTTP server supplies: Fetch starts a worker
// thread ("HTTPProxy") that GETs the URL once; the response polls IsReady
// and takes the body of a 200 answer through Fill in one block. Any other
// outcome gives an empty body. Deleting the source waits for the worker.
#pragma once

#include "foundation/text/binstr.h"
#include "platform/thread.h"
#include "net/send_buffer.h"

#include <mutex>

class CHTTPProxyDataSource : public CSendSource, public CThread {
public:
    CHTTPProxyDataSource();
    ~CHTTPProxyDataSource() override;

    // Stores url (null: empty) and starts the fetch; 1 when the thread
    // started, 0 when it had been started before or could not be made.
    int Fetch(const char* url);

    // 1 once the fetch has ended, successful or not.
    int IsReady() override;
    // Before the fetch ends: 1 and buffer untouched. Afterwards as GetResult,
    // appending the body to buffer.
    int Fill(CStr& buffer) override;
    // 1 when a body was waiting and buffer took it over; else 0.
    int GetResult(CStr& buffer);

    // The fetch; always 0, so it runs once.
    int Step() override;

private:
    CStr url_;
    CStr result_;     // the body of a 200 answer until handed over
    int done_ = 0;    // guarded by mutex_
    int fetchCalled_ = 0;
    std::mutex mutex_;
};
