// Tells the reader of a folder when files arrived in it, so that the folder
// is listed when something came instead of on every pass: an inotify watch
// for files closed after writing or moved in (dot files, the stores'
// temporaries, are passed over). A slow rescan stands behind the watch, for
// what the kernel's events cannot promise (its queue can overflow, a writer
// on another host of a shared folder raises none). When no watch can be set
// (the folder is missing, the inotify limits are reached) or the watch is
// lost (the folder was removed or moved), the folder is listed on a short
// period instead, and the watch is tried again on the slow one.
//
// Used by one thread. Its handle may be waited on for reading (poll, epoll)
// beside other handles, the main loop's among them; Drain then takes what
// is queued.
#pragma once

#include "foundation/time/clock_source.h"
#include "host/loop_waiter.h"

#include <cstdint>
#include <ctime>
#include <string>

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
    // either, for the files that were there before.
    bool Watch(const std::string& folder);
    const std::string& Folder() const { return folder; }
    // Whether the kernel watches the folder now.
    bool Watching() const { return descriptor >= 0; }
    // Why the last watch could not be set or was lost; empty while watching.
    const std::string& Failure() const { return failure; }
    // The handle to wait on for reading; -1 when there is none.
    int Handle() const { return handle; }

    // Takes the queued events without waiting: true when they made a
    // listing due (an arrival, a lost watch, an overflowed queue).
    bool Drain();
    // Whether a listing is due without taking events or reading the clock.
    bool Pending() const { return due; }
    // Drains (unless a loop serves the handle, which drains it whenever it
    // turns readable), then tells whether the folder is to be listed now: a file
    // arrived (or the kernel lost track) since the last true answer, or the
    // period (kRescanSeconds watching, else kFallbackSeconds) has passed
    // since. A true answer starts the period again. Without a watch, every
    // kRescanSeconds the watch is tried again first.
    bool ListingDue();
    // Makes the next ListingDue true: the reader left files unread.
    void Remind() { due = true; }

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

    ClockSource clock;
    std::string folder;
    std::string failure;
    int handle = -1;       // the inotify instance
    int descriptor = -1;   // the folder's watch in it
    bool due = false;
    bool servedByLoop = false;
    time_t lastListing = 0;
    time_t lastAttempt = 0;
};
