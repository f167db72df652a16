// The one object for zip files, over minizip: it creates or extends an
// archive and adds files or data as entries, or reads an archive and hands
// out or extracts its entries one after another. An object is closed, a
// writer or a reader; Open on an object that is already open does nothing.
//
// Entries are deflated at zlib's default level, or stored when asked. Their
// dates are DOS dates in local time: the file's modification time for
// AddFile, now for AddData and OpenEntry.
//
// Extraction never writes outside its target folder: an entry name that is
// absolute ('/' or '\' first, or a drive such as "C:") or has a ".."
// segment is refused. Archives from outside can also be bombs, entries that
// inflate to far more than they occupy, so reads and extractions stop at a
// size limit: by default 256 MB for one entry and 1 GB for one extraction
// run (ExtractFirst and the ExtractNext calls after it, or ExtractAll).
#pragma once

#include "foundation/text/binstr.h"
#include "platform/critical_section.h"

#include <cstdint>

enum : int {
    kZipOk = 0,
    kZipNotOpen = -1,       // not open in the needed role, or a write into an entry failed
    kZipNoEntry = -2,       // no further entry, an empty entry read, or AddFile's file unreadable
    kZipRefused = -4,       // the target could not be created or the name is refused
    kZipEntryFailed = -5,   // an entry could not be opened
    kZipNoPayload = -6,
    kZipNoStub = -7,
    kZipShort = -8,         // the entry's data is damaged, short, or beyond the size limit
    kZipOpenFailed = -9,    // the archive could not be opened for reading
    kZipTargetExists = -10,
};

enum : int {
    kZipRead = 0,
    kZipCreate = 1,
    kZipAppend = 2,
};

class CZipArchive {
public:
    static constexpr int64_t kDefaultEntryLimit = 256LL * 1024 * 1024;
    static constexpr int64_t kDefaultTotalLimit = 1024LL * 1024 * 1024;

    CStr comment;  // written as the archive comment when a writer closes

    CZipArchive() = default;
    CZipArchive(const CZipArchive&) = delete;
    CZipArchive& operator=(const CZipArchive&) = delete;
    virtual ~CZipArchive();

    // mode: kZipRead, kZipCreate (a new archive) or kZipAppend (an existing
    // one). 0 at once while a writer is open; -9 when reading cannot open the
    // archive; -5 when afterwards neither a writer nor a reader is open.
    // Empties the comment.
    int Open(const char* path, int mode);
    // Closes the writer (writing the comment) and the reader; 1, or -1 when
    // the writer could not finish the archive.
    int Close();

    // One whole entry from a file or from data. These two may be called from
    // several threads on one writer.
    int AddFile(const char* nameInZip, const char* diskPath, const char* entryComment, int storeOnly);
    int AddData(const char* nameInZip, const CStr& data, const char* entryComment, int storeOnly);
    // An entry written in pieces: OpenEntry, WriteEntry..., CloseEntry.
    int OpenEntry(const char* nameInZip);
    int WriteEntry(const CStr& data);
    int CloseEntry();

    // Moves to the first (next) entry and hands out its name, a malloc'd
    // copy the caller frees (when name is not null). With data, the entry's
    // bytes replace its content: -2 when there are none.
    int ReadFirst(CStr* data, char** name);
    int ReadNext(CStr* data, char** name);
    // Moves to the first (next) entry and writes it below folder ("./" when
    // null) under name, or under its own name when name is null; folder
    // entries ("dir/") only create their folder. -10 when the target exists
    // and overwrite is 0.
    int ExtractFirst(const char* folder, const char* name, int overwrite);
    int ExtractNext(const char* folder, const char* name, int overwrite);
    // Every entry under its own name, overwriting; 0 at the end of the
    // archive, else the first failure's code.
    int ExtractAll(const char* folder);

    // A bundle in *data (malloc'd, the caller frees it) of *length bytes: the
    // stub program, the payload, value as 4 bytes little-endian and text in a
    // 2,048-byte zero-padded block (at most 2,047 characters). -6 while the
    // archive is open, for null or already set out-pointers, or an empty or
    // unreadable payload; -7 for an empty or unreadable stub. deletePayload
    // removes the payload file afterwards.
    int MakeSelfExtractor(const char* payloadPath, char** data, int32_t* length, int deletePayload,
                          int32_t value, const char* stubPath, const char* text);

    // Limits for one entry and for one extraction run; 0 or less keeps the
    // current value.
    void SetSizeLimits(int64_t entryLimit, int64_t totalLimit);

private:
    void* writer = nullptr;   // minizip zipFile
    void* reader = nullptr;   // minizip unzFile
    uint32_t entryDate = 0;   // DOS date of the entry OpenEntry opened; 0 when none is open
    CCriticalSection lock;    // serialises AddFile and AddData
    int64_t entryLimit = kDefaultEntryLimit;
    int64_t totalLimit = kDefaultTotalLimit;
    int64_t extracted = 0;    // bytes written by the current extraction run

    int OpenNewEntry(const char* nameInZip, uint32_t dosDate, const char* entryComment, int storeOnly,
                     int zip64);
    int WriteBytes(const void* bytes, int64_t length);
    // Moves the reader to the first or the next entry: 0, -1 or -2.
    int MoveToEntry(int first);
    int ReadCurrent(CStr* data, char** name);
    int ExtractCurrent(const char* folder, const char* name, int overwrite);
};
