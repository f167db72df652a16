#include "platform/com_scope.h"

#include <atomic>

namespace {

// Process-wide: the first scope chooses the mode for the whole process; atomic.
std::atomic<int> processMode{kComModeNone};
// Per thread: the depth of the calling thread's scopes.
thread_local int threadDepth = 0;

}  // namespace

CComScope::CComScope(int oleFlag)
{
    int wanted = oleFlag ? kComModeOle : kComModeMultithreaded;
    int chosen = kComModeNone;
    if (processMode.compare_exchange_strong(chosen, wanted))
        chosen = wanted;
    mode = static_cast<ComMode>(chosen);
    ++threadDepth;
}

CComScope::~CComScope()
{
    --threadDepth;
}

ComMode CComScope::ProcessMode()
{
    return static_cast<ComMode>(processMode.load());
}

int CComScope::ThreadDepth()
{
    return threadDepth;
}
