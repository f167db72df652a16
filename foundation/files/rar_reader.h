// Lists the names of the files inside a RAR archive (RAR 4 and RAR 5), so
// the attachment checks can apply their file-name rules to them. The format
// is read by libarchive: open, read each entry header (skipping the data of
// the one before), close.
//
// Names come as the archive stores them: UTF-8 where the archive holds
// Unicode names (always in RAR 5), else the stored 8-bit bytes.
#pragma once

#include <cstdint>

class CSZBuf;
struct archive;

enum : int {
    kRarOk = 0,
    kRarNotOpen = -1,
    kRarNoEntry = -3,      // no further entry can be read
    kRarFailed = -4,       // missing file, not a RAR archive
    kRarFatal = -7,        // the library failed while closing
    kRarNoMemory = -10,
};

class CRarReader {
public:
    // What the last Open found.
    enum : int {
        kOpenSucceeded = 0,
        kNotAnArchive = 13,
        kCannotOpen = 15,
    };
    int openResult = kOpenSucceeded;

    CRarReader() = default;
    CRarReader(const CRarReader&) = delete;
    CRarReader& operator=(const CRarReader&) = delete;
    virtual ~CRarReader();

    // Closes an archive still open, then opens path; 0 when the archive is
    // open, -10 when memory ran out, else -4.
    int Open(const char* path);
    // The next entry's name into name: 0 while an entry was read; -3 at the
    // end of the archive, at a damaged header or a missing next volume (name
    // unchanged); -1 when no archive is open.
    int NextName(CSZBuf& name);
    // 0, or -7 when the library reported a failure while closing.
    int Close();

private:
    archive* handle = nullptr;
};
