#include "net/send_buffer.h"

#include "net/wake_event.h"

void CSendSource::SetWake(std::shared_ptr<CWakeEvent> event)
{
    std::lock_guard<std::mutex> hold(wakeLock);
    wake = std::move(event);
}

void CSendSource::NotifyReady()
{
    std::shared_ptr<CWakeEvent> event;
    {
        std::lock_guard<std::mutex> hold(wakeLock);
        event = wake;
    }
    if (event)
        event->Signal();
}

void CSendBuffer::SetSource(CSendSource* newSource)
{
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
