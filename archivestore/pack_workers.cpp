// The packer's helper threads.
#include "archivestore/pack_workers.h"

#include "archivestore/pack_format.h"
#include "archivestore/spool_batch_reader.h"
#include "message/message_file_header.h"
#include "net/archiveproto/archive_proto.h"

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A day: a Date: further ahead of the arrival than this is not believed.
constexpr int64_t kMaxDateAhead = 86400;

}  // namespace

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

PreparedFile PrepareSpooledFile(const SpoolRecord& record, int64_t arrived, size_t textLimit,
                                const CPackCatalog& catalog, CPackCompressor& compressor)
{
    PreparedFile file;
    if (record.index == kArchiveIndexXml) {
        file.records = ScanAttachmentRecords(record.bytes);
        if (file.records.empty())
            return file;
        file.kind = PreparedFile::kAttachments;
        file.raw = record.bytes;
        file.key = StoreKeyOf(file.raw);
        if (!catalog.Has(kPackAttachment, file.key)) {
            file.stored = compressor.Compress(file.raw);
            file.compressed = true;
        }
        return file;
    }
    MessageFileHeader header;
    ArrivalEnvelope parties;
    if (record.index != kArchiveIndexEml ||
        ReadMessageFileHeader(record.bytes, static_cast<int64_t>(record.bytes.size()), header) != kMessageFileOk ||
        header.placeholder || !ReadArrivalEnvelope(record.bytes, parties, textLimit))
        return file;
    file.kind = PreparedFile::kMessage;
    file.raw = record.bytes.substr(kMessageFileHeaderSize, header.contentLength);
    file.key = StoreKeyOf(file.raw);
    if (!catalog.Has(kPackBlob, file.key)) {
        file.stored = compressor.Compress(file.raw);
        file.compressed = true;
    }
    file.arrivalKey = ArrivalKeyOf(file.key, parties);
    file.arrival.index = record.index;
    file.arrival.arrived = arrived;
    file.arrival.ref = NewArchiveRef();
    file.arrival.name.assign(record.name);
    file.arrival.blob = file.key;
    file.arrival.envelope.assign(record.bytes.substr(header.envelopeOffset));
    file.encodedArrival = EncodeArrival(file.arrival);
    file.storedArrival = compressor.Compress(file.encodedArrival);
    file.message = MakeIndexedMessage(file.arrival, parties, BlobPlace{}, static_cast<int64_t>(file.raw.size()));
    file.message.texts = IndexTextsOf(file.message);
    return file;
}

CPackWorkers::CPackWorkers(int threads, int nice)
{
    for (int i = 0; i < std::max(threads, 1); ++i)
        this->threads.emplace_back([this, nice] { Work(nice); });
}

CPackWorkers::~CPackWorkers()
{
    Wait();
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void CPackWorkers::Begin(size_t pieces, Piece run)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        piece = std::move(run);
        count = pieces;
        next = 0;
        finished = 0;
    }
    wake.notify_all();
}

void CPackWorkers::Wait()
{
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [this] { return !piece || finished == count; });
    piece = nullptr;
}

void CPackWorkers::Work(int nice)
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
    CPackCompressor compressor;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || (piece && next < count); });
        if (stopping)
            return;
        size_t at = next++;
        // The function stays until every piece has finished.
        const Piece* run = &piece;
        guard.unlock();
        (*run)(at, compressor);
        guard.lock();
        if (++finished == count)
            done.notify_all();
    }
}
