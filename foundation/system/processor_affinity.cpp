/*
 * Narrows the whole process to chosen processors and reports which ones it may use.
 * SetProcessorAffinity saves the calling thread's set once, builds a new one from it and applies
 * that thread by thread; GetStartingProcessors later hands back the saved set. The saved set is
 * shared by all threads and is touched only under its lock.
 */
#include "foundation/system/system_services.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <sched.h>
#include <thread>

namespace {

constexpr int kTestedBits = 16;  // bits from here on are taken without asking
constexpr int kMaxProcessorCount = 4;

// Applies the set to every thread of the process, as a process-wide mask
// would. False when a thread refused it.
bool ApplyToAllThreads(const cpu_set_t& chosen)
{
    DIR* tasks = opendir("/proc/self/task");
    // Without the thread list only the calling thread can be changed.
    if (!tasks)
        return sched_setaffinity(0, sizeof chosen, &chosen) == 0;
    bool accepted = true;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
        // ESRCH means the thread ended after it was listed, which is no refusal. After a real
        // refusal the loop goes on, so a false result can leave some threads changed.
        if (sched_setaffinity(thread, sizeof chosen, &chosen) != 0 && errno != ESRCH)
            accepted = false;
    }
    closedir(tasks);
    return accepted;
}

// The set before the first change; kept for the life of the process.
struct StartingProcessors {
    std::mutex lock;
    bool known = false;
    cpu_set_t set;
};

StartingProcessors& Starting()
{
    static StartingProcessors starting;
    return starting;
}

}  // namespace

int SetProcessorAffinity(int count, int first)
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    {
        StartingProcessors& starting = Starting();
        std::lock_guard<std::mutex> held(starting.lock);
        // Only the first call saves the set, since a later one would see a set that is already
        // narrowed.
        if (!starting.known) {
            starting.set = allowed;
            starting.known = true;
        }
    }
    if (count >= kMaxProcessorCount)
        count = kMaxProcessorCount;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    if (count == 1) {
        int bit = first < 0 ? 0 : first;
        // With first 2 and processors 0, 1 and 5 allowed, bits 2 to 4 are passed over and 5 is
        // taken. If none matches, the search stops at bit 16.
        while (bit < kTestedBits && !CPU_ISSET(bit, &allowed))
            bit++;
        if (bit >= CPU_SETSIZE)
            return 0;
        CPU_SET(bit, &chosen);
    } else {
        int taken = 0;
        for (int bit = 0; taken < count && bit < CPU_SETSIZE; bit++) {
            if (bit >= kTestedBits || CPU_ISSET(bit, &allowed)) {
                CPU_SET(bit, &chosen);
                taken++;
            }
        }
    }
    return ApplyToAllThreads(chosen) ? 1 : 0;
}

bool GetStartingProcessors(cpu_set_t* set)
{
    StartingProcessors& starting = Starting();
    std::lock_guard<std::mutex> held(starting.lock);
    if (starting.known) {
        *set = starting.set;
        return true;
    }
    return sched_getaffinity(0, sizeof *set, set) == 0;
}

int AllowedProcessorCount()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}
