// The packer's helper threads.
#include "archivestore/pack_workers.h"

#include "archivestore/pack_catalog.h"
#include "archivestore/pack_format.h"
#include "archivestore/spool_batch_reader.h"
#include "message/message_file_header.h"
#include "net/archiveproto/archive_proto.h"

#include <sys/resource.h>
#include <unistd.h>

PreparedFile PrepareSpooledFile(const SpoolRecord& record, size_t textLimit, const CPackCatalog& catalog,
                                CPackCompressor& compressor)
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
    if (record.index != kArchiveIndexEml ||
        ReadMessageFileHeader(record.bytes, static_cast<int64_t>(record.bytes.size()), header) != kMessageFileOk ||
        header.placeholder || !ReadArrivalEnvelope(record.bytes, file.parties, textLimit))
        return file;
    file.kind = PreparedFile::kMessage;
    file.raw = record.bytes.substr(kMessageFileHeaderSize, header.contentLength);
    file.envelope = record.bytes.substr(header.envelopeOffset);
    file.key = StoreKeyOf(file.raw);
    file.arrivalKey = ArrivalKeyOf(file.key, file.parties);
    if (!catalog.Has(kPackBlob, file.key)) {
        file.stored = compressor.Compress(file.raw);
        file.compressed = true;
    }
    return file;
}

CPackWorkers::CPackWorkers(const CPackCatalog& packs, size_t limit, int count, int nice)
    : catalog(packs), textLimit(limit)
{
    for (int i = 0; i < std::max(count, 1); ++i)
        threads.emplace_back([this, nice] { Work(nice); });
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

void CPackWorkers::Begin(const std::vector<SpoolRecord>& batch, std::vector<PreparedFile>& out)
{
    out.clear();
    out.resize(batch.size());
    {
        std::lock_guard<std::mutex> guard(lock);
        records = &batch;
        prepared = &out;
        next = 0;
        finished = 0;
    }
    wake.notify_all();
}

void CPackWorkers::Wait()
{
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [this] { return !records || finished == records->size(); });
    records = nullptr;
    prepared = nullptr;
}

void CPackWorkers::Work(int nice)
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
    CPackCompressor compressor;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || (records && next < records->size()); });
        if (stopping)
            return;
        size_t at = next++;
        const SpoolRecord& record = (*records)[at];
        PreparedFile& out = (*prepared)[at];
        guard.unlock();
        out = PrepareSpooledFile(record, textLimit, catalog, compressor);
        guard.lock();
        if (++finished == records->size())
            done.notify_all();
    }
}
