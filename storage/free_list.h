// The persistent list of free slot runs of a block-file store, kept in
// "<folder>/<prefix>free.dat": a count, then records of run length, a zero
// word and the run's first slot id (little-endian). The file is rewritten
// from offset 0 and never truncated; bytes after the last record are ignored.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <vector>

class CWriteJournal;

class CFreeList {
public:
    static constexpr uint32_t kMaxRun = 0x0FFFFFFF;
    // Allocations between two coalescing passes.
    static constexpr int32_t kCoalesceEvery = 4096;

    struct Run {
        uint32_t length;
        uint64_t first;
    };

    CFreeList() = default;
    CFreeList(const CFreeList&) = delete;
    CFreeList& operator=(const CFreeList&) = delete;
    ~CFreeList();

    // Reads the file (created empty when missing) and keeps it open. The
    // complete records of a truncated file are kept. False when the file can
    // be neither opened nor created.
    bool Load(const char* folder, const char* prefix);
    // Writes the list when it changed since the last save; false on failure.
    bool Save();
    // Stages the list's bytes into a journal instead of writing them, and
    // counts it saved.
    void StageSave(CWriteJournal& journal);
    // Takes a run of *length slots: 1 with its first id in *first, or 0 when
    // no recorded run is long enough (the caller takes fresh slots). An
    // exact fit is taken first, else the last longer run gives its first
    // slots.
    int32_t Allocate(uint64_t* first, uint32_t* length);
    // Records a released run; it joins the last record when it continues
    // that record's run.
    void Release(uint64_t first, uint32_t length);

    const std::vector<Run>& Runs() const { return runs; }
    uint32_t HighWater() const { return highWater; }
    bool Dirty() const { return dirty; }
    const char* Path() const { return path.data ? path.data : ""; }

private:
    CStr path;
    int descriptor = -1;
    std::vector<Run> runs;
    uint32_t highWater = 0;   // the longest run ever recorded; never shrinks
    int32_t operations = 0;
    bool dirty = false;

    void Coalesce();
    void Encode(CStr& out) const;
};
