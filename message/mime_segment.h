// A run of message bytes: either a range of the message's data source
// (position and length, no bytes of its own) or a byte string held in memory
// (an own copy, position -1). The raw segment of a MIME entity, its header
// segment and its replaced content are segments.
#pragma once

#include "message/mime_value.h"

class CStream;

class CMimeSegment : public CMimeValue {
public:
    int32_t position = -1;

    // Makes the segment a range of the source; own bytes are freed.
    void SetRange(int32_t start, int32_t count);
    // Makes the segment a copy of bytes (-1: up to the NUL), position -1.
    void SetBytes(const char* bytes, int32_t count);

    bool IsRange() const { return position >= 0 && !owned; }
    // The own bytes when there are any, else the range read through source
    // (valid until the source reads again); *available gets the bytes that
    // could be had. Null when there are none.
    const char* Read(CStream* source, int32_t* available) const;
};
