#include "net/send_buffer.h"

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
}
