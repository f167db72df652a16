// The packer thread.
#include "archivestore/archive_packer.h"

#include "archivestore/archive_store.h"
#include "archivestore/arrival_envelope.h"
#include "archivestore/attachment_record.h"
#include "archivestore/pack_format.h"
#include "archivestore/pack_reader.h"
#include "core/logs/log.h"
#include "net/archiveproto/archive_proto.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used for the packer's own thread and handed to its workers, so both give way to the threads that
// serve requests.
constexpr int kPackerNice = 10;
// Pages of segments merged in one transaction while idle: tens of
// milliseconds, the longest a new group waits for the merge in hand.
constexpr int kIdleMergePages = 256;

}  // namespace

CArchivePacker::CArchivePacker(CArchiveStore& owner) : store(owner) {}

// Run works on this object's members, so the thread ends before they are destroyed.
CArchivePacker::~CArchivePacker()
{
    Stop();
}

void CArchivePacker::Start()
{
    thread.StartBody([this](std::stop_token stop) { Run(stop); });
}

void CArchivePacker::Stop()
{
    thread.Stop();
}

// The flag is set under the lock that Run's wait checks it with; otherwise a wake falling between
// the check and the wait would be lost.
void CArchivePacker::Wake()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        woken = true;
    }
    wake.notify_all();
}

// Clearing pauseTold lets the new pause be logged once more, and setting woken ends Run's wait at
// once, whether packing pauses or resumes.
void CArchivePacker::SetPaused(bool pause)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        paused = pause;
        pauseTold = false;
        woken = true;
    }
    wake.notify_all();
}

// Brings the pack folder back to the end the index has recorded. With an end in pack 3 at offset
// 1000, packs 1 and 2 are left alone, pack 3 is cut to 1000 bytes if it is longer, and pack 4 is
// removed.
int CArchivePacker::CutPacks(const std::vector<uint64_t>& numbers, const PackPosition& end)
{
    for (uint64_t number : numbers) {
        if (number < end.pack)
            continue;
        std::string name = PackFileName(static_cast<uint32_t>(number));
        if (number > end.pack) {
            if (unlinkat(store.PacksFd(), name.c_str(), 0) != 0)
                return kStoreIOError;
            if (store.Log())
                store.Log()->Printf(kLogWarning, kLogGeneral, "Pack %llu held no committed batch and was removed",
                                    static_cast<unsigned long long>(number));
            continue;
        }
        // O_NOFOLLOW makes the open fail on a symbolic link, so the cut cannot land on a file
        // elsewhere.
        int fd = openat(store.PacksFd(), name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0) {
            if (fd >= 0)
                close(fd);
            return kStoreIOError;
        }
        bool cut = static_cast<uint64_t>(info.st_size) > end.offset;
        // The new length is synced before anything is appended after it.
        bool good = !cut || (ftruncate(fd, static_cast<off_t>(end.offset)) == 0 && fsync(fd) == 0);
        close(fd);
        if (!good)
            return kStoreIOError;
        if (cut && store.Log())
            store.Log()->Printf(kLogWarning, kLogGeneral, "Pack %u cut to its committed end at offset %llu", end.pack,
                                static_cast<unsigned long long>(end.offset));
    }
    // Syncing the folder makes the removals durable as well.
    return fsync(store.PacksFd()) == 0 ? kStoreOk : kStoreIOError;
}

// Brings catalog, index and packs into step before anything is packed. It collects what the index
// already holds, cuts the packs to the recorded end, scans them into the catalog while noting
// records the index lacks, opens the writer, indexes what was noted and finally records the end.
// The order matters: the scan must not see bytes about to be cut, and reading an arrival back
// needs the catalog to find its blob.
int CArchivePacker::OpenPacks(CPackWorkers& workers)
{
    if (store.Index().Open(store.Settings().dataFolder + "index/ostrel.db", store.Log()) != kStoreOk)
        return kStoreIOError;
    // Places are kept as pack and offset; the records themselves are read again later, in batches.
    std::vector<std::pair<uint32_t, uint64_t>> unindexed;
    std::vector<std::pair<uint32_t, uint64_t>> unindexedFiles;
    // Fetched whole before the scan, so each record is tested in memory instead of by a query.
    const std::unordered_set<std::string> indexed = store.Index().Arrivals();
    const std::unordered_set<std::string> indexedFiles = store.Index().AttachmentFiles();
    // Messages whose text rows a crash between a batch's two commits left
    // out (or all, with the text database made anew): their arrivals are
    // read back from the packs for them.
    std::unordered_map<std::string, int64_t> untexted;
    for (auto& [id, arrival] : store.Index().Untexted())
        untexted.emplace(std::move(arrival), id);
    std::vector<std::pair<uint32_t, uint64_t>> textless;
    std::vector<int64_t> textlessIds;
    std::vector<uint64_t> numbers = ListNumberedFiles(store.PacksFd(), ".pack");
    // Bytes past the recorded end come from a batch synced into the packs
    // but never committed, which is then still in the spool; with the
    // spool empty at the store's start they were committed to an index
    // other than this one (restored from a copy, say) and are kept and
    // indexed. (A batch spooled since then has not reached the packs.)
    std::optional<PackPosition> recorded = store.Index().PackEnd();
    if (!store.SpoolLeftAtOpen())
        recorded.reset();
    // A store opened again scans the packs as they are now.
    store.Catalog().Clear();
    if (recorded) {
        if (CutPacks(numbers, *recorded) != kStoreOk)
            return kStoreIOError;
        // Packs after the recorded one were just removed, so their numbers must go too: 1, 2, 3, 4
        // with an end in pack 3 becomes 1, 2, 3. The binary search relies on ascending numbers.
        numbers.erase(std::upper_bound(numbers.begin(), numbers.end(), recorded->pack), numbers.end());
    }
    uint32_t last = 0;
    uint64_t lastEnd = 0;
    for (uint64_t number : numbers) {
        uint32_t pack = static_cast<uint32_t>(number);
        uint64_t validEnd = 0;
        int rc = ScanPack(store.PacksFd(), pack, false,
                          [&](const PackRecordInfo& info, const std::string&) {
                              store.Catalog().Add(pack, info);
                              if (info.type == kPackArrival && !indexed.count(StoreKeyBytes(info.key)))
                                  unindexed.emplace_back(pack, info.offset);
                              // The emptiness test spares making the key a second time when no
                              // texts are missing, the usual case.
                              if (info.type == kPackArrival && !untexted.empty()) {
                                  auto found = untexted.find(StoreKeyBytes(info.key));
                                  if (found != untexted.end()) {
                                      // The two lists grow together, as IndexFromPacks pairs place
                                      // and id by position. Erasing the entry keeps a second
                                      // arrival with the same key from being taken, and leaves in
                                      // untexted what the packs do not hold.
                                      textless.emplace_back(pack, info.offset);
                                      textlessIds.push_back(found->second);
                                      untexted.erase(found);
                                  }
                              }
                              if (info.type == kPackAttachment && !indexedFiles.count(StoreKeyHex(info.key)))
                                  unindexedFiles.emplace_back(pack, info.offset);
                          },
                          validEnd);
        // Damage does not end the start: the records before it are already noted, and the scan
        // goes on with the next pack.
        if (rc != kStoreOk && store.Log())
            store.Log()->Printf(kLogWarning, kLogGeneral, "Pack %u ends in damaged bytes after offset %llu", pack,
                                static_cast<unsigned long long>(validEnd));
        last = pack;
        lastEnd = validEnd;
    }
    if (recorded && (numbers.empty() || last != recorded->pack)) {
        // The pack the index ends in is missing: begun at its recorded place.
        last = recorded->pack;
        lastEnd = 0;
    }
    // A pack already at its size takes no more: with a size of 100 and an end at 100 in pack 4,
    // writing begins in pack 5 at 0.
    if (!numbers.empty() && lastEnd >= store.Settings().packSize) {
        ++last;
        lastEnd = 0;
    }
    // The active pack ends at the recorded end, or without one (a new or
    // rebuilt index) at its last whole record.
    if (writer.Open(store.PacksFd(), last, lastEnd, store.Settings().packSize) != kStoreOk)
        return kStoreIOError;
    if (IndexFromPacks(unindexed, workers) != kStoreOk || IndexFilesFromPacks(unindexedFiles) != kStoreOk ||
        IndexFromPacks(textless, workers, &textlessIds) != kStoreOk)
        return kStoreIOError;
    if (!textlessIds.empty() && store.Log())
        store.Log()->Printf(kLogWarning, kLogGeneral, "The texts of %zu indexed messages were indexed again",
                            textlessIds.size());
    if (!untexted.empty() && store.Log())
        store.Log()->Printf(kLogError, kLogCritical, "The packs lack the arrivals of %zu indexed messages",
                            untexted.size());
    // Adds no rows and records just the writer's place, so the next start has an end to cut to
    // even if nothing is packed before then.
    return store.Index().Add({}, {}, PackPosition{writer.Number(), writer.End()});
}

// Adds the attachment files in transactions of up to 512: 1000 places make one of 512 and one of
// 488. A record that cannot be read is passed over.
int CArchivePacker::IndexFilesFromPacks(const std::vector<std::pair<uint32_t, uint64_t>>& places)
{
    constexpr size_t kIndexBatch = 512;
    std::vector<IndexedAttachmentFile> files;
    for (size_t i = 0; i < places.size(); ++i) {
        PackRecordInfo info;
        std::string bytes;
        if (ReadPackRecord(store.PacksFd(), places[i].first, places[i].second, info, bytes) == kStoreOk)
            files.push_back(IndexedAttachmentFile{StoreKeyHex(info.key), ScanAttachmentRecords(bytes)});
        // The second test flushes the remainder at the last place, even when that place itself
        // could not be read.
        if (files.size() == kIndexBatch || i + 1 == places.size()) {
            if (store.Index().Add({}, files) != kStoreOk)
                return kStoreIOError;
            files.clear();
        }
    }
    return kStoreOk;
}

// With ids, only text rows are added, to messages the index already has, and ids[i] belongs to
// places[i]; without them whole messages are added. A place that cannot be read is logged and
// skipped, while a failure of the index ends the run.
int CArchivePacker::IndexFromPacks(const std::vector<std::pair<uint32_t, uint64_t>>& places, CPackWorkers& workers,
                                   const std::vector<int64_t>* ids)
{
    constexpr size_t kIndexBatch = 512;
    // A batch of places from first is read back and parsed on the workers
    // into read (a place that fails stays empty) while the one before is
    // indexed.
    auto readBatch = [&](size_t first, std::vector<std::optional<IndexedMessage>>& read) {
        // The last batch may be shorter. Resetting the entries keeps results of an earlier batch
        // from being taken for this one's.
        read.assign(std::min(kIndexBatch, places.size() - first), std::nullopt);
        // first is captured by value because readBatch returns while the workers still run. read
        // belongs to the caller and must outlive them. Each worker writes its own entry only, so
        // the vector needs no lock.
        workers.Begin(read.size(), [this, &places, &read, first](size_t i, CPackCompressor&) {
            const auto& [pack, offset] = places[first + i];
            PackRecordInfo info;
            std::string payload;
            ArrivalPayload arrival;
            BlobPlace blob;
            std::string raw;
            ArrivalEnvelope parties;
            // Follows the arrival to its message: the arrival record names a blob, the catalog
            // gives the blob's place, and the blob's bytes joined with the stored envelope give
            // back the file to be parsed. The first step to fail leaves the entry empty.
            if (ReadPackRecord(store.PacksFd(), pack, offset, info, payload) == kStoreOk &&
                DecodeArrival(payload, arrival) && store.Catalog().FindBlob(arrival.blob, blob) &&
                ReadPackRecord(store.PacksFd(), blob.pack, blob.offset, info, raw) == kStoreOk &&
                ReadArrivalEnvelope(JoinMessageFile(raw, arrival.envelope), parties, store.Settings().textLimit)) {
                read[i] = MakeIndexedMessage(arrival, parties, blob, static_cast<int64_t>(raw.size()));
                // Made here once, as a spooled file's are: the index would
                // make them on its own thread for each of its two databases.
                read[i]->texts = IndexTextsOf(*read[i]);
            }
        });
    };
    std::vector<std::optional<IndexedMessage>> read, next;
    if (!places.empty())
        readBatch(0, read);
    for (size_t first = 0; first < places.size(); first += kIndexBatch) {
        // The workers write into read, so they must be done before the swap. After it next holds
        // the finished batch and read is free for the one to follow.
        workers.Wait();
        read.swap(next);
        if (first + kIndexBatch < places.size())
            readBatch(first + kIndexBatch, read);
        std::vector<IndexedMessage> messages;
        std::vector<int64_t> messageIds;
        for (size_t i = 0; i < next.size(); ++i) {
            if (next[i]) {
                messages.push_back(std::move(*next[i]));
                // Ids are copied for readable messages alone, so both lists stay paired when a
                // place in between failed.
                if (ids)
                    messageIds.push_back((*ids)[first + i]);
            } else if (store.Log())
                store.Log()->Printf(kLogError, kLogCritical, "The arrival at %u:%llu cannot be indexed",
                                    places[first + i].first, static_cast<unsigned long long>(places[first + i].second));
        }
        if ((ids ? store.Index().AddTexts(messages, messageIds) : store.Index().Add(messages)) != kStoreOk) {
            // The workers may still be filling read, a local vector, so they must finish before
            // the return destroys it.
            workers.Wait();
            return kStoreIOError;
        }
    }
    return kStoreOk;
}

// Claims a reference for the group being appended; false makes the caller draw another. Those of
// the group being indexed are in flightRefs, as the index may not show them yet, and those of this
// group in batchRefs. The index's own were looked up at the group's start in knownRefs, but only
// for the references the workers drew, so one drawn since is asked for directly.
bool CArchivePacker::TakeRef(int64_t ref, bool drawnAgain)
{
    if (flightRefs.count(ref) || !batchRefs.insert(ref).second)
        return false;
    return drawnAgain ? store.Index().KnownRefs({ref}).empty() : !knownRefs.count(ref);
}

void CArchivePacker::Run(std::stop_token stop)
{
    // Given the thread's own id, this lowers the priority of this thread and not that of the whole
    // process on Linux.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kPackerNice);
    CPackWorkers workers(PackWorkerCount(store.Settings().packThreads), kPackerNice);
    if (OpenPacks(workers) != kStoreOk) {
        store.broken = true;
        if (store.Log())
            store.Log()->Write(kLogError, kLogCritical, "The packs cannot be opened; nothing is packed");
        return;
    }
    // Set only after OpenPacks, as the statistics read the index's counts once this is true.
    store.ready = true;
    for (;;) {
        bool tell = false;
        {
            std::unique_lock<std::mutex> guard(lock);
            // A wake while paused ends the wait too, so that the work it
            // brings is told of at once.
            wake.wait_for(guard, stop, std::chrono::seconds(1), [this] { return woken; });
            if (stop.stop_requested())
                return;
            // Cleared before the work starts, so a wake during packing stays set and the next wait
            // ends at once.
            woken = false;
            // While paused, a round goes on only to tell of waiting files, and once per pause.
            // With files queued, the first round sets tell and pauseTold and logs; later rounds
            // stop here. When not paused, the assignment below clears both.
            if (paused && (pauseTold || store.queue == 0))
                continue;
            tell = pauseTold = paused;
        }
        if (tell) {
            TellPausedWork();
            continue;
        }
        // After a failure the merge is skipped, and the next round tries the spool again.
        if (PackSpool(workers) == kStoreOk)
            MergeWhileIdle();
    }
}

void CArchivePacker::TellPausedWork()
{
    if (store.Log())
        store.Log()->Printf(kLogService, kLogGeneral, "Indexing is paused; %lld files wait in the queue",
                            static_cast<long long>(store.queue.load()));
}

// Merges in small transactions and looks for other work between them. unmerged is set by PackSpool
// and cleared when no more is left, so an interrupted or failed merge is taken up again after a
// later round of packing.
void CArchivePacker::MergeWhileIdle()
{
    while (unmerged) {
        {
            std::lock_guard<std::mutex> guard(lock);
            // woken is read but left set, so Run's next wait returns at once and takes up the new
            // work.
            if (woken || paused || thread.IsStopRequested())
                return;
        }
        auto began = std::chrono::steady_clock::now();
        bool more = false;
        if (store.Index().MergeSegments(kIdleMergePages, more) != kStoreOk) {
            if (store.Log())
                store.Log()->Write(kLogWarning, kLogGeneral, "The index's segments could not be merged");
            return;
        }
        unmerged = more;
        // Merging is indexing work too, within the same share.
        Rest(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
}

bool CArchivePacker::StoppingOrPaused()
{
    std::lock_guard<std::mutex> guard(lock);
    return thread.IsStopRequested() || paused;
}

// Gathers whole batches numbered above after and starts the workers on their files without
// waiting. With groupFiles at 100 and batches of 60, 30 and 20 files, the first two make a group
// of 90 and the third starts the next. A first batch is taken whatever its size, so one of 300
// files forms a group alone. Null means the spool holds nothing further.
std::unique_ptr<CArchivePacker::TakenGroup> CArchivePacker::TakeGroup(uint64_t after, CPackWorkers& workers)
{
    auto group = std::make_unique<TakenGroup>();
    SpoolBatchEntry entry;
    for (uint64_t last = after; group->pieces.size() < store.Settings().groupFiles && store.Spool().Next(last, entry);
         last = entry.number) {
        auto batch = std::make_unique<TakenBatch>();
        batch->spooled = entry;
        std::string name = std::to_string(entry.number) + ".batch";
        batch->opened = batch->reader.Open(store.SpoolFd(), name.c_str());
        struct stat info {};
        // An open error alone may pass; the batch is given up only when its name is gone from the
        // folder. errno is tested last because fstatat sets it.
        if (batch->opened == kStoreIOError && fstatat(store.SpoolFd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            // Removed from outside the store: its files leave the queue
            // they were counted in, none of them packed.
            store.Spool().Remove(entry.number);
            store.queue -= entry.files;
            if (store.Log())
                store.Log()->Printf(kLogError, kLogCritical,
                                    "Spool batch %llu of %lld files was removed before it was packed",
                                    static_cast<unsigned long long>(entry.number), static_cast<long long>(entry.files));
            continue;
        }
        // A batch that did not open adds no files but still joins the group, and AppendGroup deals
        // with it in its turn.
        size_t files = batch->opened == kStoreOk ? batch->reader.Records().size() : 0;
        if (!group->batches.empty() && group->pieces.size() + files > store.Settings().groupFiles)
            break;
        // Sized before the workers start, since they fill the entries side by side and the vector
        // must not move under them.
        batch->files.resize(files);
        // The raw pointer stays good while batches grows, because each batch is held by its own
        // unique_ptr.
        for (size_t i = 0; i < files; ++i)
            group->pieces.emplace_back(batch.get(), i);
        group->batches.push_back(std::move(batch));
    }
    if (group->batches.empty())
        return nullptr;
    // The workers hold a bare pointer into the group's pieces, so the group must stay alive and
    // its list unchanged until Wait. Moving the unique_ptr that owns it is harmless.
    workers.Begin(group->pieces.size(), [this, pieces = group->pieces.data()](size_t i, CPackCompressor& compressor) {
        TakenBatch& batch = *pieces[i].first;
        size_t at = pieces[i].second;
        batch.files[at] = PrepareSpooledFile(batch.reader.Records()[at], batch.spooled.arrived,
                                             store.Settings().textLimit, store.Catalog(), compressor);
    });
    return group;
}

// Runs three stages side by side: while one group is appended to the pack, the group after it is
// prepared on the workers and the group before it is indexed. Batches leave the spool only once
// indexed, so after a failure the next call, starting again from 0, finds them still there.
// Returns the first error of the loop, or else that of the last group's indexing.
int CArchivePacker::PackSpool(CPackWorkers& workers)
{
    std::unique_ptr<TakenGroup> group = TakeGroup(0, workers);
    // Lives until the workers are done with it, whatever ends the loop.
    std::unique_ptr<TakenGroup> next;
    int rc = kStoreOk;
    // A stop or pause takes effect between groups; a group begun is appended and indexed in full.
    while (group && !StoppingOrPaused()) {
        auto began = std::chrono::steady_clock::now();
        // The files of this group must be fully prepared before they are appended, and the workers
        // must be free for the next.
        workers.Wait();
        // The next group is prepared while this one is appended.
        next = TakeGroup(group->Last(), workers);
        // A full pack is sealed once the group before is durable in it.
        if (writer.Full() && ((rc = FinishIndexing()) != kStoreOk || (rc = writer.SealIfFull()) != kStoreOk))
            break;
        auto appended = std::make_unique<AppendedGroup>();
        // The numbers are copied because the log line needs them and group is moved just below.
        appended->first = group->batches.front()->spooled.number;
        appended->last = group->Last();
        appended->group = std::move(group);
        if ((rc = AppendGroup(*appended)) != kStoreOk) {
            if (store.Log())
                store.Log()->Printf(kLogError, kLogCritical, "Spool batches %llu to %llu could not be packed",
                                    static_cast<unsigned long long>(appended->first),
                                    static_cast<unsigned long long>(appended->last));
            break;
        }
        // The group before is indexed while this one was appended.
        if ((rc = FinishIndexing()) != kStoreOk)
            break;
        // A group whose batches were all damaged has nothing to index.
        if (!appended->batches.empty())
            StartIndexing(std::move(appended));
        // Freed while the next group is indexed: a group's thousands of
        // texts take milliseconds to free.
        retired.reset();
        unmerged = true;
        group = std::move(next);
        Rest(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    // After a break the workers may still be preparing next, which is destroyed when this function
    // returns.
    workers.Wait();
    // Waited for after an error too, since the indexer still uses the group in flight.
    const int indexed = FinishIndexing();
    retired.reset();
    return rc != kStoreOk ? rc : indexed;
}

// Called only after FinishIndexing, which empties flightRefs. The references move there before the
// next AppendGroup clears batchRefs, so TakeRef keeps seeing them until this group is committed.
void CArchivePacker::StartIndexing(std::unique_ptr<AppendedGroup> appended)
{
    flightRefs = std::move(batchRefs);
    batchRefs.clear();
    inFlight = std::move(appended);
    indexer.Begin([this] { indexed = IndexGroup(*inFlight); });
}

// The result is reset as it is handed over, so one failure is reported once, and a call with no
// group in flight returns kStoreOk. The finished group is kept in retired for PackSpool to free
// later.
int CArchivePacker::FinishIndexing()
{
    indexer.Wait();
    retired = std::move(inFlight);
    flightRefs.clear();
    return std::exchange(indexed, kStoreOk);
}

// Appends the files of a prepared group in spool order and leaves in out what IndexGroup needs.
// Nothing is removed from the spool here except damaged batches, so after an error the others are
// still there to be packed again.
int CArchivePacker::AppendGroup(AppendedGroup& out)
{
    TakenGroup& group = *out.group;
    // A group that failed halfway may have left entries in these members.
    indexing.clear();
    attaching.clear();
    quarantined = false;
    batchRefs.clear();
    std::vector<int64_t> drawn;
    for (const auto& [batch, at] : group.pieces)
        if (batch->files[at].kind == PreparedFile::kMessage)
            drawn.push_back(batch->files[at].arrival.ref);
    // One query for the whole group instead of one for each message.
    knownRefs = store.Index().KnownRefs(drawn);
    indexing.reserve(drawn.size());
    for (const std::unique_ptr<TakenBatch>& batch : group.batches) {
        const SpoolBatchEntry& spooled = batch->spooled;
        // The file is still there but could not be read, so the group fails and the batch is kept
        // for a later round.
        if (batch->opened == kStoreIOError)
            return kStoreIOError;
        if (batch->opened == kStoreCorrupt) {
            // Renamed into place only after its sync: damage from outside.
            // Its files leave the queue they were counted in.
            std::string name = std::to_string(spooled.number) + ".batch";
            std::string kept = "batch-" + std::to_string(spooled.number);
            if (renameat(store.SpoolFd(), name.c_str(), store.QuarantineFd(), kept.c_str()) != 0)
                return kStoreIOError;
            fsync(store.QuarantineFd());
            store.Spool().Remove(spooled.number);
            store.queue -= spooled.files;
            continue;
        }
        const std::vector<SpoolRecord>& records = batch->reader.Records();
        // The position in the batch is passed along because it becomes part of a quarantined
        // file's name.
        for (size_t i = 0; i < records.size(); ++i)
            if (int rc = PackFile(batch->files[i], records[i], spooled.arrived, spooled.number, i); rc != kStoreOk)
                return rc;
        // Quarantined records count too: they were in the queue and leave it with the group.
        out.packed += static_cast<int64_t>(records.size());
        out.batches.push_back(spooled.number);
    }
    out.messages = std::move(indexing);
    out.files = std::move(attaching);
    out.quarantined = quarantined;
    // Recorded in the index together with this group's rows; it is the end that OpenPacks cuts the
    // packs to.
    out.end = PackPosition{writer.Number(), writer.End()};
    // A moved-from vector's contents are unspecified, so both are cleared before the next group.
    indexing.clear();
    attaching.clear();
    return writer.Write();
}

// Runs on the indexer while the packer appends the following group. The order is what makes a
// crash harmless: packs synced, index committed, then spool files removed, so a batch's bytes are
// durable in the packs before its spool file goes.
int CArchivePacker::IndexGroup(AppendedGroup& group)
{
    // The pack is synced while the rows go in; the index commits after.
    // The quarantine folder is synced only when this group put files there.
    int synced = kStoreIOError;
    syncer.Begin([this, &group, &synced] {
        synced = group.quarantined && fsync(store.QuarantineFd()) != 0 ? kStoreIOError : writer.SyncWritten();
    });
    // The function given to Add holds back the commit until the sync is done and refuses it if the
    // sync failed, so the index does not name records that may not be on disk.
    int rc = store.Index().Add(group.messages, group.files, group.end, [this, &synced] {
        syncer.Wait();
        return synced == kStoreOk;
    });
    // Add may fail before it asks for the sync's result; the syncer would then still write to
    // synced after this function had returned.
    syncer.Wait();
    for (size_t i = 0; rc == kStoreOk && i < group.batches.size(); ++i) {
        if (unlinkat(store.SpoolFd(), (std::to_string(group.batches[i]) + ".batch").c_str(), 0) != 0)
            rc = kStoreIOError;
        else
            store.Spool().Remove(group.batches[i]);
    }
    if (rc == kStoreOk)
        store.queue -= group.packed;
    else if (store.Log())
        store.Log()->Printf(kLogError, kLogCritical, "Spool batches %llu to %llu could not be indexed",
                            static_cast<unsigned long long>(group.first), static_cast<unsigned long long>(group.last));
    return rc;
}

// Stores a file's content and, for a message, a separate arrival record that refers to it. Content
// already in the catalog is not written again, so the same message arriving twice under different
// arrival keys gives one blob and two arrivals. The blob comes first because the index row needs
// its place.
int CArchivePacker::PackFile(PreparedFile& file, const SpoolRecord& record, int64_t arrived, uint64_t batch,
                             size_t position)
{
    PackRecordInfo info;
    char type = file.kind == PreparedFile::kAttachments ? kPackAttachment : kPackBlob;
    if (file.kind == PreparedFile::kUnparsed)
        return Quarantine(record, batch, position);
    if (!store.Catalog().Has(type, file.key)) {
        // A worker's compressed form is stored as it is; without one the raw bytes go through
        // Append.
        int rc = file.compressed ? writer.AppendStored(type, file.key, file.raw, file.stored, &info)
                                 : writer.Append(type, file.key, file.raw, &info);
        if (rc != kStoreOk)
            return rc;
        store.Catalog().Add(writer.Number(), info);
        // Done only for content newly written; an attachment file already in the packs adds no
        // second entry.
        if (file.kind == PreparedFile::kAttachments)
            attaching.push_back(IndexedAttachmentFile{StoreKeyHex(file.key), std::move(file.records)});
    }
    // Attachment files have no arrival, and a known arrival needs neither a record nor a row.
    if (file.kind == PreparedFile::kAttachments || store.Catalog().Has(kPackArrival, file.arrivalKey))
        return kStoreOk;
    BlobPlace place;
    // Cannot miss: the blob was in the catalog already or has just been added.
    store.Catalog().FindBlob(file.key, place);
    IndexedMessage& message = file.message;
    message.pack = place.pack;
    message.offset = place.offset;
    // The worker's reference, unless the index or this batch has it.
    bool drawn = false;
    // If the worker drew 7 and the index has it, the first call fails, 42 is drawn and asked for
    // with drawn set, and 42 goes into both the row and the arrival.
    while (!TakeRef(file.arrival.ref, drawn)) {
        file.arrival.ref = NewArchiveRef();
        drawn = true;
    }
    message.ref = file.arrival.ref;
    // The form the worker encoded holds its first reference, so after a new draw the arrival must
    // be encoded again.
    int rc = drawn ? writer.Append(kPackArrival, file.arrivalKey, EncodeArrival(file.arrival), &info)
                   : writer.AppendStored(kPackArrival, file.arrivalKey, file.encodedArrival, file.storedArrival, &info);
    if (rc == kStoreOk) {
        store.Catalog().Add(writer.Number(), info);
        indexing.push_back(std::move(message));
    }
    return rc;
}

// Names the file by batch and position, so record 3 of batch 12 becomes "12-3.twml". When the
// batch is packed again after a failure, the same name is truncated and rewritten instead of
// leaving a second copy.
int CArchivePacker::Quarantine(const SpoolRecord& record, uint64_t batch, size_t position)
{
    std::string name = std::to_string(batch) + "-" + std::to_string(position) +
                       (record.index == kArchiveIndexXml ? ".xml" : ".twml");
    std::string_view bytes = record.bytes;
    // Tells IndexGroup to sync the quarantine folder before the index commits and the spool file
    // is removed.
    quarantined = true;
    int fd = openat(store.QuarantineFd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return kStoreIOError;
    bool good = true;
    // write may take only part of the bytes, so the rest is offered again; a result of 0 or less
    // ends the loop as a failure.
    while (!bytes.empty() && good) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        good = n > 0;
        if (good)
            bytes.remove_prefix(static_cast<size_t>(n));
    }
    // This syncs the contents; the new name in the folder is synced later, in IndexGroup.
    good = good && fdatasync(fd) == 0;
    close(fd);
    if (store.Log())
        store.Log()->Printf(kLogWarning, kLogGeneral, "File %s of batch %llu does not parse; kept as quarantine/%s",
                            std::string(record.name).c_str(),
                            static_cast<unsigned long long>(batch), name.c_str());
    return good ? kStoreOk : kStoreIOError;
}

// Sleeps long enough that the work just done fills the configured share of the time: 2 seconds of
// work at a share of 25 gives 2 * 75 / 25 = 6 seconds of rest. The lower bound of 5 rules out a
// division by zero and limits the rest to 19 times the work.
void CArchivePacker::Rest(double busySeconds)
{
    int share = std::clamp(store.NiceJob(), 5, 100);
    if (share >= 100)
        return;
    double idle = busySeconds * (100 - share) / share;
    std::unique_lock<std::mutex> guard(lock);
    // The predicate stays false, so a wake does not cut the rest short; only a stop request or the
    // time running out ends it.
    wake.wait_for(guard, thread.GetStopToken(), std::chrono::duration<double>(idle), [] { return false; });
}
