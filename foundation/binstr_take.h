// Handing a built string's buffer over to another string without copying.
#pragma once

#include "foundation/binstr.h"

// Moves source's buffer into target, keeping source's capacity; source is left
// empty without a buffer.
inline void TakeBuffer(CBinStr& target, CBinStr& source)
{
    char* buffer = source.data;
    int32_t sourceCapacity = source.capacity;
    int32_t sourceLength = source.length;
    source.data = nullptr;
    source.length = source.capacity = 0;
    target.Attach(sourceCapacity, sourceLength, &buffer);
}
