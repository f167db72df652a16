#include "net/deferred_http_answer.h"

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
    answered_ = true;
    if (answer_)
        answer_(buffer);
    return 1;
}
