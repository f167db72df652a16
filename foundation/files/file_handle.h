// Opening files by one table of five modes, and two small holders over the
// run-time library's files: CFileHandle over a stream, CFileDesc over a
// descriptor. Paths may use either separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The rows of the open-mode table. Stream form / descriptor form:
enum : int {
    kOpenRead = 0,             // "rb" / read only
    kOpenReadWrite = 1,        // "rb+" / read and write
    kOpenReadWriteCreate = 2,  // "rb+", created when missing (never truncated) / the same
    kOpenWriteTruncate = 3,    // "wb+" (truncates) / write only, created, not truncated
    kOpenAppend = 4,           // "ab" / write only, append, created
    kOpenModeCount = 5
};

// A stream opened by row of the table; null for a null path, an index
// outside the table or a failed open.
FILE* OpenFileMode(const char* path, int modeIndex);
// A stream opened with a mode text ("rb", "wb" ...); every stream and
// descriptor of this library is closed on exec, so spawned programs never
// inherit them.
FILE* OpenStream(const char* path, const char* mode);

// The length of an open stream by seeking to the end and back; 0 for null.
int64_t GetStreamLength(FILE* stream);
// One line of at most size - 1 bytes with its line end (LF or CR LF)
// removed; null at the end of the stream.
char* ReadLine(char* buffer, int size, FILE* stream);

class CFileHandle {
public:
    FILE* stream = nullptr;
    int dirty = 0;  // set by every write, cleared by every flush

    CFileHandle() = default;
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    ~CFileHandle() { Close(); }

    bool Open(const char* path, const char* mode);
    bool OpenIndex(const char* path, int modeIndex);
    // True when the stream closed cleanly or none was open.
    bool Close();
};

class CFileDesc {
public:
    int descriptor = -1;

    CFileDesc() = default;
    CFileDesc(const CFileDesc&) = delete;
    CFileDesc& operator=(const CFileDesc&) = delete;
    ~CFileDesc() { Close(); }

    bool OpenIndex(const char* path, int modeIndex);
    // Opens by row with the stream form's access and effect ("wb+" empties
    // the file and reads too), for positioned reads and writes in place of
    // a stream.
    bool OpenAsStream(const char* path, int modeIndex);
    // The mode text selects the first row with that stream mode; a text
    // outside the table selects kOpenReadWrite.
    bool Open(const char* path, const char* modeText);
    // Reads size x count bytes; returns the number of whole items read.
    size_t Read(void* buffer, size_t size, size_t count);
    bool Close();
};
