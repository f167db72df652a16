#include "platform/child_reaper.h"

#include "platform/thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr std::chrono::milliseconds kPollSlice{50};

class CChildReaper {
public:
    CChildReaper() = default;
    CChildReaper(const CChildReaper&) = delete;
    CChildReaper& operator=(const CChildReaper&) = delete;
    // At the end of the process: the children still running are left to
    // the system.
    ~CChildReaper()
    {
        std::unique_ptr<CThread> ending;
        {
            std::lock_guard<std::mutex> guard(lock);
            ending = std::move(thread);
        }
        if (ending)
            ending->Stop();
    }

    bool Add(pid_t child)
    {
        std::lock_guard<std::mutex> guard(lock);
        children.push_back(child);
        if (reaping)
            return true;
        // The thread before has left its loop and only ends.
        if (thread)
            thread->Stop();
        thread = std::make_unique<CThread>("ChildReaper");
        reaping = thread->StartBody([this](std::stop_token stop) { Reap(stop); }) == 1;
        if (!reaping)
            children.pop_back();
        return reaping;
    }

private:
    void Reap(std::stop_token stop)
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!stop.stop_requested()) {
            children.erase(std::remove_if(children.begin(), children.end(),
                                          [](pid_t child) {
                                              int status;
                                              pid_t got;
                                              do
                                                  got = waitpid(child, &status, WNOHANG);
                                              while (got < 0 && errno == EINTR);
                                              return got != 0;
                                          }),
                           children.end());
            if (children.empty())
                break;
            wake.wait_for(guard, stop, kPollSlice, [] { return false; });
        }
        reaping = false;
    }

    std::mutex lock;
    std::condition_variable_any wake;  // only a stop wakes it
    std::vector<pid_t> children;       // guarded by lock
    bool reaping = false;              // guarded by lock: the thread is in its loop
    std::unique_ptr<CThread> thread;   // guarded by lock
};

}  // namespace

bool ReapInBackground(pid_t child)
{
    // One per process: the children belong to the process, not to a caller.
    static CChildReaper reaper;
    return reaper.Add(child);
}
