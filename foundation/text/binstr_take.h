// Handing a built string's buffer over to another string without copying,
// and copies of C texts that keep a null text apart from an empty one.
#pragma once

#include "foundation/text/binstr.h"

#include <cstring>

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

// A copy of text in a buffer of its own (an empty text too); a string
// without a buffer when text is null.
inline CStr CopyOrNull(const char* text)
{
    return text ? CStr(static_cast<int32_t>(std::strlen(text)), text) : CStr();
}

// Replaces target's text by CopyOrNull(text); text may point into target.
inline void SetCopyOrNull(CBinStr& target, const char* text)
{
    CStr copy = CopyOrNull(text);
    TakeBuffer(target, copy);
}
