#include "platform/shared_mutex.h"

#include "platform/sleep_ms.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kDefaultFolder = "data";
constexpr int32_t kRetryMs = 5;  // pause between tries of a timed file lock

bool IsSafeName(const char* name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

// Takes the file lock; with timeoutMs >= 0 gives up at the deadline.
bool TakeFileLock(int fd, int32_t timeoutMs, Clock::time_point deadline)
{
    if (timeoutMs < 0) {
        while (flock(fd, LOCK_EX) != 0)
            if (errno != EINTR)
                return false;
        return true;
    }
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        SleepMs(std::min<int32_t>(kRetryMs, static_cast<int32_t>(left.count())));
    }
}

}  // namespace

// One per lock file and process: the threads of the process take turns on
// the in-process part, and the owning thread holds the file lock.
struct SharedLockFile {
    int fd = -1;
    std::pair<dev_t, ino_t> file;
    int references = 0;
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;  // set while the owner takes the file lock too
    int count = 0;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, SharedLockFile*> byFile;
};

// Never freed, so a lock held by a static object outlives it at exit.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

CSharedMutex::CSharedMutex(int initiallyOwned, const char* name, const char* folder)
{
    if (!IsSafeName(name))
        return;
    std::string path = folder && *folder ? folder : kDefaultFolder;
    mkdir(path.c_str(), 0755);
    if (path.back() != '/')
        path += '/';
    path += name;
    path += ".lock";
    // Read-only is enough for flock and lets an account that does not own
    // the file share it; O_NOFOLLOW keeps a planted link from redirecting it.
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return;
    }
    Registry& registry = TheRegistry();
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        std::pair<dev_t, ino_t> file{info.st_dev, info.st_ino};
        SharedLockFile*& entry = registry.byFile[file];
        if (entry) {
            close(fd);
        } else {
            entry = new SharedLockFile;
            entry->fd = fd;
            entry->file = file;
        }
        ++entry->references;
        shared = entry;
    }
    if (initiallyOwned)
        Lock(0);
}

CSharedMutex::~CSharedMutex()
{
    if (!shared)
        return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    if (--shared->references > 0)
        return;
    registry.byFile.erase(shared->file);
    close(shared->fd);
    delete shared;
}

int CSharedMutex::Lock(int32_t timeoutMs)
{
    if (!shared)
        return 0;
    const auto me = std::this_thread::get_id();
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<int32_t>(timeoutMs, 0));
    std::unique_lock<std::mutex> guard(shared->mutex);
    if (shared->owner == me) {
        ++shared->count;
        return 1;
    }
    auto isFree = [this] { return shared->owner == std::thread::id(); };
    if (timeoutMs < 0)
        shared->released.wait(guard, isFree);
    else if (!shared->released.wait_until(guard, deadline, isFree))
        return 0;
    shared->owner = me;
    guard.unlock();
    bool taken = TakeFileLock(shared->fd, timeoutMs, deadline);
    guard.lock();
    if (!taken) {
        shared->owner = std::thread::id();
        shared->released.notify_one();
        return 0;
    }
    shared->count = 1;
    return 1;
}

int CSharedMutex::Unlock()
{
    if (!shared)
        return 0;
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (shared->owner != std::this_thread::get_id() || shared->count == 0)
        return 0;
    if (--shared->count == 0) {
        flock(shared->fd, LOCK_UN);
        shared->owner = std::thread::id();
        shared->released.notify_one();
    }
    return 1;
}
