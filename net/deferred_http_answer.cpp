/*
 * Produce runs the work on the worker thread, while Fill, on the serving thread, holds back until
 * IsReady and then appends the answer.
 */
#include "net/deferred_http_answer.h"

#include "net/http_response_header.h"

#include <utility>

CDeferredHTTPAnswer::CDeferredHTTPAnswer(const char* threadName, Work work, Answer answer)
    : CThreadDataSource(threadName), work_(std::move(work)), answer_(std::move(answer))
{
}

CDeferredHTTPAnswer::~CDeferredHTTPAnswer()
{
    // The worker runs work_: it ends before the member goes.
    Stop();
}

void CDeferredHTTPAnswer::Produce(CStr&)
{
    if (work_)
        work_();
}

int CDeferredHTTPAnswer::Fill(CStr& buffer)
{
    if (!IsReady())
        return 1;
    if (answered_)
        return 0;
    // Set before answer_ runs, so that no further Fill can write the answer again.
    answered_ = true;
    // buffer may already hold bytes; the header lines belong to the answer that begins here.
    const int32_t start = buffer.length;
    if (answer_)
        answer_(buffer);
    InsertHeaderLines(buffer, start, headerLines_);
    return 1;
}

void CDeferredHTTPAnswer::AddHeaderLines(std::string_view lines)
{
    headerLines_.append(lines);
}
