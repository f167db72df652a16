/*
 * Keeps variable-length entries in runs of fixed-size slots across numbered data files and finds
 * each by the id of its first slot, counted from 1. Add takes a run from the free list or from
 * nextFreeId; Get and GetRead decode runs into the main cache and the read cache. Changed entries
 * wait in the main cache, marked modified, until a commit writes them with the counters. Open must
 * come first, as it settles the geometry that turns ids into file positions. Moving to another
 * data file closes the one in current, while reader serves GetRead separately.
 */
#include "storage/entry_store.h"

#include "storage/file_io.h"
#include "storage/journal_stager.h"
#include "storage/storage_result.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// The journal object exists only once Open has run, so a store that was never opened writes
// nothing here. A journaled Flush calls on the partner, so a partner that is set must outlive this
// store.
CEntryStore::~CEntryStore()
{
    if (journal)
        Flush();
    if (current)
        current->Close();
}

// Integer division rounds down to an even size: 64 gives 32, 15 gives 6, and anything below 8
// gives 4.
int32_t CEntryStore::SlotSizeFor(int32_t requested)
{
    return requested >= 8 ? requested / 4 * 2 : 4;
}

// Raises the nominal file size in steps until at most kMaxFilesWanted files are needed or
// kLargestFile is reached. Each slot is reckoned at four times its size, so 32-byte slots give
// 1,048,576 per file at the first step: a capacity of 3,000,000 then makes 2 files of 1,500,000
// slots, while 1,000,000 divides to 0 and stays whole in one file.
uint64_t CEntryStore::SlotsPerFileFor(int32_t slotSize, uint64_t capacity)
{
    uint64_t files = 0;
    for (int64_t fileBytes = kFileStep;; fileBytes += kFileStep) {
        uint64_t perFile = static_cast<uint64_t>(fileBytes) / (4 * static_cast<uint64_t>(slotSize));
        files = capacity / perFile;
        if (files <= kMaxFilesWanted || fileBytes >= kLargestFile)
            break;
    }
    return files == 0 ? std::max<uint64_t>(capacity, 1) : capacity / files;
}

std::string CEntryStore::DataFilePath(size_t fileNumber) const
{
    char name[32];
    std::snprintf(name, sizeof name, "entrydata%04x.bid", static_cast<unsigned>(fileNumber));
    return folder + "/" + prefix + name;
}

int32_t CEntryStore::Open(const char* folderArg, const char* prefixArg, const Settings& given)
{
    settings = given;
    folder = folderArg ? folderArg : ".";
    prefix = prefixArg ? prefixArg : "";
    headerPath = folder + "/" + prefix + "data.bih";
    journal = std::make_unique<CWriteJournal>((folder + "/" + prefix + "data.bij").c_str());
    // Recovery comes before the header is read, since a journal left by a crash can hold newer
    // counters for it.
    CWriteJournal::Recover(journal->Path());
    cache.SetLimits(settings.cacheItems, settings.cacheBytes);
    readCache.SetLimits(kReadCacheItems, settings.cacheBytes);

    slotSize = SlotSizeFor(settings.requestedSlotSize);
    capacity = std::max<uint64_t>(settings.capacity, 1);
    slotsPerFile = SlotsPerFileFor(slotSize, capacity);
    tag = settings.tag;
    nextFreeId = 1;
    liveCount = 0;

    int32_t result = kStorageOk;
    uint8_t header[kHeaderSize] = {};
    int fd = OpenStoreFile(headerPath.c_str(), O_RDONLY);
    int64_t got = fd >= 0 ? ReadSomeAt(fd, header, kHeaderSize, 0) : -1;
    if (fd >= 0)
        close(fd);
    bool allZero = std::all_of(header, header + kHeaderSize, [](uint8_t b) { return b == 0; });
    bool usable = got == kHeaderSize && !allZero && GetLE64(header) >= 1 && GetLE32(header + 16) >= 4 &&
                  GetLE32(header + 20) >= 1 && GetLE64(header + 24) >= 1;
    // Ids already handed out map to offsets through slotSize and slotsPerFile, so the stored
    // values must win over the requested ones.
    if (usable) {
        nextFreeId = GetLE64(header);
        liveCount = GetLE32(header + 8);
        slotSize = static_cast<int32_t>(GetLE32(header + 16));
        slotsPerFile = GetLE32(header + 20);
        capacity = GetLE64(header + 24);
        tag = GetLE32(header + 32);
    } else {
        // A header that could not be opened counts as a new store and leaves the result
        // kStorageOk.
        if (fd >= 0)
            result = kEntryHeaderReplaced;
        PutLE64(header, nextFreeId);
        PutLE32(header + 8, 0);
        PutLE32(header + 12, 0);
        PutLE32(header + 16, static_cast<uint32_t>(slotSize));
        PutLE32(header + 20, static_cast<uint32_t>(slotsPerFile));
        PutLE64(header + 24, capacity);
        PutLE32(header + 32, tag);
        fd = OpenStoreFile(headerPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        if (fd >= 0) {
            WriteAllAt(fd, header, kHeaderSize, 0);
            fdatasync(fd);
            close(fd);
        }
    }

    // current points at an object owned by dataFiles, so it is dropped before they are.
    current = nullptr;
    dataFiles.clear();
    // Objects are made when a file is first needed; only the files the
    // pre-size budget covers are made (and created on disk) now.
    uint64_t objects = std::min<uint64_t>(kMaxDataFiles, std::max<uint64_t>(1, 2 * capacity / slotsPerFile));
    dataFiles.resize(objects);
    int64_t fileBytes = static_cast<int64_t>(slotsPerFile) * slotSize;
    int64_t budget = settings.presizeBudget;
    // Existing files use up budget too. With 1,000,000 slots of 32 bytes and a 2 MB budget, file 0
    // gets a limit of 2 MB, the budget falls to 0 and file 1 waits for its first use.
    for (uint64_t n = 0; n < objects && budget > 0; ++n) {
        CBlockFile* file = DataFile(n);
        if (access(file->Path(), F_OK) != 0) {
            file->SetPresizeLimit(std::min(budget, fileBytes));
            if (file->Create() != kStorageOk && result == kStorageOk)
                result = kEntryDataFileFailed;
            file->SetPresizeLimit(settings.presizeBudget);
        }
        budget -= std::min(budget, fileBytes);
    }
    // GetRead rebuilds the reader only when the path changes, so one left from an earlier Open
    // would keep the old geometry.
    reader.reset();
    return result;
}

// Attaching the list adds 4 bytes to each record's prefix, so it must happen before entries are
// added or read. A failed load leaves the store without the new list.
bool CEntryStore::CreateFreeList()
{
    auto list = std::make_unique<CFreeList>();
    if (!list->Load(folder.c_str(), prefix.c_str()))
        return false;
    freeList = std::move(list);
    return true;
}

// Rounds up over prefix and payload: with 32-byte slots, a tag and a free list, a payload of 60
// makes 68 bytes and takes 3 slots.
int32_t CEntryStore::SlotsFor(int32_t payload) const
{
    int32_t bytes = payload + RecordPrefix();
    return (bytes + slotSize - 1) / slotSize;
}

CBlockFile* CEntryStore::DataFile(size_t number)
{
    std::unique_ptr<CBlockFile>& file = dataFiles[number];
    if (!file) {
        file = std::make_unique<CBlockFile>(DataFilePath(number).c_str(), slotSize, static_cast<int64_t>(slotsPerFile));
        file->SetPresizeLimit(settings.presizeBudget);
    }
    return file.get();
}

// Ids start at 1, hence the subtraction: with 1,500,000 slots per file, id 1,500,000 is the last
// of file 0 and 1,500,001 the first of file 1. A failed Create is final only if the file is still
// not there.
CBlockFile* CEntryStore::FileFor(uint64_t id)
{
    if (id == 0)
        return nullptr;
    uint64_t number = (id - 1) / slotsPerFile;
    if (number >= dataFiles.size())
        return nullptr;
    CBlockFile* file = DataFile(number);
    if (current != file) {
        if (current)
            current->Close();
        current = file;
    }
    if (!file->IsOpen() && (file->Create() < kStorageOk && access(file->Path(), F_OK) != 0))
        return nullptr;
    return file->Open() ? file : nullptr;
}

// entry.slots must already cover the prefix and the payload, because it alone sets the buffer
// size. ReadEntry expects the same prefix order.
void CEntryStore::EncodeRecord(const CStoreEntry& entry, std::vector<uint8_t>& out) const
{
    out.assign(static_cast<size_t>(entry.slots) * slotSize, 0);
    uint8_t* at = out.data();
    if (tag) {
        PutLE32(at, tag);
        at += 4;
    }
    if (freeList) {
        PutLE32(at, entry.slots);
        at += 4;
    }
    entry.Encode(at);
}

// The modified flag is cleared only after a full write, so an entry that failed here is tried
// again by the next commit if it is still cached.
int32_t CEntryStore::WriteEntry(uint64_t id, CStoreEntry& entry)
{
    if (!entry.modified)
        return kStorageOk;
    if (id == 0 || id > capacity)
        return kEntryBadId;
    CBlockFile* file = FileFor(id);
    if (!file)
        return kEntryNoFile;
    if (!file->SeekSlotIfNeeded(id))
        return kEntryBadId;
    std::vector<uint8_t> record;
    EncodeRecord(entry, record);
    if (file->Write(record.data(), slotSize, entry.slots) != entry.slots)
        return kEntryNoFile;
    entry.modified = false;
    highestWritten = std::max(highestWritten, id);
    return kStorageOk;
}

// Reads in two steps, because the length is known only from the fixed fields: the first slots give
// the payload size, and the rest of the run is read if it needs more.
std::unique_ptr<CStoreEntry> CEntryStore::ReadEntry(CBlockFile& file, uint64_t id) const
{
    // The first slots hold the record's prefix and the fixed part of its fields.
    int32_t firstSlots = SlotsFor(CStoreEntry::FixedPayload(settings.kind));
    if (id + firstSlots - 1 > capacity)
        return nullptr;
    std::vector<uint8_t> record(static_cast<size_t>(firstSlots) * slotSize);
    if (!file.SeekSlot(id) || file.Read(record.data(), slotSize, firstSlots) != firstSlots)
        return nullptr;
    const uint8_t* at = record.data();
    if (tag) {
        if (GetLE32(at) != tag)
            return nullptr;
        at += 4;
    }
    uint32_t storedSlots = 0;
    if (freeList) {
        storedSlots = GetLE32(at);
        at += 4;
    }
    int32_t prefixBytes = static_cast<int32_t>(at - record.data());
    int32_t payload = CStoreEntry::StoredPayload(settings.kind, at, static_cast<int32_t>(record.size()) - prefixBytes);
    if (payload < 0)
        return nullptr;
    int32_t slots = SlotsFor(payload);
    // The stored count may exceed what the payload needs, and is then kept so that Delete frees
    // the whole run: stored 3 for a need of 2 is accepted, stored 1 is refused.
    if (freeList && (storedSlots < static_cast<uint32_t>(slots) || storedSlots > CFreeList::kMaxRun))
        return nullptr;
    if (freeList)
        slots = static_cast<int32_t>(storedSlots);
    if (id + slots - 1 > capacity)
        return nullptr;
    if (slots > firstSlots) {
        record.resize(static_cast<size_t>(slots) * slotSize);
        uint8_t* rest = record.data() + static_cast<size_t>(firstSlots) * slotSize;
        // No seek is made here; the read carries on from where the first one ended.
        if (file.Read(rest, slotSize, slots - firstSlots) != slots - firstSlots)
            return nullptr;
    }
    auto entry = std::make_unique<CStoreEntry>(settings.kind);
    if (!entry->Decode(record.data() + prefixBytes, static_cast<int32_t>(record.size()) - prefixBytes))
        return nullptr;
    entry->id = id;
    entry->slots = static_cast<uint32_t>(slots);
    entry->modified = false;
    entry->useCount = 1;
    return entry;
}

// The first check is rough, as liveCount counts entries and not slots; the range check further
// down decides. With both writeNow and keep false, the slots are taken but the contents are
// dropped.
uint64_t CEntryStore::Add(std::unique_ptr<CStoreEntry> entry, bool writeNow, bool keep)
{
    if (!entry || ((capacity >> 32) == 0 && capacity < liveCount))
        return 0;
    uint32_t slots = static_cast<uint32_t>(SlotsFor(entry->PayloadSize()));
    uint64_t id = 0;
    if (freeList) {
        uint32_t length = slots;
        if (freeList->Allocate(&id, &length) == 0)
            id = 0;
    }
    bool fresh = id == 0;
    if (fresh)
        id = nextFreeId;
    // Tests the last slot of the run against the capacity and the data files: with a capacity of
    // 1,000,000, a run of 3 at id 999,999 would end at 1,000,001 and is refused. nextFreeId moves
    // only after this, so a refusal leaves no gap.
    if (id + slots - 1 > capacity || (id + slots - 2) / slotsPerFile >= dataFiles.size()) {
        if (!fresh)
            freeList->Release(id, slots);
        return 0;
    }
    if (fresh)
        nextFreeId += slots;
    entry->id = id;
    entry->slots = slots;
    entry->modified = true;
    if (writeNow) {
        WriteEntry(id, *entry);
        if (settings.closeAfterWrite && current)
            current->Close();
    }
    if (keep) {
        // Room is made before the insert, so the new entry cannot be among those dropped.
        MakeRoom(1);
        entry->useCount = 1;
        cache.Insert(std::move(entry));
    }
    ++liveCount;
    return id;
}

// A miss can commit through MakeRoom, which also empties the read cache and so ends pointers from
// GetRead.
CStoreEntry* CEntryStore::Get(uint64_t id, bool cacheOnly)
{
    if (CStoreEntry* cached = cache.Find(id))
        return cached;
    if (cacheOnly || !ValidId(id))
        return nullptr;
    CBlockFile* file = FileFor(id);
    if (!file)
        return nullptr;
    std::unique_ptr<CStoreEntry> entry = ReadEntry(*file, id);
    if (!entry)
        return nullptr;
    MakeRoom(1);
    return cache.Insert(std::move(entry));
}

// Skips the main cache, so a change not yet written back is not seen here.
CStoreEntry* CEntryStore::GetRead(uint64_t id)
{
    if (CStoreEntry* cached = readCache.Find(id))
        return cached;
    if (!ValidId(id))
        return nullptr;
    uint64_t number = (id - 1) / slotsPerFile;
    if (number >= dataFiles.size())
        return nullptr;
    if (!reader || std::string(reader->Path()) != DataFilePath(number)) {
        reader = std::make_unique<CBlockFile>(DataFilePath(number).c_str(), slotSize,
                                              static_cast<int64_t>(slotsPerFile));
        if (!reader->Open(true))
            return nullptr;
    }
    // Writes still held by the current file are pushed out first, so that the separate reader can
    // see them.
    if (current)
        current->Flush();
    std::unique_ptr<CStoreEntry> entry = ReadEntry(*reader, id);
    if (!entry)
        return nullptr;
    if (readCache.Items() >= readCache.MaxItems())
        readCache.Clear();
    return readCache.Insert(std::move(entry));
}

// The id and slot count are copied before the cache lets go of the entry. Without a free list the
// run is not used again, since Add only moves nextFreeId forward.
void CEntryStore::Delete(CStoreEntry* entry)
{
    if (!entry)
        return;
    uint64_t id = entry->id;
    uint32_t slots = entry->slots;
    entry->modified = false;
    if (freeList && id != 0)
        freeList->Release(id, slots);
    cache.Remove(id);
    readCache.Remove(id);
    if (liveCount > 0)
        --liveCount;
}

// A cached entry is rekeyed rather than just renumbered, because commits place entries by their
// cache key.
int32_t CEntryStore::SetId(uint64_t newId, CStoreEntry* entry)
{
    if (newId == 0 || newId > capacity)
        return kEntryBadId;
    if (!entry || !entry->modified)
        return kStorageOk;
    uint64_t oldId = entry->id;
    if (cache.Find(oldId) == entry)
        cache.Rekey(oldId, newId);
    else
        entry->id = newId;
    return kStorageOk;
}

// The id must be an entry's first slot: from 5 with 3 slots the next is 8. That sum is made before
// the second Get, which may drop the first entry.
CStoreEntry* CEntryStore::NextEntry(uint64_t id)
{
    CStoreEntry* entry = Get(id);
    if (!entry)
        return nullptr;
    uint64_t next = id + entry->slots;
    return next < nextFreeId ? Get(next) : nullptr;
}

// Stages entries, counters, free list and partner writes in one journal, so that a single Commit
// covers them all.
int32_t CEntryStore::Commit()
{
    readCache.Clear();
    if (!settings.journaled)
        return CommitInPlace(false);
    if (current)
        current->Flush();
    std::vector<uint8_t> record;
    for (auto& [id, entry] : cache.Entries()) {
        if (!entry->modified)
            continue;
        uint64_t number = (id - 1) / slotsPerFile;
        if (number >= dataFiles.size())
            continue;
        EncodeRecord(*entry, record);
        journal->Stage(DataFilePath(number).c_str(), CBlockFile::SlotOffset(id, slotSize, static_cast<int64_t>(slotsPerFile)),
                       record.data(), static_cast<int32_t>(record.size()));
        entry->modified = false;
        highestWritten = std::max(highestWritten, id);
    }
    // Only the first 12 header bytes change; the geometry behind them stays as Open left it.
    uint8_t counters[12];
    PutLE64(counters, nextFreeId);
    PutLE32(counters + 8, liveCount);
    journal->Stage(headerPath.c_str(), 0, counters, sizeof counters);
    if (freeList)
        freeList->StageSave(*journal);
    if (partner)
        partner->StageWrites(*journal);
    return journal->Commit();
}

// Leaves the free list and the partner alone; those are written only on the journaled path.
// Failures return kJournalFailed here too, so callers can treat both paths alike.
int32_t CEntryStore::CommitInPlace(bool durable)
{
    int32_t result = kStorageOk;
    for (auto& [id, entry] : cache.Entries()) {
        if (!entry->modified)
            continue;
        unsyncedFiles.insert(static_cast<size_t>((id - 1) / slotsPerFile));
        if (WriteEntry(id, *entry) != kStorageOk)
            result = kJournalFailed;
    }
    if (current && !current->Flush())
        result = kJournalFailed;
    if (durable) {
        // The set gathers files over earlier non-durable commits and is emptied only after full
        // success. Syncing comes before the header write, so the new counters follow these entries
        // to disk.
        for (size_t number : unsyncedFiles) {
            if (number >= dataFiles.size())
                continue;
            CBlockFile* file = DataFile(number);
            if (!(file->IsOpen() || file->Open()) || !file->Sync())
                result = kJournalFailed;
            if (file != current)
                file->Close();
        }
        if (result == kStorageOk)
            unsyncedFiles.clear();
    }
    uint8_t counters[12];
    PutLE64(counters, nextFreeId);
    PutLE32(counters + 8, liveCount);
    // Opened without O_CREAT: a header that has gone missing makes the commit fail.
    int fd = OpenStoreFile(headerPath.c_str(), O_WRONLY);
    if (fd < 0 || !WriteAllAt(fd, counters, sizeof counters, 0) || (durable && fdatasync(fd) != 0))
        result = kJournalFailed;
    if (fd >= 0)
        close(fd);
    return result;
}

// With a limit of 1000 items and a count of 1, nothing happens up to 997 items unless the byte
// limit is reached; at 998 the cache is cut to 849. The commit must precede the drop, or changes
// in dropped entries would be lost.
void CEntryStore::MakeRoom(int32_t count)
{
    if (cache.Items() == 0)
        return;
    if (cache.Items() + count < cache.MaxItems() - 1 && cache.Bytes() < cache.MaxBytes())
        return;
    if (cache.AnyModified())
        Commit();
    int32_t items = std::max(0, cache.MaxItems() * 85 / 100 - count);
    cache.DropLeastUsed(items, cache.MaxBytes() / 8 * 7, 0);
}

bool CEntryStore::CacheNeedsWork() const
{
    return cache.Items() >= cache.MaxItems() * 9 / 10 || cache.Bytes() >= cache.MaxBytes() / 10 * 9;
}

// Commit would run the in-place path without syncing, so a store without the journal calls it
// directly as durable. Pointers from Get and GetRead end here.
int32_t CEntryStore::Flush()
{
    readCache.Clear();
    int32_t result = settings.journaled ? Commit() : CommitInPlace(true);
    cache.Clear();
    if (current && settings.closeAfterWrite)
        current->Close();
    return result;
}

// Entries are judged by their old use counts before these are lowered. Halving turns 9 into 5 and
// keeps 1 at 1; the other way turns 9 into 5 and 3 into 0.
int32_t CEntryStore::Maintain(int32_t minUse, int32_t count, bool halve)
{
    readCache.Clear();
    int32_t result = Commit();
    cache.DropUsedBelow(minUse);
    for (auto& [id, entry] : cache.Entries())
        entry->useCount = halve ? entry->useCount / 2 + 1 : entry->useCount - std::min(entry->useCount, 4);
    int32_t itemLimit = cache.MaxItems() * 9 / 10;
    int64_t byteLimit = cache.MaxBytes() / 10 * 9;
    if (count > 0 || cache.Items() > itemLimit || cache.Bytes() > byteLimit) {
        if (cache.Items() > cache.MaxItems())
            count = std::max(count, 2 * (cache.Items() - cache.MaxItems()));
        // With a limit of 1000 items, a count of 50 takes 800 items to 750, but 980 items to 900.
        int32_t items = count > 0 ? std::min(itemLimit, cache.Items() - count) : itemLimit;
        cache.DropLeastUsed(std::max(items, 1), byteLimit, 1);
    }
    if (current) {
        current->Close();
        current = nullptr;
    }
    return result;
}
