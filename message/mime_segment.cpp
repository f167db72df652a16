/*
 * Switches a segment between a range of the source and an own copy; Read serves both, with
 * ownership deciding which.
 */
#include "message/mime_segment.h"

#include "foundation/files/stream.h"

void CMimeSegment::SetRange(int32_t start, int32_t count)
{
    // Dropping the old bytes also zeroes length, so the range is stored afterwards.
    SetView(nullptr, 0);
    position = start;
    length = count < 0 ? 0 : count;
}

void CMimeSegment::SetBytes(const char* bytes, int32_t count)
{
    SetCopy(bytes, count);
    position = -1;
}

const char* CMimeSegment::Read(CStream* source, int32_t* available) const
{
    if (owned) {
        if (available)
            *available = length;
        return data;
    }
    if (available)
        *available = 0;
    if (!source || position < 0)
        return nullptr;
    return source->GetRange(position, length, available);
}
