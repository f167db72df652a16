// The packer's helper threads: each file of a spool batch is parsed, its
// text extracted, hashed and compressed on one of them, independently of
// the others, so that the packer thread only has to append the prepared
// records and index them in order; likewise the arrivals read back from the
// packs when the index is made again. One batch is prepared at a time,
// while the packer writes the one before.
#pragma once

#include "archivestore/archive_index.h"
#include "archivestore/arrival_envelope.h"
#include "archivestore/attachment_record.h"
#include "archivestore/pack_catalog.h"
#include "archivestore/pack_compressor.h"
#include "archivestore/pack_record.h"
#include "archivestore/store_key.h"

#include <condition_variable>
#include <functional>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>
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

// The index's message of an arrival whose blob lies at blob, with size
// raw bytes; the text is taken from parties.
IndexedMessage MakeIndexedMessage(const ArrivalPayload& arrival, ArrivalEnvelope& parties, const BlobPlace& blob,
                                  int64_t size);

class CPackWorkers {
public:
    // Runs a piece of a batch on a worker, with the worker's compressor.
    using Piece = std::function<void(size_t, CPackCompressor&)>;

    // Starts threads workers at priority nice.
    CPackWorkers(int threads, int nice);
    CPackWorkers(const CPackWorkers&) = delete;
    CPackWorkers& operator=(const CPackWorkers&) = delete;
    // Waits for the batch in hand, then ends the threads.
    ~CPackWorkers();

    // Starts piece(i) for every i below count and returns at once;
    // whatever the pieces use must stay until Wait returns. The batch
    // before must have been waited for.
    void Begin(size_t count, Piece piece);
    // Returns once every piece of the last Begin has run.
    void Wait();

private:
    void Work(int nice);

    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    Piece piece;          // guarded by lock; empty when no batch is in hand
    size_t count = 0;     // guarded by lock; pieces of the batch
    size_t next = 0;      // guarded by lock; the next piece to run
    size_t finished = 0;  // guarded by lock
    bool stopping = false;  // guarded by lock
    std::vector<std::thread> threads;
};
