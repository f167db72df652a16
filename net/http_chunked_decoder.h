// The decoder of the chunked transfer coding, shared by the server
// connection and the client. It takes the bytes as they arrive, keeps its
// place between calls (so no byte is looked at twice), bounds the size line
// and the trailer lines, and refuses a body that would pass its size cap as
// soon as a chunk size says so.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// Results of CHTTPChunkedDecoder::Decode.
enum HTTPChunkResult : int {
    kChunkDone = 0,          // the last chunk and the trailer have been read
    kChunkMore = 1,          // more bytes are due
    kChunkMalformed = -1,    // not the chunked coding
    kChunkLineTooLong = -2,  // a size line or the trailer passed the line limit
    kChunkTooLarge = -3,     // the decoded body would pass the cap
};

class CHTTPChunkedDecoder {
public:
    // A size line with its extensions, and each trailer line.
    static constexpr int32_t kDefaultMaxLine = 1024;
    static constexpr int32_t kMaxTrailerLines = 32;

    int64_t maxBody;
    int32_t maxLine;

    explicit CHTTPChunkedDecoder(int64_t bodyLimit, int32_t lineLimit = kDefaultMaxLine)
        : maxBody(bodyLimit), maxLine(lineLimit)
    {
    }

    // Starts a new body, keeping the limits.
    void Reset();
    // Decodes the next length bytes of the coded body, appending the data to
    // out. *consumed is the number of bytes taken: all of them while more is
    // due, those up to the end of the trailer when done (the rest belongs to
    // whatever follows the body), and where the fault lies on a failure.
    int Decode(const char* data, int32_t length, CStr& out, int32_t* consumed);
    // Data bytes decoded since Reset.
    int64_t Decoded() const { return decoded; }
    int Done() const { return phase == kDone; }

private:
    enum Phase : int {
        kSize,        // hexadecimal digits of a size line
        kExtension,   // the rest of a size line
        kSizeEnd,     // the LF after a size line's CR
        kData,
        kDataEnd,     // the CR or LF after a chunk's data
        kDataEndLF,   // the LF after that CR
        kTrailer,     // trailer lines, up to the blank line
        kDone,
    };
    // A size line has ended: the data, or the trailer after the last chunk.
    int EndSizeLine();

    int phase = kSize;
    int64_t size = 0;      // of the chunk whose size line is being read
    int32_t digits = 0;
    int32_t lineLength = 0;
    int32_t trailerLines = 0;
    int64_t due = 0;       // data bytes left of the current chunk
    int64_t decoded = 0;
};
