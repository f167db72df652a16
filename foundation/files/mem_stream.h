// A stream over a buffer in memory: the buffer is the whole stream, writes
// append to it and reads move a read position through it.
#pragma once

#include "foundation/files/stream.h"

class CMemStream : public CStream {
public:
    CStr buffer;               // the whole stream
    int32_t readPosition = 0;  // absolute index into the buffer

    using CStream::Write;
    using CStream::WriteEscaped;

    int OpenMode(int) override { return kStreamOk; }
    int IsOpen() override { return 1; }
    int Close() override;
    int Delete() override { return kStreamOk; }
    // -2 for a position outside [0, GetSize].
    int Seek(int32_t position) override;
    int ReadRest(CStr* out) override;
    // A field that would not lie wholly inside the buffer is not written (-2).
    int WriteLengthField(int32_t position, int32_t value) override;
    int WriteEscaped(int32_t length, const char* data, int mode) override;
    int Write(int32_t length, const char* data) override;
    int32_t GetSize() override { return buffer.length - startOffset; }
    // -3, with nothing changed, when no byte is left.
    int ReadWindow(int32_t count, CStr** window) override;
    int Truncate(int32_t position) override;
    int WriteReplaced(const char* text, int32_t patternLength, const char* pattern,
                      int32_t replacementLength, const char* replacement) override;
};
