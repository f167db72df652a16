/*
 * Checks the thread and lock classes against each other. A worker sets a value to 99 and back to 0
 * under a shared lock, while the test takes the same lock and looks at the value. Seeing anything
 * but 0 there means the lock failed to keep the two apart.
 */
#include "foundation/system/thread_self_test.h"

#include "platform/thread.h"
#include "platform/critical_section.h"
#include "platform/single_lock.h"
#include "platform/sleep_ms.h"
#include "foundation/foundation_result.h"

#include <memory>

namespace {

constexpr const char* kThreadName = "CTestThread";
constexpr int kBusyValue = 99;

// Holds the shared lock while the guarded value is briefly non-zero.
class CTestThread : public CThread {
public:
    CTestThread(CCriticalSection* shared) : CThread(kThreadName), sharedLock(shared) {}
    // Stops the thread while this class's Step and members still exist; the base destructor runs
    // too late for that.
    ~CTestThread() override { Stop(); }

    int Step() override
    {
        CSingleLock lock(sharedLock, 1);
        SetValue(kBusyValue);
        SleepMs(1);
        SetValue(0);
        return 1;
    }

    void SetValue(int newValue)
    {
        // Guards the single access only; keeping 99 out of sight is the shared lock's task.
        CSingleLock lock(dataLock.get(), 1);
        value = newValue;
    }

    int GetValue()
    {
        CSingleLock lock(dataLock.get(), 1);
        return value;
    }

private:
    CCriticalSection* sharedLock;
    int value = 0;
};

bool TestReentrance()
{
    CCriticalSection section;
    CSingleLock first(&section, 1);
    if (!first.Lock())
        return false;
    CSingleLock second(&section, 0);
    return second.Lock(0) == 1;
}

}  // namespace

int TestThreadClass(int rounds)
{
    if (!TestReentrance())
        return kFoundationFailed;
    delete new CThread(kThreadName);

    CCriticalSection shared;
    // Declared after shared, so the worker is destroyed before the lock it uses on every return.
    auto worker = std::make_unique<CTestThread>(&shared);
    if (!worker->Start(nullptr, 0))
        return kFoundationFailed;
    bool sawBusy = false;
    for (int round = 0; round < rounds; ++round) {
        {
            CSingleLock lock(&shared, 1);
            sawBusy = sawBusy || worker->GetValue() != 0;
            worker->SetValue(0);
        }
        // Sleeps with the lock released, so the worker gets its turn.
        SleepMs(25);
    }
    worker.reset();
    return sawBusy ? kFoundationFailed : kFoundationOk;
}
