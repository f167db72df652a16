/*
 * Wraps an eventfd counter: Signal adds one to it, which makes the handle readable, and Drain
 * reads it back to zero. The slot passes signals on to an event that can be exchanged meanwhile.
 */
#include "net/wake_event.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

CWakeEvent::CWakeEvent() : handle(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CWakeEvent::~CWakeEvent()
{
    if (handle >= 0)
        close(handle);
}

void CWakeEvent::Signal()
{
    uint64_t one = 1;
    // A full counter already wakes the wait; nothing else can fail here.
    if (handle >= 0 && write(handle, &one, sizeof one) < 0)
        return;
}

void CWakeEvent::Drain()
{
    uint64_t count = 0;
    if (handle >= 0 && read(handle, &count, sizeof count) < 0)
        return;
}

void CWakeSlot::Set(std::shared_ptr<CWakeEvent> event)
{
    std::lock_guard<std::mutex> hold(lock);
    event_ = std::move(event);
}

void CWakeSlot::Signal()
{
    // This copy keeps the event alive if Set replaces it before the signal is sent.
    std::shared_ptr<CWakeEvent> held;
    {
        std::lock_guard<std::mutex> hold(lock);
        held = event_;
    }
    if (held)
        held->Signal();
}
