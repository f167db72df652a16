// The folder watch over inotify.
#include "mailcore/pipeline/folder_watch.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Turns the kernel's events on one folder into a queue of names of arrived files, and tells when
// those names cannot stand for the folder's contents. Drain reads the events and passes names to
// Arrived; TakeArrival hands them out, oldest first. A new watch, a lost one or an overflow goes
// through Untrusted, which drops the queued names and makes a listing due. ListingDue reports that
// and clears it, and also retries a watch that is not in place.
constexpr uint32_t kArrivals = IN_CLOSE_WRITE | IN_MOVED_TO;
constexpr uint32_t kGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// The kernel's default bound on an instance's queue of events.
constexpr size_t kKernelQueueDefault = 16384;

// The kernel's bound on the events an inotify instance queues.
size_t KernelQueueLimit()
{
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    long long limit = 0;
    if (in >> limit && limit > 0)
        return static_cast<size_t>(limit);
    return kKernelQueueDefault;
}

}  // namespace

CFolderWatch::CFolderWatch(ClockSource source) : clock(source), arrivalLimit(KernelQueueLimit()) {}

CFolderWatch::~CFolderWatch()
{
    if (handle >= 0)
        close(handle);
}

void CFolderWatch::Unwatch()
{
    if (descriptor >= 0)
        inotify_rm_watch(handle, descriptor);
    descriptor = -1;
}

bool CFolderWatch::Watch(const std::string& path)
{
    Unwatch();
    folder = path;
    // Files may have come before the watch was set, so a listing is due whether or not the steps
    // below succeed.
    Untrusted();
    lastAttempt = clock();
    if (handle < 0)
        handle = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (handle < 0) {
        failure = std::string("no inotify instance: ") + strerror(errno);
        return false;
    }
    // IN_EXCL_UNLINK: a file removed while still open (a message moved on
    // while its reader holds it) raises nothing more.
    descriptor = inotify_add_watch(handle, folder.c_str(),
                                   kArrivals | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK);
    if (descriptor < 0) {
        failure = strerror(errno);
        return false;
    }
    failure.clear();
    return true;
}

void CFolderWatch::Lost(const char* why)
{
    // A folder moved away would go on being watched under its new name.
    Unwatch();
    failure = why;
    Untrusted();
}

void CFolderWatch::Untrusted()
{
    ForgetArrivals();
    due = true;
}

void CFolderWatch::ForgetArrivals()
{
    arrivals.clear();
    waiting.clear();
}

void CFolderWatch::Arrived(std::string_view name)
{
    if (due)
        return;  // the listing due shows the file
    if (arrivals.size() >= arrivalLimit) {
        Untrusted();
        return;
    }
    // A name still waiting is not queued again: a file written twice before it is taken keeps its
    // first place.
    auto [at, added] = waiting.emplace(name);
    if (added)
        arrivals.push_back(*at);
}

bool CFolderWatch::TakeArrival(std::string& name)
{
    if (arrivals.empty())
        return false;
    name = std::move(arrivals.front());
    arrivals.pop_front();
    // Once taken, the name can be queued again by a later event.
    waiting.erase(name);
    return true;
}

bool CFolderWatch::Drain()
{
    if (handle < 0)
        return false;
    bool told = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        // The handle does not block, so an emptied queue makes read fail and ends the loop.
        const ssize_t got = read(handle, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Advanced before the checks, so that each continue below moves on to the next event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Tested before the descriptor, because an overflow event carries -1 instead of a
            // watch's descriptor.
            if (event->mask & IN_Q_OVERFLOW) {
                Untrusted();
                told = true;
                continue;
            }
            // Events of a watch replaced since are stale.
            if (descriptor < 0 || event->wd != descriptor)
                continue;
            if (event->mask & kGone) {
                Lost("the folder was removed or moved");
                told = true;
                continue;
            }
            if ((event->mask & kArrivals) && !(event->mask & IN_ISDIR) && event->len > 0 && event->name[0] &&
                event->name[0] != '.') {
                Arrived(event->name);
                told = true;
            }
        }
    }
    return told;
}

bool CFolderWatch::ListingDue()
{
    if (!servedByLoop)
        Drain();
    const time_t now = clock();
    // An attempt makes a listing due even if it fails, through Untrusted.
    if (!Watching() && !folder.empty() && (now - lastAttempt >= kRescanSeconds || now < lastAttempt))
        Watch(folder);
    const int32_t period = Watching() ? kRescanSeconds : kFallbackSeconds;
    // A clock set back also brings a listing: last listed at 1000, now 990, is due at once.
    if (!due && now - lastListing < period && now >= lastListing)
        return false;
    // Cleared before the caller lists, so that Arrived queues names told during the listing.
    due = false;
    lastListing = now;
    return true;
}
