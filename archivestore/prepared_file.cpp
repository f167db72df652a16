// Spooled files made ready for the packs and the index.
#include "archivestore/prepared_file.h"

#include "archivestore/pack_format.h"
#include "archivestore/spool_batch_reader.h"
#include "message/message_file_header.h"
#include "net/archiveproto/archive_proto.h"

namespace {

// A day: a Date: further ahead of the arrival than this is not believed.
constexpr int64_t kMaxDateAhead = 86400;

}  // namespace

// Judges by the field name alone: "Subject: x" passes, "My Subject: x" fails for its space and ":
// x" for its empty name. The head given must reach as far as the first colon.
bool IsPlainMessage(std::string_view head)
{
    if (head.starts_with(kMessageFileMagic))
        return false;
    // A field name: printable US-ASCII but the colon, then the colon.
    const size_t colon = head.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    for (char c : head.substr(0, colon))
        if (c < '!' || c > '~')
            return false;
    return true;
}

// Moves the body, attachment names and header recipients out of parties, so a caller that needs
// those must take them beforehand.
IndexedMessage MakeIndexedMessage(const ArrivalPayload& arrival, ArrivalEnvelope& parties, const BlobPlace& blob,
                                  int64_t size)
{
    IndexedMessage m;
    m.ref = arrival.ref;
    m.arrival = StoreKeyBytes(ArrivalKeyOf(arrival.blob, parties));
    m.pack = blob.pack;
    m.offset = blob.offset;
    m.archived = arrival.arrived;
    // For an arrival at 1000000 a sent time up to 1086400 is kept; a later one, or one of zero or
    // less, gives way to the arrival time.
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

// Each early return for a file that is not taken leaves kind at kUnparsed. The raw member of the
// result is a view of the spooled bytes, which must outlast it.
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
        // When the catalog has the key, stored stays empty and compressed stays false, so a caller
        // must look at compressed before using stored.
        if (!catalog.Has(kPackAttachment, file.key)) {
            file.stored = compressor.Compress(file.raw);
            file.compressed = true;
        }
        return file;
    }
    MessageFileHeader header;
    ArrivalEnvelope parties;
    // The order matters: header is filled by the second test before placeholder is read, and
    // parties only by the last.
    if (record.index != kArchiveIndexEml ||
        ReadMessageFileHeader(record.bytes, static_cast<int64_t>(record.bytes.size()), header) != kMessageFileOk ||
        header.placeholder || !ReadArrivalEnvelope(record.bytes, parties, textLimit))
        return file;
    file.kind = PreparedFile::kMessage;
    file.raw = record.bytes.substr(kMessageFileHeaderSize, header.contentLength);
    // The key covers the message without its file header and envelope, so the same message
    // arriving under two envelopes has one blob key.
    file.key = StoreKeyOf(file.raw);
    if (!catalog.Has(kPackBlob, file.key)) {
        file.stored = compressor.Compress(file.raw);
        file.compressed = true;
    }
    // Made from the blob key and the envelope together, while parties is still whole.
    file.arrivalKey = ArrivalKeyOf(file.key, parties);
    file.arrival.index = record.index;
    file.arrival.arrived = arrived;
    file.arrival.ref = NewArchiveRef();
    file.arrival.name.assign(record.name);
    file.arrival.blob = file.key;
    file.arrival.envelope.assign(record.bytes.substr(header.envelopeOffset));
    // The reference is part of these bytes, so whoever replaces it must encode and compress the
    // arrival again and change it in message too.
    file.encodedArrival = EncodeArrival(file.arrival);
    file.storedArrival = compressor.Compress(file.encodedArrival);
    file.message = MakeIndexedMessage(file.arrival, parties, BlobPlace{}, static_cast<int64_t>(file.raw.size()));
    // Works from the finished message, so it has to follow MakeIndexedMessage.
    file.message.texts = IndexTextsOf(file.message);
    return file;
}
