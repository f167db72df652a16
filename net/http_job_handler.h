// The receiver of an HTTP job's events: the job client calls it after the
// job's own hook.
#pragma once

class CHTTPJob;

// Events of an HTTP job.
enum HTTPJobEvent : int {
    kHTTPJobData = 2,       // response data arrived
    kHTTPJobCompleted = 4,  // the response is complete (any HTTP status)
    kHTTPJobFailed = 8,     // the job failed: its error code and text say why
};

class CHTTPJobHandler {
public:
    virtual ~CHTTPJobHandler() = default;
    virtual void OnEvent(int event, CHTTPJob* job) = 0;
};
