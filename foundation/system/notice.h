// Notices of the lower libraries for the application's log. The libraries
// below the log (this one) write through here; the application registers a
// sink that passes each notice on to its log.
#pragma once

// Levels of notices, as the log's levels (core/logs/log.h) name them.
enum NoticeLevel : int {
    kNoticeError = 2,  // a fault the administrator must mend (General)
    kNoticeDebug = 5,  // a detail for tracing (Debug)
};

class CNoticeSink {
public:
    virtual ~CNoticeSink() = default;
    virtual void WriteNotice(int level, const char* text) = 0;
};

// Registers sink (null: none) and returns the one registered before. Safe
// from any thread; the sink must outlive its registration.
CNoticeSink* SetNoticeSink(CNoticeSink* sink);
// Formats a notice (printf) and hands it to the registered sink; without one,
// an error notice goes to standard error and a debug notice nowhere.
void WriteNotice(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
