// Byte streams read through a window and written at the end.
//
// A stream keeps the bytes it read last in its window and hands out pointers
// into it, so a parser can look at a range without copying. GetRange makes a
// range visible, re-reading a window of at least 16 KB when the range falls
// outside the current one. Writes append. Ten-character decimal length fields
// ("%10ld") can be written as placeholders first and patched in place later.
//
// Positions are counted from the start offset (SetStart), which lets a caller
// treat a later part of the underlying memory or file as position 0; only the
// positions of WriteLengthField and Truncate are absolute.
//
// Results: 0 success; -2 bad path, failed seek or failed write; -3 no file,
// or nothing left to read; -4 the file could not be opened.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

enum : int {
    kStreamOk = 0,
    kStreamFailed = -2,
    kStreamNoData = -3,
    kStreamOpenFailed = -4,
};

class CStream {
public:
    CStr window;             // the bytes most recently read
    int32_t windowEnd = 0;   // position just behind the window's last byte
    int32_t startOffset = 0; // offset in the memory or file of position 0

    CStream() = default;
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;
    virtual ~CStream() = default;

    // Makes offset position 0; the window keeps covering the same bytes.
    virtual void SetStart(int32_t offset);
    // A pointer to the byte at position inside a window that holds
    // [position, position + length), re-reading max(length + 4096, 16384)
    // bytes from position when the current window does not hold the range
    // (a window that begins at or before position and reaches the end of
    // the stream is kept: it holds all there is); *available gets the bytes
    // of the range the window holds. Null (and
    // *available 0) for a negative position or length or when nothing can be
    // read there.
    virtual const char* GetRange(int32_t position, int32_t length, int32_t* available);
    // The position of a byte of the window (or of the window's end) given by
    // a pointer into it; -1 for a pointer outside the window.
    virtual int32_t PositionOf(const char* pointer) const;
    virtual CStr& GetWindow() { return window; }

    virtual int OpenMode(int mode) = 0;
    virtual int IsOpen() = 0;
    virtual int Close() = 0;
    virtual int Delete() = 0;
    // Seek to position 0.
    virtual int Rewind() { return Seek(0); }
    // Moves the read position; the window is emptied, since it no longer
    // ends at the read position.
    virtual int Seek(int32_t position) = 0;
    // Seek to the byte a pointer into the window names; -2 for a pointer
    // outside the window.
    virtual int SeekToPointer(const char* pointer);
    virtual int32_t Tell() { return windowEnd; }
    // Appends everything from the read position to the end to out.
    virtual int ReadRest(CStr* out) = 0;
    // Overwrites the ten bytes at the absolute position with value ("%10ld");
    // a value of -1 writes GetSize.
    virtual int WriteLengthField(int32_t position, int32_t value) = 0;
    // Writes data through CBinStr::AppendEscaped in that mode (EscapeMode).
    int WriteEscaped(const char* data, int32_t length, int mode)
    {
        return WriteEscaped(length, data, mode);
    }
    virtual int WriteEscaped(int32_t length, const char* data, int mode) = 0;
    int Write(const char* data, int32_t length) { return Write(length, data); }
    virtual int Write(int32_t length, const char* data) = 0;
    virtual int32_t GetSize() = 0;
    // Replaces the window by up to count bytes from the read position and
    // hands it out through window (may be null).
    virtual int ReadWindow(int32_t count, CStr** window) = 0;
    // ReadWindow, then the window's bytes through data and length (both left
    // unchanged when no window was handed out).
    virtual int ReadChunk(int32_t count, const char** data, int32_t* length);
    // Cuts the stream at the absolute position; -1 cuts at the read position.
    virtual int Truncate(int32_t position) = 0;
    // Writes the zero-terminated text with every occurrence of pattern
    // replaced by replacement.
    virtual int WriteReplaced(const char* text, int32_t patternLength, const char* pattern,
                              int32_t replacementLength, const char* replacement) = 0;
    virtual int32_t GetEnd() const { return windowEnd; }
    virtual void SetEnd(int32_t position) { windowEnd = position; }
    virtual void AdvanceEnd(int32_t count) { windowEnd += count; }
    virtual int Flush(int force);
    // Writes every byte source still has to this stream, reading windows of
    // up to 1 MB. The first failed write is returned; copying a stream into
    // itself is refused (-2).
    virtual int CopyFrom(CStream* source);
    // Write of a zero-terminated text (nothing for null).
    virtual int WriteString(const char* text);
    virtual int WriteStr(const CBinStr& text);

protected:
    // Drops the window's bytes; the buffer is kept.
    void EmptyWindow();
};

// The text of a length field: value right-aligned in ten characters. False
// when the value needs more than ten.
bool FormatLengthField(int32_t value, char field[11]);
