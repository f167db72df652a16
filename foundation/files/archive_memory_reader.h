// Reads the entries of a zip or RAR archive held in memory (an attachment's
// bytes), through libarchive: each entry's name in order and, when asked,
// its bytes up to a size limit. Nothing is written to disk.
#pragma once

#include "foundation/text/binstr.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct archive;

enum : int {
    kArchiveMemOk = 0,
    kArchiveMemNotOpen = -1,
    kArchiveMemNoEntry = -3,   // no further entry can be read
    kArchiveMemFailed = -4,    // not an archive of the format, damaged, or unreadable data
    kArchiveMemTooLarge = -8,  // the entry's bytes pass the size limit
    kArchiveMemNoMemory = -10,
};

enum class ArchiveFormat { Zip, Rar };

class CArchiveMemoryReader {
public:
    CArchiveMemoryReader() = default;
    CArchiveMemoryReader(const CArchiveMemoryReader&) = delete;
    CArchiveMemoryReader& operator=(const CArchiveMemoryReader&) = delete;
    ~CArchiveMemoryReader();

    // Closes an archive still open, then opens the length bytes at data
    // (which must outlive the reader's use) as format (RAR: RAR 4 and 5);
    // 0, -10 when memory ran out, else -4.
    int Open(ArchiveFormat format, const char* data, size_t length);
    // The next entry's name into name (UTF-8 where the archive holds Unicode
    // names): 0 while an entry was read; -3 at the end or at a damaged
    // header; -1 when no archive is open.
    int NextName(std::string& name);
    // The bytes of the entry NextName read into data: 0; -8 (data empty)
    // when they pass limit bytes, by the entry's stated size or as they are
    // read; -4 (data empty) when they cannot be read; -1 without an entry.
    int ReadData(CStr& data, int64_t limit);
    void Close();

private:
    archive* handle = nullptr;
    bool haveEntry = false;
    int64_t statedSize = -1;  // the current entry's size as its header states it, -1 unknown
};
