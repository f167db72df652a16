// A spooled file as the packer takes it, made ready on a worker thread
// (pack_workers.h): parsed, its text extracted, hashed and compressed, with
// its arrival record and its row of the index but for what only the packer
// knows in order (the reference's check and the blob's place).
#pragma once

#include "archivestore/archive_index.h"
#include "archivestore/arrival_envelope.h"
#include "archivestore/attachment_record.h"
#include "archivestore/pack_catalog.h"
#include "archivestore/pack_compressor.h"
#include "archivestore/pack_record.h"
#include "archivestore/store_key.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SpoolRecord;

// What a worker made of one spooled file.
struct PreparedFile {
    enum Kind { kUnparsed, kMessage, kAttachments };
    Kind kind = kUnparsed;
    StoreKey key{};             // of the raw message, or of the .xml file
    std::string_view raw;       // the raw message, or the whole .xml file (in the spool record)
    bool compressed = false;    // stored holds raw as the pack takes it
    StoredPayload stored;
    // Messages only: the arrival record, under a reference drawn at random
    // that the packer still has to check, encoded and compressed; and the
    // message as the index takes it, but for its reference and place.
    StoreKey arrivalKey{};
    ArrivalPayload arrival;
    std::string encodedArrival;
    StoredPayload storedArrival;
    IndexedMessage message;
    // .xml files only:
    std::vector<AttachmentRecord> records;
};

// Prepares one spooled file that arrived at arrived (seconds): a message
// (.twml with a header that is no placeholder, and an envelope) or an .xml
// file holding records; anything else is kUnparsed. Its payload is
// compressed unless catalog holds its key already.
PreparedFile PrepareSpooledFile(const SpoolRecord& record, int64_t arrived, size_t textLimit,
                                const CPackCatalog& catalog, CPackCompressor& compressor);

// Whether a file given to the eml index begins as a plain RFC 822 message
// (a header field line) rather than as a .twml message file: it has no
// envelope to key its arrival by.
bool IsPlainMessage(std::string_view head);

// The index's message of an arrival whose blob lies at blob, with size
// raw bytes; the text is taken from parties.
IndexedMessage MakeIndexedMessage(const ArrivalPayload& arrival, ArrivalEnvelope& parties, const BlobPlace& blob,
                                  int64_t size);
