// The data file of a greylist save as pieces to write in turn, encoded on a
// thread of their own a few pieces ahead of the writer: encoding reads
// entries that lie all over the heap, writing copies into the page cache,
// and the two overlap. Without that thread each piece is encoded as it is
// asked for.
#pragma once

#include "platform/thread.h"
#include "smtp/greylist_entry.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>

class CGreylistEncoder {
public:
    // Starts encoding the magic and the records of entries[0, count), which
    // must stay unchanged while this object lives but for their places:
    // each entry notes where its record begins in the file (or
    // kGreylistNoPlace past kGreylistLastPlace).
    CGreylistEncoder(CGreylistEntry* const* entries, int32_t count);
    CGreylistEncoder(const CGreylistEncoder&) = delete;
    CGreylistEncoder& operator=(const CGreylistEncoder&) = delete;
    // Stops the encoding (pieces may be left unasked after a failed write)
    // and waits for its thread.
    ~CGreylistEncoder();

    // The next piece of the file, valid until the next call; empty after
    // the last one.
    std::string_view Next();

private:
    static constexpr int kPieces = 3;

    struct Piece {
        std::unique_ptr<char[]> bytes;
        size_t length = 0;
    };

    // Fills piece with the records from the next one on (the magic first);
    // false, piece empty, when nothing was left.
    bool Encode(Piece& piece);
    // The thread's loop: encodes into free pieces until none is left or a
    // stop is requested.
    void Run(std::stop_token stop);

    CGreylistEntry* const* entries;
    const int32_t count;
    int32_t nextRecord = 0;  // read and moved by Encode alone
    uint64_t encodedBytes = 0;  // of the pieces before, counted by Encode alone
    bool magicDone = false;
    Piece pieces[kPieces];
    std::mutex lock;  // guards the counts and flags below
    std::condition_variable changed;
    int64_t encoded = 0;      // pieces filled so far
    int64_t released = 0;     // pieces handed out and given back
    bool handedOut = false;   // pieces[released % kPieces] is with the caller
    bool finished = false;    // the thread has filled its last piece
    bool threaded = false;
    CThread thread{"greylist save"};
};
