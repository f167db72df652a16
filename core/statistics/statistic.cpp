/*
 * Counts amounts in memory and carries them to and from a period file's byte image at the offset
 * given by Attach. A counter holds one total; an audit statistic adds minute, hour and day rings,
 * which are statistics of their own with their own files. An Add to an audit statistic reaches the
 * total and its rings under a single hold of the shared lock. The file calls SaveTo and LoadFrom
 * to exchange blocks with its image, and WriteXML puts the present values out as text.
 */
#include "core/statistics/statistic.h"

#include "foundation/text/binstr.h"
#include "foundation/text/markup_escape.h"
#include "platform/single_lock.h"
#include "core/statistics/stat_period_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Totals wrap around at 32 bits, as the files hold them.
int32_t Wrapped(int32_t value, int32_t amount)
{
    // Unsigned arithmetic wraps by definition where signed overflow is undefined: 2147483647 plus
    // 1 becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(amount));
}

int32_t Negated(int32_t amount)
{
    // The lowest value, -2147483648, has no positive counterpart and maps to itself, which still
    // subtracts correctly when sums wrap.
    return static_cast<int32_t>(0u - static_cast<uint32_t>(amount));
}

}  // namespace

CStatistic::CStatistic(int32_t statKind, const char* statName)
    : name(statName ? strdup(statName) : nullptr), kind(statKind)
{
}

CStatistic::~CStatistic()
{
    // The name is a private copy made by strdup, so it has to be released with free and not with
    // delete.
    std::free(name);
}

int32_t CStatistic::Get()
{
    CSingleLock hold(lock, 1);
    return GetRaw();
}

void CStatistic::Attach(CStatPeriodFile* periodFile, int32_t blockOffset)
{
    file = periodFile;
    offset = blockOffset;
}

bool CStatistic::BlockFits(const StatImage& image) const
{
    // Checked before a block is read or written, so that an offset beyond the image never touches
    // memory outside it. The 64-bit sum cannot wrap past the test.
    return offset >= 0 && static_cast<int64_t>(offset) + Size() <= static_cast<int64_t>(image.size());
}

// Marks the file along with the statistic, which Add does not do.
void CStatistic::MarkChanged()
{
    dirty = 1;
    if (file)
        file->dirty = 1;
}

// Counter

void CCounterStatistic::Add(int32_t amount)
{
    CSingleLock hold(lock, 1);
    total = Wrapped(total, amount);
    dirty = 1;
}

void CCounterStatistic::Subtract(int32_t amount)
{
    Add(Negated(amount));
}

void CCounterStatistic::Set(int32_t value)
{
    total = value;
    MarkChanged();
}

void CCounterStatistic::SaveTo(StatImage& image)
{
    if (!BlockFits(image))
        return;
    WriteImageInt(image, offset, total);
    // Cleared once the total is in the image. Whether the image has reached the disk is tracked by
    // the file's own mark.
    dirty = 0;
}

// Hands over the total and starts again from zero, so the same amounts are not handed over twice.
int32_t CCounterStatistic::TakeCounted()
{
    const int32_t counted = total;
    total = 0;
    dirty = 0;
    return counted;
}

int CCounterStatistic::LoadFrom(const StatImage& image)
{
    // A block outside the image leaves the total as it was. The result is 1 either way, so a plain
    // counter never counts as damaged in ReadBlocks.
    if (BlockFits(image))
        total = ReadImageInt(image, offset);
    dirty = 0;
    return 1;
}

// The tag is left unclosed so that a counter can end it at once while an audit statistic puts its
// rings inside.
void CCounterStatistic::AppendOpenTag(CStr& out) const
{
    out.AppendSz("<stat name=\"");
    out.AppendEscaped(static_cast<int32_t>(std::strlen(name ? name : "")), name ? name : "", kEscapeXml);
    out.AppendFormat("\" value=\"%ld\"", static_cast<long>(total));
}

void CCounterStatistic::WriteXML(CStr& out)
{
    AppendOpenTag(out);
    out.AppendSz("/>\n");
}

// Audit

void CAuditStatistic::Add(int32_t amount)
{
    // One lock for the total and the three rings.
    CSingleLock hold(lock, 1);
    total = Wrapped(total, amount);
    dirty = 1;
    // AddHeld relies on the lock taken above, so a reader holding that lock never finds the total
    // and the rings apart.
    minute.AddHeld(amount);
    hour.AddHeld(amount);
    day.AddHeld(amount);
}

void CAuditStatistic::Subtract(int32_t amount)
{
    Add(Negated(amount));
}

void CAuditStatistic::Roll(int64_t count)
{
    minute.Roll(count);
    hour.Roll(count);
    day.Roll(count);
}

int32_t CAuditStatistic::TakeCounted()
{
    // The rings are emptied but their counts are not returned; the caller gets the total alone.
    // The position of the current slot is not touched.
    for (CSeriesStatistic* series : {&minute, &hour, &day}) {
        std::fill(series->values.begin(), series->values.end(), 0);
        series->dirty = 0;
    }
    return CCounterStatistic::TakeCounted();
}

void CAuditStatistic::SetLock(CSyncObject* managerLock)
{
    // The rings must share the owner's lock, because Add takes it only once for all of them.
    lock = managerLock;
    minute.SetLock(managerLock);
    hour.SetLock(managerLock);
    day.SetLock(managerLock);
}

void CAuditStatistic::WriteXML(CStr& out)
{
    AppendOpenTag(out);
    out.AppendSz(">\n\t");
    struct Ring {
        const char* name;
        CSeriesStatistic* series;
    } rings[] = {{"minute", &minute}, {"hour", &hour}, {"day", &day}};
    for (const Ring& ring : rings) {
        // The slot length comes from the ring's file; a ring not attached to one reports 0.
        const int32_t period = ring.series->file ? ring.series->file->period : 0;
        out.AppendFormat("<data name=\"%s\" length=\"%ld\" period=\"%ld\">", ring.name,
                         static_cast<long>(ring.series->SlotCount()), static_cast<long>(period));
        ring.series->WriteValues(out);
        out.AppendSz(ring.series == &day ? "</data>\n" : "</data>\n\t");
    }
    out.AppendSz("</stat>\n");
}
