// An HTTP answer that a worker thread completes: the handler hands the
// connection a CPendingAnswerSource and the worker the matching
// CPendingAnswer; the connection sends once the worker has called Complete.
// Either side may go first or alone.
#pragma once

#include "net/send_buffer.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class CPendingAnswerSource;

// The worker's end.
class CPendingAnswer {
public:
    // The whole response (status line, header and body); the first call counts.
    void Complete(std::string response);

private:
    friend class CPendingAnswerSource;
    std::mutex lock;
    bool done = false;                       // guarded by lock
    std::string response;                    // guarded by lock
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
std::string ArchiveHttpAnswer(int status, const std::string& body);
// The same with the body given in parts, joined as the answer is written:
// head, then bytes, then tail.
std::string ArchiveHttpAnswer(int status, std::string_view head, std::string_view bytes, std::string_view tail);
