/*
 * Keeps the header and blocks of many statistics in one byte image and moves them between disk,
 * image and statistic objects. AddStat claims a byte range for each statistic, Load brings the
 * file into the image and has the statistics read their blocks, and Save has them write their
 * blocks back before the whole image replaces the file. Roll moves the rings and the start time
 * together, and Align finds a first start for rings without data. The dirty mark ties these
 * together: it makes Save write, and while it is set ReadBlocks leaves the statistics alone, so
 * that a repeated Load cannot overwrite newer counts.
 */
#include "core/statistics/stat_period_file.h"

#include "foundation/text/binstr.h"
#include "foundation/time/broken_time.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_replace.h"
#include "foundation/containers/sz_list.h"

#include <algorithm>
#include <memory>

namespace {

// No file of ours comes near this: a thousand audit statistics take 1.2 MB
// in the minute file.
constexpr int64_t kMaxLayoutSize = 64 * 1024 * 1024;

}  // namespace

void CStatPeriodFile::Init(const char* filePath, int32_t slots, int32_t seconds, int64_t now)
{
    path.SetSz(filePath);
    slotCount = slots;
    period = seconds;
    start = now;
}

bool CStatPeriodFile::BlockIsFree(int32_t offset, int32_t size) const
{
    // The sum is taken in 64 bits, and the limit it is held to keeps the 32-bit end below from
    // overflowing.
    if (offset < kHeaderSize || size <= 0 || static_cast<int64_t>(offset) + size > kMaxLayoutSize)
        return false;
    const int32_t end = offset + size;
    // The first block that ends after our start must begin at or after our end.
    auto next = placed_.lower_bound(offset);
    if (next != placed_.end() && next->first < end)
        return false;
    // Placed blocks never overlap, so of those starting before offset only the nearest can reach
    // into the new one. With a block at 12 to 20, offset 16 is refused and offset 20 is free.
    if (next != placed_.begin() && std::prev(next)->second > offset)
        return false;
    return true;
}

bool CStatPeriodFile::AddStat(CStatistic* stat, int32_t offset)
{
    // Attach comes before Size, so a statistic whose size depends on its file can already look at
    // it. A refusal detaches it again, and its later changes then no longer mark this file.
    stat->Attach(this, offset);
    const int32_t size = stat->Size();
    if (!BlockIsFree(offset, size)) {
        stat->Attach(nullptr, 0);
        return false;
    }
    placed_[offset] = offset + size;
    stats.push_back(stat);
    // A block may also fill a gap below the end, in which case the layout keeps its size.
    layoutSize = std::max(layoutSize, offset + size);
    // The new bytes are zeros, and the image covers the block before its statistic reads or saves.
    // Before the first Load there is no image to grow; Load sizes it to the layout.
    if (hasImage)
        image.resize(layoutSize, 0);
    return true;
}

void CStatPeriodFile::AddStatAtEnd(CStatistic* stat)
{
    AddStat(stat, layoutSize);
}

void CStatPeriodFile::Report(CSZList& problems, const char* what) const
{
    CStr text;
    text.Format("%s: %s", path.data ? path.data : "", what);
    problems.AddCopy(text.data);
}

int CStatPeriodFile::Load(int64_t now, CSZList& problems)
{
    // A later call does not touch the disk; the statistics read again from the image held in
    // memory.
    if (hasImage) {
        ReadBlocks(now, problems);
        return 1;
    }
    // Set before anything can fail, so that a missing or unusable file also counts as loaded and
    // Save may write a new one.
    hasImage = true;
    // The length is checked before reading, so an oversized file is never brought into memory.
    if (GetFileLength(path.data) > kMaxLayoutSize) {
        Report(problems, "larger than any statistics file can be; its data is not used");
        image.assign(layoutSize, 0);
        dirty = 1;
        return 0;
    }
    std::unique_ptr<CStr> content(ReadFileData(path.data, nullptr, nullptr, "rb"));
    const int32_t length = content ? content->length : 0;
    if (length > 0)
        image.assign(content->data, content->data + length);
    image.resize(layoutSize, 0);
    if (length <= 0)
        return 0;
    // ReadBlocks returns at once while dirty is set, so the mark has to be cleared for the data
    // just read to reach the statistics.
    dirty = 0;

    CStr what;
    // The test uses the length of the file, as the image has already been padded or cut to the
    // layout.
    if (length < kHeaderSize) {
        what.Format("only %ld bytes, too few for its header; its data is not used", static_cast<long>(length));
    } else if (ReadImageInt(image, 0) != period || ReadImageInt(image, 4) != slotCount) {
        what.Format("holds period %ld with %ld slots where %ld with %ld belong; its data is not used",
                    static_cast<long>(ReadImageInt(image, 0)), static_cast<long>(ReadImageInt(image, 4)),
                    static_cast<long>(period), static_cast<long>(slotCount));
    }
    if (what.length > 0) {
        // Nothing of it is trusted: the blocks start from zero and the file
        // is written anew at the next save.
        Report(problems, what.data);
        std::fill(image.begin(), image.end(), 0);
        dirty = 1;
        return 0;
    }
    // Only bytes that the names file had recorded count as lost. With 412 recorded and a layout
    // since grown to 512, a file of 412 bytes is accepted without a report, one of 400 is reported
    // as short and one of 600 as too long.
    if (length < recordedSize) {
        what.Format("%ld bytes where its statistics take %ld; the missing part reads as zeros",
                    static_cast<long>(length), static_cast<long>(recordedSize));
        Report(problems, what.data);
    } else if (length > layoutSize) {
        what.Format("%ld bytes where its statistics take %ld; the rest is dropped", static_cast<long>(length),
                    static_cast<long>(layoutSize));
        Report(problems, what.data);
    }
    ReadBlocks(now, problems);
    return 1;
}

void CStatPeriodFile::ReadBlocks(int64_t now, CSZList& problems)
{
    if (dirty)
        return;
    start = ReadImageInt(image, 8);
    // A start up to one period ahead is accepted: with 300-second slots, 300 seconds ahead passes
    // and 301 resets it to now. The dirty mark set here gets the new start written, and the
    // statistics below still read their blocks in this call.
    if (period > 0 && start > now + period) {
        CStr what;
        what.Format("its current slot starts %ld seconds from now; the rings start again now",
                    static_cast<long>(start - now));
        Report(problems, what.data);
        start = now;
        dirty = 1;
    }
    int32_t damaged = 0;
    for (CStatistic* stat : stats)
        if (!stat->LoadFrom(image))
            ++damaged;
    if (damaged > 0) {
        CStr what;
        what.Format("%ld series had a current slot outside their ring; they count on from slot 0",
                    static_cast<long>(damaged));
        Report(problems, what.data);
    }
}

int32_t CStatPeriodFile::Save(int force)
{
    // Before the first Load nothing is written even when forced, so a file that was never read is
    // not replaced by zeros.
    if (!(force || dirty) || !hasImage)
        return 0;
    image.resize(layoutSize, 0);
    WriteImageInt(image, 0, period);
    WriteImageInt(image, 4, slotCount);
    WriteImageInt(image, 8, static_cast<int32_t>(start));
    for (CStatistic* stat : stats)
        stat->SaveTo(image);
    // The image stays in memory either way; a failed write is tried again
    // at the next save.
    const int32_t written = WriteFileReplace(path.data, layoutSize, image.data());
    dirty = written > 0 ? 0 : 1;
    return written;
}

void CStatPeriodFile::Roll(int64_t now)
{
    // The totals file has no slots to move, and returning here also keeps the division below from
    // a zero period.
    if (period <= 0) {
        start = now;
        return;
    }
    int64_t elapsed = now - start;
    // This also covers a start that lies ahead of now, where elapsed is negative.
    if (elapsed < period)
        return;
    const int64_t count = elapsed / period;
    for (CStatistic* stat : stats)
        stat->Roll(count);
    // The remainder is kept so that start stays on a slot boundary instead of drifting to the time
    // of the call. With a period of 300 and 750 seconds passed, the rings move by 2 and start
    // becomes now less 150.
    elapsed -= count * period;
    dirty = 1;
    start = now - elapsed;
}

void CStatPeriodFile::Align(int64_t now)
{
    // If LocalTm gives null the fields stay zero, and only the one period at the end is taken off.
    std::tm local{};
    if (const std::tm* broken = LocalTm(now))
        local = *broken;
    start = now;
    if (period == 86400 && local.tm_wday != 0 && local.tm_wday != 6)
        start = now - static_cast<int64_t>(local.tm_wday) * 86400;
    if ((period == 3600 || period == 86400) && local.tm_hour != 0 && local.tm_hour != 23)
        start -= static_cast<int64_t>(local.tm_hour) * 3600;
    if ((period == 300 || period == 3600 || period == 86400) && local.tm_min != 0 && local.tm_min != 59)
        start -= static_cast<int64_t>(local.tm_min) * 60;
    // Going back one more period makes Roll move the rings at least once, which also marks the
    // file dirty. For 300-second slots at 14:27:10, start goes to 14:00:00 and then 13:55:00; Roll
    // finds 1930 seconds, moves by 6 slots and leaves start at 14:25:00.
    start -= local.tm_sec + period;
    Roll(now);
}
