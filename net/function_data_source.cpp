#include "net/function_data_source.h"

#include <utility>

CFunctionDataSource::CFunctionDataSource(const char* threadName, Work work)
    : CThreadDataSource(threadName), work_(std::move(work))
{
}

CFunctionDataSource::~CFunctionDataSource()
{
    // The worker runs work_: it ends before the member goes.
    Stop();
}

void CFunctionDataSource::Produce(CStr& result)
{
    if (work_)
        work_(result);
}
