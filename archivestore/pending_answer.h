// An HTTP answer that a worker thread completes: the handler hands the
// connection a CPendingAnswerSource and the worker the matching
// CPendingAnswer; the connection sends once the worker has called Complete.
// Either side may go first or alone.
#pragma once

#include "net/send_buffer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class CPendingAnswerSource;

// The worker's end.
class CPendingAnswer {
public:
    // The whole response (status line, header and body), whose buffer the
    // connection sends from as it is; the first call counts.
    void Complete(CStr response);

private:
    friend class CPendingAnswerSource;
    std::mutex lock;
    bool done = false;                       // guarded by lock
    CStr response;                           // guarded by lock
    CPendingAnswerSource* source = nullptr;  // guarded by lock; not owned
};

// The connection's end.
class CPendingAnswerSource : public CSendSource {
public:
    explicit CPendingAnswerSource(std::shared_ptr<CPendingAnswer> answer);
    ~CPendingAnswerSource() override;
    int Fill(CStr& buffer) override;
    int IsReady() override;
    // Wakes the loop; called by the answer under its lock.
    void Wake() { NotifyReady(); }

private:
    std::shared_ptr<CPendingAnswer> answer;
    bool sent = false;
};

// "HTTP/1.1 <status> ..." with a Content-Length, the type text/xml and the
// body.
CStr ArchiveHttpAnswer(int status, std::string_view body);
// The same with the body head, then room for bytes bytes, then tail; where
// the room starts, for the caller to fill, or null when the answer cannot be
// that large (out is left empty then).
char* ArchiveHttpAnswerWithRoom(CStr& out, int status, std::string_view head, uint64_t bytes, std::string_view tail);
