// One statistics file kept whole in memory: the totals file (period 0) or a
// ring file whose series each hold slotCount slots of period seconds.
//
// Layout, little-endian signed 32-bit numbers: period at 0, slot count at 4,
// the start of the current slot (seconds since 1970) at 8, then the blocks
// of the statistics placed in the file at their offsets. The file is exactly
// layoutSize bytes long. Offsets never change once given.
#pragma once

#include "foundation/text/sz_buf.h"
#include "core/statistics/statistic.h"

#include <cstdint>
#include <map>
#include <vector>

class CSZList;

class CStatPeriodFile {
public:
    static constexpr int32_t kHeaderSize = 12;

    int32_t period = 0;
    int32_t slotCount = 0;
    int64_t start = 0;
    int dirty = 0;
    int32_t layoutSize = kHeaderSize;
    // The layout that the names file records; a file shorter than this has
    // lost data, while blocks placed since simply are not written yet.
    int32_t recordedSize = kHeaderSize;
    bool hasImage = false;         // false until the first Load
    StatImage image;
    std::vector<CStatistic*> stats;  // in order of placing; not owned
    CSZBuf path;

    explicit CStatPeriodFile(int64_t now) : start(now) {}
    CStatPeriodFile(const CStatPeriodFile&) = delete;
    CStatPeriodFile& operator=(const CStatPeriodFile&) = delete;

    void Init(const char* filePath, int32_t slots, int32_t seconds, int64_t now);

    // Places the statistic's block at offset (Attach) and grows the layout,
    // and the image when there is one, to cover it. Refused (false, nothing
    // changed) when the block would reach into the header or into a block
    // already placed, or past the largest layout a file may have.
    bool AddStat(CStatistic* stat, int32_t offset);
    // At the current end of the layout.
    void AddStatAtEnd(CStatistic* stat);
    bool BlockIsFree(int32_t offset, int32_t size) const;

    // Reads the file once (a missing one gives an empty image) and sizes the
    // image to the layout. 1 when it held data, which every statistic then
    // reads; 0 for a missing, empty or unusable file. What was wrong with a
    // damaged file and how it was mended is added to problems.
    int Load(int64_t now, CSZList& problems);
    // With header and blocks brought up to date, writes the image when
    // forced or dirty; the bytes written, or 0.
    int32_t Save(int force);
    // Moves the rings on by the whole periods passed since start.
    void Roll(int64_t now);
    // Starts the rings of a file that held no data at a boundary of local
    // time at or before now, then rolls to now.
    void Align(int64_t now);
    int64_t StartTime() const { return start; }

private:
    void Report(CSZList& problems, const char* what) const;
    // Takes the start from the header and lets every statistic read its
    // block, unless the image holds changes not yet written.
    void ReadBlocks(int64_t now, CSZList& problems);

    std::map<int32_t, int32_t> placed_;  // block offset -> end
};
