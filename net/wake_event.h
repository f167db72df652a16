// A wake-up for the main loop's wait: any thread may Signal it, the socket
// set that owns it waits on its handle (an eventfd) beside the sockets and
// drains it. Shared between the set and the objects that signal it (send
// sources finishing on a worker thread), so either may outlive the other.
#pragma once

#include <memory>
#include <mutex>

class CWakeEvent {
public:
    CWakeEvent();
    CWakeEvent(const CWakeEvent&) = delete;
    CWakeEvent& operator=(const CWakeEvent&) = delete;
    ~CWakeEvent();

    // The eventfd; -1 when it could not be made (Signal then does nothing).
    int Handle() const { return handle; }
    // Makes the next (or the current) wait on the handle return. Safe from
    // any thread and from several at once.
    void Signal();
    // Takes the pending signals, so that the handle waits again.
    void Drain();

private:
    int handle = -1;
};

// A place for the wake event of a loop, set on one thread and signalled from
// any: a worker that finishes something the loop waits for signals what the
// slot holds at that moment (nothing while it is empty).
class CWakeSlot {
public:
    // Holds event (null empties the slot).
    void Set(std::shared_ptr<CWakeEvent> event);
    // Signals the event held, if any.
    void Signal();

private:
    std::mutex lock;
    std::shared_ptr<CWakeEvent> event_;  // guarded by lock
};
