/*
 * Swaps and clears the source a send buffer owns, and passes a source's readiness on to its wake
 * event.
 */
#include "net/send_buffer.h"

#include "net/wake_event.h"

void CSendSource::SetWake(std::shared_ptr<CWakeEvent> event)
{
    wake.Set(std::move(event));
}

void CSendSource::NotifyReady()
{
    wake.Signal();
}

void CSendBuffer::SetSource(CSendSource* newSource)
{
    // Resetting to the pointer already held would delete the source and leave it dangling.
    if (newSource != source.get())
        source.reset(newSource);
}

void CSendBuffer::Empty()
{
    SetSource(nullptr);
    text.Set(0, nullptr);
    offset = 0;
    closeAfterSend = 0;
    keepAlive = 0;
}
