/*
 * Keeps a ring of counts: counting goes into the current slot, rolling moves that slot on and
 * clears what it passes over, and readers walk the ring from it with wrap-around. A ring has no
 * slots until it is attached to a period file, so before that counting is dropped and the current
 * value reads as 0. Adding and subtracting take the lock here; the other methods leave that to
 * their caller. The dirty flag links memory and disk: saving clears it, and loading leaves a ring
 * alone while it is set.
 */
#include "foundation/text/binstr.h"
#include "platform/single_lock.h"
#include "core/statistics/stat_period_file.h"
#include "core/statistics/statistic.h"

#include <algorithm>

void CSeriesStatistic::Add(int32_t amount)
{
    CSingleLock hold(lock, 1);
    AddHeld(amount);
}

void CSeriesStatistic::AddHeld(int32_t amount)
{
    if (values.empty())
        return;
    // Unsigned arithmetic makes an overflow wrap instead of being undefined: 2147483647 plus 1
    // gives -2147483648.
    values[current] = static_cast<int32_t>(static_cast<uint32_t>(values[current]) + static_cast<uint32_t>(amount));
    dirty = 1;
}

void CSeriesStatistic::Subtract(int32_t amount)
{
    Add(static_cast<int32_t>(0u - static_cast<uint32_t>(amount)));
}

void CSeriesStatistic::Set(int32_t value)
{
    if (values.empty())
        return;
    values[current] = value;
    MarkChanged();
}

int32_t CSeriesStatistic::GetRaw() const
{
    return values.empty() ? 0 : values[current];
}

int32_t CSeriesStatistic::Size() const
{
    // The current slot's index comes first, then 4 bytes per slot: 288 slots take 1156 bytes.
    return 4 + 4 * SlotCount();
}

void CSeriesStatistic::Attach(CStatPeriodFile* periodFile, int32_t blockOffset)
{
    CStatistic::Attach(periodFile, blockOffset);
    // Attaching discards earlier counts, and without a file the ring is left empty.
    values.assign(periodFile ? std::max<int32_t>(periodFile->slotCount, 0) : 0, 0);
    current = 0;
}

void CSeriesStatistic::SaveTo(StatImage& image)
{
    // A block that does not fit leaves the dirty flag set, so its counts do not pass for saved.
    if (!dirty || !BlockFits(image))
        return;
    WriteImageInt(image, offset, current);
    for (int32_t slot = 0; slot < SlotCount(); ++slot)
        WriteImageInt(image, offset + 4 + 4 * slot, values[slot]);
    dirty = 0;
}

int CSeriesStatistic::LoadFrom(const StatImage& image)
{
    if (dirty || !BlockFits(image))
        return 1;
    const int32_t stored = ReadImageInt(image, offset);
    for (int32_t slot = 0; slot < SlotCount(); ++slot)
        values[slot] = ReadImageInt(image, offset + 4 + 4 * slot);
    if (stored >= 0 && stored < SlotCount()) {
        current = stored;
        return 1;
    }
    // A slot index outside the ring: count on from slot 0, and write the
    // mended index at the next save.
    current = 0;
    MarkChanged();
    return 0;
}

void CSeriesStatistic::Roll(int64_t count)
{
    const int32_t slots = SlotCount();
    if (slots == 0 || count <= 0)
        return;
    if (count >= slots) {
        // Every slot has been passed over and cleared: only where the ring
        // ends up matters.
        std::fill(values.begin(), values.end(), 0);
        current = static_cast<int32_t>((current + count) % slots);
    } else {
        for (int64_t i = 0; i < count; ++i) {
            // Moving on comes before clearing, so the slot just finished keeps its count and the
            // new one starts at 0.
            current = (current + 1) % slots;
            values[current] = 0;
        }
    }
    dirty = 1;
}

int32_t CSeriesStatistic::ValueAfterCurrent(int64_t k) const
{
    const int32_t slots = SlotCount();
    if (slots == 0)
        return 0;
    int64_t slot = (current + k) % slots;
    // The remainder keeps the sign of a negative k: with 288 slots, current 2 and k -5 give -3,
    // which becomes slot 285.
    if (slot < 0)
        slot += slots;
    return values[slot];
}

void CSeriesStatistic::WriteValues(CStr& out) const
{
    // The last k wraps back to the current slot: with 3 slots and current 1 the order is 2, 0, 1.
    for (int32_t k = 1; k <= SlotCount(); ++k)
        out.AppendFormat("%ld,", static_cast<long>(ValueAfterCurrent(k)));
}

void CSeriesStatistic::SetAll(const int32_t* slots, int32_t count)
{
    const int32_t copied = std::min(std::max(count, 0), SlotCount());
    std::copy(slots, slots + copied, values.begin());
    current = 0;
    MarkChanged();
}

void CSeriesStatistic::SetCurrent(int32_t slot)
{
    if (slot >= 0 && slot < SlotCount())
        current = slot;
}

void CSeriesStatistic::CopyOut(int32_t* slots) const
{
    for (int32_t k = 0; k < SlotCount(); ++k)
        slots[k] = ValueAfterCurrent(k);
}

void CSeriesStatistic::WriteXML(CStr& out)
{
    out.AppendSz("<stat name=\"");
    out.AppendSz(name);
    out.AppendSz("\"><data>");
    WriteValues(out);
    out.AppendSz("</data></stat>\n");
}
