// The packer thread.
#include "archivestore/archive_packer.h"

#include "archivestore/archive_store.h"
#include "archivestore/arrival_envelope.h"
#include "archivestore/attachment_record.h"
#include "archivestore/pack_format.h"
#include "archivestore/pack_reader.h"
#include "archivestore/spool_batch_reader.h"
#include "core/log.h"
#include "message/message_file_header.h"
#include "net/archiveproto/archive_proto.h"

#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPackerNice = 10;

// A day: a Date: further ahead of the arrival than this is not believed.
constexpr int64_t kMaxDateAhead = 86400;

IndexedMessage MakeIndexedMessage(const ArrivalPayload& arrival, ArrivalEnvelope& parties, const BlobPlace& blob,
                                  int64_t size)
{
    IndexedMessage m;
    m.ref = arrival.ref;
    m.blob = StoreKeyHex(arrival.blob);
    m.arrival = StoreKeyHex(ArrivalKeyOf(arrival.blob, parties));
    m.pack = blob.pack;
    m.offset = blob.offset;
    m.archived = arrival.arrived;
    m.sent = parties.sent > 0 && parties.sent <= arrival.arrived + kMaxDateAhead ? parties.sent : arrival.arrived;
    m.size = size;
    m.from = parties.from;
    m.display = parties.display;
    m.sender = parties.sender;
    m.to = parties.to;
    m.subject = parties.subject;
    m.recipients = parties.recipients;
    m.body = std::move(parties.text.body);
    m.attachmentNames = std::move(parties.text.attachments);
    m.attachments = parties.text.attachmentCount;
    m.headerRecipients = std::move(parties.text.recipients);
    return m;
}

}  // namespace

CArchivePacker::CArchivePacker(CArchiveStore& owner) : store(owner) {}

CArchivePacker::~CArchivePacker()
{
    Stop();
}

void CArchivePacker::Start()
{
    thread = std::thread([this] { Run(); });
}

void CArchivePacker::Stop()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void CArchivePacker::Wake()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        woken = true;
    }
    wake.notify_all();
}

void CArchivePacker::SetPaused(bool pause)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        paused = pause;
        woken = true;
    }
    wake.notify_all();
}

int CArchivePacker::OpenPacks()
{
    if (store.Index().Open(store.Settings().dataFolder + "index/ostrel.db") != kStoreOk)
        return kStoreIOError;
    std::vector<std::pair<uint32_t, uint64_t>> unindexed;
    std::vector<std::pair<uint32_t, uint64_t>> unindexedFiles;
    const std::unordered_set<std::string> indexed = store.Index().Arrivals();
    const std::unordered_set<std::string> indexedFiles = store.Index().AttachmentFiles();
    std::vector<uint64_t> numbers = ListNumberedFiles(store.PacksFd(), ".pack");
    uint32_t last = 0;
    uint64_t lastEnd = 0;
    for (uint64_t number : numbers) {
        uint32_t pack = static_cast<uint32_t>(number);
        uint64_t validEnd = 0;
        int rc = ScanPack(store.PacksFd(), pack, false,
                          [&](const PackRecordInfo& info, const std::string&) {
                              store.Catalog().Add(pack, info);
                              if (info.type == kPackArrival && !indexed.count(StoreKeyHex(info.key)))
                                  unindexed.emplace_back(pack, info.offset);
                              if (info.type == kPackAttachment && !indexedFiles.count(StoreKeyHex(info.key)))
                                  unindexedFiles.emplace_back(pack, info.offset);
                          },
                          validEnd);
        if (rc != kStoreOk && store.Log())
            store.Log()->Printf(kLogWarning, kLogGeneral, "Pack %u ends in damaged bytes after offset %llu", pack,
                                static_cast<unsigned long long>(validEnd));
        last = pack;
        lastEnd = validEnd;
    }
    if (!numbers.empty() && lastEnd >= store.Settings().packSize) {
        ++last;
        lastEnd = 0;
    }
    // The active pack is cut to its last whole record.
    if (writer.Open(store.PacksFd(), last, lastEnd, store.Settings().packSize) != kStoreOk)
        return kStoreIOError;
    if (IndexFromPacks(unindexed) != kStoreOk)
        return kStoreIOError;
    return IndexFilesFromPacks(unindexedFiles);
}

int CArchivePacker::IndexFilesFromPacks(const std::vector<std::pair<uint32_t, uint64_t>>& places)
{
    constexpr size_t kIndexBatch = 512;
    std::vector<IndexedAttachmentFile> files;
    for (size_t i = 0; i < places.size(); ++i) {
        PackRecordInfo info;
        std::string bytes;
        if (ReadPackRecord(store.PacksFd(), places[i].first, places[i].second, info, bytes) == kStoreOk)
            files.push_back(IndexedAttachmentFile{StoreKeyHex(info.key), ScanAttachmentRecords(bytes)});
        if (files.size() == kIndexBatch || i + 1 == places.size()) {
            if (store.Index().Add({}, files) != kStoreOk)
                return kStoreIOError;
            files.clear();
        }
    }
    return kStoreOk;
}

int CArchivePacker::IndexFromPacks(const std::vector<std::pair<uint32_t, uint64_t>>& places)
{
    constexpr size_t kIndexBatch = 512;
    std::vector<IndexedMessage> messages;
    for (size_t i = 0; i < places.size(); ++i) {
        PackRecordInfo info;
        std::string payload;
        ArrivalPayload arrival;
        BlobPlace blob;
        std::string raw;
        ArrivalEnvelope parties;
        if (ReadPackRecord(store.PacksFd(), places[i].first, places[i].second, info, payload) != kStoreOk ||
            !DecodeArrival(payload, arrival) || !store.Catalog().FindBlob(arrival.blob, blob) ||
            ReadPackRecord(store.PacksFd(), blob.pack, blob.offset, info, raw) != kStoreOk ||
            !ReadArrivalEnvelope(JoinMessageFile(raw, arrival.envelope), parties, store.Settings().textLimit)) {
            if (store.Log())
                store.Log()->Printf(kLogError, kLogCritical, "The arrival at %u:%llu cannot be indexed",
                                    places[i].first, static_cast<unsigned long long>(places[i].second));
            continue;
        }
        messages.push_back(MakeIndexedMessage(arrival, parties, blob, static_cast<int64_t>(raw.size())));
        if (messages.size() == kIndexBatch) {
            if (store.Index().Add(messages) != kStoreOk)
                return kStoreIOError;
            messages.clear();
        }
    }
    return store.Index().Add(messages);
}

int64_t CArchivePacker::DrawRef()
{
    for (;;) {
        int64_t ref = NewArchiveRef();
        if (!batchRefs.count(ref) && !store.Index().HasRef(ref)) {
            batchRefs.insert(ref);
            return ref;
        }
    }
}

void CArchivePacker::Run()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kPackerNice);
    if (OpenPacks() != kStoreOk) {
        store.broken = true;
        if (store.Log())
            store.Log()->Write(kLogError, kLogCritical, "The packs cannot be opened; nothing is packed");
        return;
    }
    store.ready = true;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait_for(guard, std::chrono::seconds(1), [this] { return stopping || (woken && !paused); });
            if (stopping)
                return;
            woken = false;
            if (paused)
                continue;
        }
        for (uint64_t number : ListNumberedFiles(store.SpoolFd(), ".batch")) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (stopping || paused)
                    break;
            }
            auto began = std::chrono::steady_clock::now();
            if (PackBatch(number) != kStoreOk) {
                if (store.Log())
                    store.Log()->Printf(kLogError, kLogCritical, "Spool batch %llu could not be packed",
                                        static_cast<unsigned long long>(number));
                break;
            }
            Rest(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        }
    }
}

int CArchivePacker::PackBatch(uint64_t number)
{
    std::string name = std::to_string(number) + ".batch";
    CSpoolBatchReader reader;
    int rc = reader.Open(store.SpoolFd(), name.c_str());
    if (rc == kStoreIOError)
        return rc;
    int64_t arrived = time(nullptr);
    struct stat info {};
    if (fstatat(store.SpoolFd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        arrived = info.st_mtime;
    if (rc == kStoreCorrupt) {
        // Renamed into place only after its sync: damage from outside.
        std::string kept = "batch-" + std::to_string(number);
        if (renameat(store.SpoolFd(), name.c_str(), store.QuarantineFd(), kept.c_str()) != 0)
            return kStoreIOError;
        fsync(store.QuarantineFd());
        return kStoreOk;
    }
    const std::vector<SpoolRecord>& records = reader.Records();
    indexing.clear();
    attaching.clear();
    quarantined = false;
    batchRefs.clear();
    for (size_t i = 0; i < records.size(); ++i)
        if ((rc = PackRecord(records[i], arrived, number, i)) != kStoreOk)
            return rc;
    // The quarantine folder is synced only when this batch put files there.
    if (writer.Sync() != kStoreOk || (quarantined && fsync(store.QuarantineFd()) != 0))
        return kStoreIOError;
    if (store.Index().Add(indexing, attaching) != kStoreOk)
        return kStoreIOError;
    if (unlinkat(store.SpoolFd(), name.c_str(), 0) != 0)
        return kStoreIOError;
    store.queue -= static_cast<int64_t>(records.size());
    return kStoreOk;
}

int CArchivePacker::PackRecord(const SpoolRecord& record, int64_t arrived, uint64_t batch, size_t position)
{
    PackRecordInfo info;
    if (record.index == kArchiveIndexXml) {
        StoreKey key = StoreKeyOf(record.bytes);
        if (store.Catalog().Has(kPackAttachment, key))
            return kStoreOk;
        std::vector<AttachmentRecord> records = ScanAttachmentRecords(record.bytes);
        if (records.empty())
            return Quarantine(record.bytes, batch, position, ".xml");
        int rc = writer.Append(kPackAttachment, key, record.bytes, &info);
        if (rc == kStoreOk) {
            store.Catalog().Add(writer.Number(), info);
            attaching.push_back(IndexedAttachmentFile{StoreKeyHex(key), std::move(records)});
        }
        return rc;
    }
    MessageFileHeader header;
    ArrivalEnvelope parties;
    if (record.index != kArchiveIndexEml ||
        ReadMessageFileHeader(record.bytes, static_cast<int64_t>(record.bytes.size()), header) != kMessageFileOk ||
        header.placeholder || !ReadArrivalEnvelope(record.bytes, parties, store.Settings().textLimit))
        return Quarantine(record.bytes, batch, position, ".twml");
    std::string_view raw = record.bytes.substr(kMessageFileHeaderSize, header.contentLength);
    std::string_view envelope = record.bytes.substr(header.envelopeOffset);
    StoreKey blob = StoreKeyOf(raw);
    if (!store.Catalog().Has(kPackBlob, blob)) {
        int rc = writer.Append(kPackBlob, blob, raw, &info);
        if (rc != kStoreOk)
            return rc;
        store.Catalog().Add(writer.Number(), info);
    }
    StoreKey arrivalKey = ArrivalKeyOf(blob, parties);
    if (store.Catalog().Has(kPackArrival, arrivalKey))
        return kStoreOk;
    BlobPlace place;
    store.Catalog().FindBlob(blob, place);
    ArrivalPayload arrival;
    arrival.index = record.index;
    arrival.arrived = arrived;
    arrival.ref = DrawRef();
    arrival.name.assign(record.name);
    arrival.blob = blob;
    arrival.envelope.assign(envelope);
    int rc = writer.Append(kPackArrival, arrivalKey, EncodeArrival(arrival), &info);
    if (rc == kStoreOk) {
        store.Catalog().Add(writer.Number(), info);
        indexing.push_back(MakeIndexedMessage(arrival, parties, place, static_cast<int64_t>(raw.size())));
    }
    return rc;
}

int CArchivePacker::Quarantine(std::string_view bytes, uint64_t batch, size_t position, const char* suffix)
{
    std::string name = std::to_string(batch) + "-" + std::to_string(position) + suffix;
    quarantined = true;
    int fd = openat(store.QuarantineFd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return kStoreIOError;
    bool good = true;
    while (!bytes.empty() && good) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        good = n > 0;
        if (good)
            bytes.remove_prefix(static_cast<size_t>(n));
    }
    good = good && fdatasync(fd) == 0;
    close(fd);
    if (store.Log())
        store.Log()->Printf(kLogWarning, kLogGeneral, "A file of batch %llu does not parse; kept as quarantine/%s",
                            static_cast<unsigned long long>(batch), name.c_str());
    return good ? kStoreOk : kStoreIOError;
}

void CArchivePacker::Rest(double busySeconds)
{
    int share = std::clamp(store.NiceJob(), 5, 100);
    if (share >= 100)
        return;
    double idle = busySeconds * (100 - share) / share;
    std::unique_lock<std::mutex> guard(lock);
    wake.wait_for(guard, std::chrono::duration<double>(idle), [this] { return stopping; });
}
