#include "smtp/greylist_encoder.h"

#include "smtp/greylist_file.h"

#include <cstring>

namespace {

// Bytes of records gathered in one piece before it is handed out.
constexpr size_t kPieceFill = 256 * 1024;
// A piece holds its fill and the largest record that may cross it.
constexpr size_t kPieceRoom = kPieceFill + kGreylistLargestRecord;
// How many records ahead the encoder asks for an entry.
constexpr int32_t kPrefetchAhead = 32;

}  // namespace

CGreylistEncoder::CGreylistEncoder(CGreylistEntry* const* list, int32_t size) : entries(list), count(size)
{
    for (Piece& piece : pieces)
        piece.bytes = std::make_unique_for_overwrite<char[]>(kPieceRoom);
    threaded = thread.StartBody([this](std::stop_token stop) { Run(stop); }) != 0;
}

CGreylistEncoder::~CGreylistEncoder()
{
    if (!threaded)
        return;
    thread.RequestStop();
    {
        std::lock_guard<std::mutex> hold(lock);
        changed.notify_all();
    }
    thread.Stop();
}

bool CGreylistEncoder::Encode(Piece& piece)
{
    char* const start = piece.bytes.get();
    char* at = start;
    if (!magicDone) {
        std::memcpy(at, kGreylistMagic.data(), kGreylistMagic.size());
        at += kGreylistMagic.size();
        magicDone = true;
    }
    for (; nextRecord < count && static_cast<size_t>(at - start) < kPieceFill; ++nextRecord) {
        // The entries lie all over the heap: ask for each (its two cache
        // lines) a few records ahead of the one encoded.
        if (nextRecord + kPrefetchAhead < count) {
            const char* ahead = reinterpret_cast<const char*>(entries[nextRecord + kPrefetchAhead]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            __builtin_prefetch(ahead + sizeof(CGreylistEntry) - 1);
        }
        const uint64_t place = encodedBytes + static_cast<uint64_t>(at - start);
        entries[nextRecord]->place = place <= kGreylistLastPlace ? static_cast<uint32_t>(place) : kGreylistNoPlace;
        at = PutGreylistRecord(at, *entries[nextRecord]);
    }
    piece.length = static_cast<size_t>(at - start);
    encodedBytes += piece.length;
    return piece.length > 0;
}

void CGreylistEncoder::Run(std::stop_token stop)
{
    for (;;) {
        Piece* piece = nullptr;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return encoded - released < kPieces || stop.stop_requested(); });
            if (stop.stop_requested())
                break;
            piece = &pieces[encoded % kPieces];
        }
        // The piece is neither out nor counted: the caller cannot see it.
        const bool filled = Encode(*piece);
        std::lock_guard<std::mutex> hold(lock);
        if (!filled)
            break;
        ++encoded;
        changed.notify_all();
    }
    std::lock_guard<std::mutex> hold(lock);
    finished = true;
    changed.notify_all();
}

std::string_view CGreylistEncoder::Next()
{
    if (!threaded) {
        Piece& piece = pieces[0];
        return Encode(piece) ? std::string_view(piece.bytes.get(), piece.length) : std::string_view();
    }
    std::unique_lock<std::mutex> hold(lock);
    if (handedOut) {
        ++released;
        handedOut = false;
        changed.notify_all();
    }
    changed.wait(hold, [&] { return encoded > released || finished; });
    if (encoded == released)
        return {};
    handedOut = true;
    const Piece& piece = pieces[released % kPieces];
    return {piece.bytes.get(), piece.length};
}
