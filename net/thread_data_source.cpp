/*
 * Runs Produce once on a worker thread and, once done_ is set, lets Fill move the result out.
 */
#include "net/thread_data_source.h"

CThreadDataSource::CThreadDataSource(const char* threadName) : CThread(threadName)
{
    result_.Set(0, "");
}

CThreadDataSource::~CThreadDataSource()
{
    Stop();
}

int CThreadDataSource::Begin()
{
    if (started_)
        return 0;
    started_ = 1;
    return Start(nullptr, 0);
}

int CThreadDataSource::IsReady()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

int CThreadDataSource::Fill(CStr& buffer)
{
    if (!IsReady())
        return 1;
    return GetResult(buffer);
}

int CThreadDataSource::GetResult(CStr& buffer)
{
    if (result_.length == 0)
        return 0;
    buffer.Append(result_.length, result_.data);
    result_.Set(0, "");
    return 1;
}

int CThreadDataSource::Step()
{
    Produce(result_);
    {
        // Set only after Produce has returned, so whoever sees 1 through IsReady also sees the
        // finished result_.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = 1;
    }
    NotifyReady();
    return 0;
}
