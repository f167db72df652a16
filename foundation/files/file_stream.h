// A stream over a file. Writes collect in a 128 KB buffer that goes to the
// file when it holds more than that, and in full on Close, Rewind, every
// seek, every read, WriteLengthField, Truncate and destruction, so buffered
// bytes always land where they were written logically. Reads go straight
// from the file into the read window. The stream keeps its own file
// position: reads and writes name their offset (pread, pwrite), so a seek
// costs no call.
//
// The open modes are the rows of the open-mode table (file_handle.h); writes
// are taken only in modes 2 (open or create), 3 (create or empty) and 4
// (append). Positions and sizes are 32-bit: a stream ends below 2 GB.
#pragma once

#include "foundation/files/file_handle.h"
#include "foundation/files/stream.h"

class CFileStream : public CStream {
public:
    static constexpr int32_t kDefaultBufferSize = 0x20000;

    CStr writeBuffer;            // written and not yet in the file
    int32_t writtenCount = 0;    // file size at the open plus every byte written since
    CStr path;                   // copy of the path given to Open
    int mode = kOpenWriteTruncate;
    CFileDesc file;
    int32_t bufferSize = kDefaultBufferSize;

    using CStream::Write;
    using CStream::WriteEscaped;

    CFileStream() = default;
    ~CFileStream() override;

    // -2 for a null or empty path; otherwise keeps a copy of path and
    // OpenMode (mode).
    int Open(const char* newPath, int newMode);
    // Closes an open file (writing what is pending), then opens the kept
    // path in mode; -4 when that fails.
    int OpenMode(int newMode) override;
    int IsOpen() override { return file.descriptor >= 0; }
    // Writes what is pending and closes; the result of that write.
    int Close() override;
    // Close, then removes the file: 0, or -2 when it could not be removed.
    int Delete() override;
    int Seek(int32_t position) override;
    int ReadRest(CStr* out) override;
    // -2 in append mode, where every write lands at the end of the file.
    int WriteLengthField(int32_t position, int32_t value) override;
    int WriteEscaped(int32_t length, const char* data, int escapeMode) override;
    int Write(int32_t length, const char* data) override;
    int32_t GetSize() override { return writtenCount - startOffset; }
    // Up to count bytes from the read position; an empty window at the end of
    // the file. -3 without a file.
    int ReadWindow(int32_t count, CStr** out) override;
    int Truncate(int32_t position) override;
    int WriteReplaced(const char* text, int32_t patternLength, const char* pattern,
                      int32_t replacementLength, const char* replacement) override;
    // In the writing modes, writes the pending bytes when force is set or
    // more than bufferSize are pending; -2 when not all could be written (the
    // rest stays pending).
    int Flush(int force) override;

private:
    bool Writable() const;
    // Moves the position to the file's end when a length field left it
    // owed: kStreamOk, or kStreamFailed when the end cannot be had.
    int MoveToEndIfOwed();
    // One read of up to count bytes at the position into buffer, moving
    // past them; fewer only at the end of the file. The bytes read, -1 on a
    // failed read.
    int64_t ReadAt(char* buffer, size_t count);
    // The written count after the write buffer grew from before bytes.
    int Buffered(int32_t before);

    bool endOwed = false;  // the next write or read starts at the end of the file
    int64_t position = 0;  // offset in the file of the next read or write
};
