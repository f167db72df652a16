// A reply body that a function produces on a named worker thread: the
// thread data source for work that needs no class of its own. The function
// holds copies of what it reads, never state the main loop changes.
#pragma once

#include "net/thread_data_source.h"

#include <functional>

class CFunctionDataSource : public CThreadDataSource {
public:
    using Work = std::function<void(CStr& result)>;

    // Begin starts threadName running work once.
    CFunctionDataSource(const char* threadName, Work work);
    // Stops the worker and waits for it.
    ~CFunctionDataSource() override;

protected:
    void Produce(CStr& result) override;

private:
    Work work_;
};
