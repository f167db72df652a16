/*
 * Keeps released slot runs in memory and hands them out again, with a copy in one file that stays
 * open. Load fills the list, Release and Allocate change it and set dirty, and Save or StageSave
 * encodes the whole list anew and clears dirty. Nothing here takes a lock, so calls on one list
 * must not overlap.
 */
#include "storage/free_list.h"

#include "storage/file_io.h"
#include "storage/write_journal.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int32_t kFreeRecordSize = 16;

}  // namespace

CFreeList::~CFreeList()
{
    if (descriptor >= 0)
        close(descriptor);
}

bool CFreeList::Load(const char* folder, const char* prefix)
{
    path.Format("%s/%sfree.dat", folder ? folder : ".", prefix ? prefix : "");
    if (descriptor >= 0)
        close(descriptor);
    runs.clear();
    highWater = 0;
    operations = 0;
    descriptor = OpenStoreFile(Path(), O_RDWR | O_CREAT);
    if (descriptor < 0)
        return false;
    uint8_t count[4];
    if (ReadSomeAt(descriptor, count, 4, 0) == 4) {
        uint32_t n = GetLE32(count);
        uint8_t record[kFreeRecordSize];
        for (uint32_t i = 0; i < n; ++i) {
            int64_t at = 4 + static_cast<int64_t>(i) * kFreeRecordSize;
            if (ReadSomeAt(descriptor, record, kFreeRecordSize, at) != kFreeRecordSize)
                break;
            Run run{GetLE32(record), GetLE64(record + 8)};
            runs.push_back(run);
            highWater = std::max(highWater, run.length);
            // Loaded records count as operations, so a file of 5000 records is coalesced by the
            // first Allocate that gets as far as the counter.
            ++operations;
        }
    }
    dirty = false;
    return true;
}

void CFreeList::Encode(CStr& out) const
{
    // The zero fill supplies the unused word at bytes 4 to 7 of a record; two runs make 4 + 2 * 16
    // = 36 bytes.
    std::vector<uint8_t> bytes(4 + runs.size() * kFreeRecordSize, 0);
    PutLE32(bytes.data(), static_cast<uint32_t>(runs.size()));
    for (size_t i = 0; i < runs.size(); ++i) {
        uint8_t* record = bytes.data() + 4 + i * kFreeRecordSize;
        PutLE32(record, runs[i].length);
        PutLE64(record + 8, runs[i].first);
    }
    out.Set(static_cast<int32_t>(bytes.size()), bytes.data());
}

bool CFreeList::Save()
{
    if (!dirty)
        return true;
    if (descriptor < 0)
        return false;
    CStr bytes;
    Encode(bytes);
    // A failed write or sync leaves dirty set, so the next Save writes the whole list again.
    if (!WriteAllAt(descriptor, bytes.data, bytes.length, 0) || fdatasync(descriptor) != 0)
        return false;
    dirty = false;
    return true;
}

void CFreeList::StageSave(CWriteJournal& journal)
{
    if (!dirty)
        return;
    CStr bytes;
    Encode(bytes);
    journal.Stage(Path(), 0, bytes.data, bytes.length);
    dirty = false;
}

void CFreeList::Release(uint64_t first, uint32_t length)
{
    if (length == 0)
        return;
    highWater = std::max(highWater, length);
    if (!runs.empty()) {
        Run& last = runs.back();
        // With a last record of first 100 and length 5, Release(105, 3) makes its length 8. The
        // sum is taken in 64 bits so that it cannot wrap before the comparison with kMaxRun.
        if (last.first + last.length == first && static_cast<uint64_t>(last.length) + length < kMaxRun) {
            last.length += length;
            highWater = std::max(highWater, last.length);
            dirty = true;
            return;
        }
    }
    runs.push_back({length, first});
    dirty = true;
}

void CFreeList::Coalesce()
{
    // Sorted by first id, runs that touch become neighbours, so one pass can join them.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    std::vector<Run> joined;
    for (const Run& run : runs) {
        if (!joined.empty()) {
            Run& last = joined.back();
            if (last.first + last.length == run.first && static_cast<uint64_t>(last.length) + run.length < kMaxRun) {
                last.length += run.length;
                continue;
            }
        }
        joined.push_back(run);
    }
    // A mere change of order leaves the same runs and needs no save.
    if (joined.size() != runs.size())
        dirty = true;
    runs = std::move(joined);
}

int32_t CFreeList::Allocate(uint64_t* first, uint32_t* length)
{
    uint32_t wanted = *length;
    // highWater does not shrink when runs are used up, so passing this test promises no fit; the
    // scans below decide.
    if (wanted == 0 || highWater < wanted || runs.empty())
        return 0;
    // Coalescing reorders the runs, so it must come before an index is chosen.
    if (++operations > kCoalesceEvery) {
        operations = 0;
        Coalesce();
    }
    size_t chosen = runs.size();
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].length == wanted) {
            chosen = i;
            break;
        }
    }
    if (chosen == runs.size()) {
        // For lengths 5, 9, 7 and a wanted 6, the scan from the back picks 7 and leaves a run of
        // 1.
        for (size_t i = runs.size(); i-- > 0;) {
            if (runs[i].length > wanted) {
                chosen = i;
                break;
            }
        }
    }
    if (chosen == runs.size())
        return 0;
    Run& run = runs[chosen];
    *first = run.first;
    if (run.length == wanted) {
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(chosen));
    } else {
        run.first += wanted;
        run.length -= wanted;
    }
    dirty = true;
    return 1;
}
