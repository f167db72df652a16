// Tells the reader of a folder which files arrived in it, so that the reader
// takes those files by name instead of listing the folder: an inotify watch
// for files closed after writing or moved in (dot files, the stores'
// temporaries, are passed over). The folder is listed only when the events
// cannot be trusted to name every arrival: when the watch is set (the files
// already there), when the kernel's event queue overflowed, when the watch
// was lost, and on a slow period as a safety net (a writer on another host
// of a shared folder raises no event). When no watch can be set (the folder
// is missing, the inotify limits are reached) or the watch is lost (the
// folder was removed or moved), the folder is listed on a short period
// instead, and the watch is tried again on the slow one.
//
// Used by one thread. Its handle may be waited on for reading (poll, epoll)
// beside other handles, the main loop's among them; Drain then takes what
// is queued.
#pragma once

#include "foundation/time/clock_source.h"
#include "host/loop_waiter.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

class CFolderWatch : public CLoopWaiter {
public:
    // The safety-net rescan while watching, and the listing period without a watch.
    static constexpr int32_t kRescanSeconds = 30;
    static constexpr int32_t kFallbackSeconds = 1;

    explicit CFolderWatch(ClockSource clock = SystemSeconds);
    ~CFolderWatch() override;
    CFolderWatch(const CFolderWatch&) = delete;
    CFolderWatch& operator=(const CFolderWatch&) = delete;

    // Watches folder in place of the folder watched before. True when the
    // kernel watches it; false when it cannot (Failure says why), and the
    // folder is then listed every kFallbackSeconds. A listing is due after
    // either, for the files that were there before; the names told of the
    // folder watched before are dropped.
    bool Watch(const std::string& folder);
    const std::string& Folder() const { return folder; }
    // Whether the kernel watches the folder now.
    bool Watching() const { return descriptor >= 0; }
    // Why the last watch could not be set or was lost; empty while watching.
    const std::string& Failure() const { return failure; }
    // The handle to wait on for reading; -1 when there is none.
    int Handle() const { return handle; }

    // Takes the queued events without waiting: true when they told of an
    // arrival or made a listing due (a lost watch, an overflowed queue).
    bool Drain();
    // Whether an arrival waits to be taken or a listing is due, without
    // taking events or reading the clock.
    bool Pending() const { return due || !arrivals.empty(); }
    // Drains (unless a loop serves the handle, which drains it whenever it
    // turns readable), then tells whether the folder is to be listed now:
    // the events cannot be trusted to have named every arrival since the
    // last true answer (the watch was set, lost or overflowed), or the
    // period (kRescanSeconds watching, else kFallbackSeconds) has passed
    // since. A true answer starts the period again. Without a watch, every
    // kRescanSeconds the watch is tried again first. Arrivals alone do not
    // make a listing due: TakeArrival names them.
    bool ListingDue();
    // Makes the next ListingDue true: the reader left files unread.
    void Remind() { due = true; }

    // The oldest file name told and not yet taken, into name (each name
    // once while it waits, in the order the files arrived): false when none
    // waits. A file named may be gone by the time it is opened.
    bool TakeArrival(std::string& name);
    // Drops the names told so far: the reader begins a listing now, which
    // shows every file that was in place when its event was read.
    void ForgetArrivals();
    // Names held at most: more arrivals than this waiting are treated as an
    // overflow of the kernel's queue (the names are dropped and a listing
    // made due). The kernel's own bound on its queue, read at construction.
    size_t ArrivalLimit() const { return arrivalLimit; }

    // As a waiter of the main loop: the handle, and Drain. Once a loop has
    // asked for the handle, ListingDue leaves the draining to it: a read
    // on every look at the folder would find nothing but cost a system call.
    int WaitHandle() override
    {
        servedByLoop = true;
        return handle;
    }
    int OnHandleReady() override { return Drain() ? 1 : 0; }

private:
    // Ends the kernel's watch (its handle stays open for the next one).
    void Unwatch();
    void Lost(const char* why);
    // The events cannot be trusted to name every arrival: the names are
    // dropped and a listing is made due.
    void Untrusted();
    // Queues name unless it waits already; past arrivalLimit, Untrusted.
    void Arrived(std::string_view name);

    ClockSource clock;
    std::string folder;
    std::string failure;
    int handle = -1;       // the inotify instance
    int descriptor = -1;   // the folder's watch in it
    bool due = false;
    bool servedByLoop = false;
    time_t lastListing = 0;
    time_t lastAttempt = 0;
    size_t arrivalLimit;
    std::deque<std::string> arrivals;           // names told, oldest first
    std::unordered_set<std::string> waiting;    // the names in arrivals
};
