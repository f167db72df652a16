// A redo journal that makes a batch of writes to several files one atomic
// step: the writes are staged in memory, written with a checksum to the
// journal file and made durable, then applied to their files, which are
// made durable in turn, and the journal is removed. A journal found at open
// is applied again when it is complete and dropped when it is not, so after
// a crash the files hold either every write of a batch or none of them.
//
// Write order of a commit: journal file, fdatasync, fsync of its folder;
// each target file written, fdatasync; journal removed.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>
#include <vector>

class CWriteJournal {
public:
    // path: the journal file, beside the files it protects.
    explicit CWriteJournal(const char* path);
    CWriteJournal(const CWriteJournal&) = delete;
    CWriteJournal& operator=(const CWriteJournal&) = delete;

    // Adds a write of length bytes at offset of the file target. A write that
    // continues the previous one in the same file joins it.
    void Stage(const char* target, int64_t offset, const void* data, int32_t length);
    bool Empty() const { return records.empty(); }
    // Commits the staged writes as described above and empties the batch;
    // kStorageOk (also for an empty batch) or kJournalFailed, after which the
    // batch is dropped and the journal left for the next Recover.
    int32_t Commit();
    // Drops the staged writes.
    void Discard() { records.clear(); }
    const char* Path() const { return path.c_str(); }

    // Applies a complete journal at path and removes it; removes an
    // incomplete one. 1 applied, 0 none or incomplete, kJournalFailed when
    // applying failed (the journal is kept).
    static int32_t Recover(const char* path);

    // Called after each write that a commit or recovery applies, with the
    // number of writes applied so far in this process; lets the crash tests
    // stop a process between two writes of one batch. Null: none.
    using ApplyObserver = void (*)(int64_t applied);
    static void SetApplyObserver(ApplyObserver observer);

private:
    struct Record {
        std::string target;
        int64_t offset;
        std::string bytes;
    };
    std::string path;
    std::vector<Record> records;

    static int32_t Apply(const std::vector<Record>& records);
    static bool Parse(const std::string& text, std::vector<Record>& out);
};
