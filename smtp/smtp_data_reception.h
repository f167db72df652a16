// The data of one message as an SMTP session receives it after DATA: split
// into lines with the stuffing undone (message/dot_stuffed_lines.h),
// counted against the line and size limits, the header fields that steer
// IMAP Push and the archiver taken out for clients that may not set them,
// and the rest written to the message's data document. Once a limit is
// passed or a write fails nothing more is written, but the data are read on
// to their end line, so that none of them is ever taken for a command.
// Main loop thread only.
#pragma once

#include "message/dot_stuffed_lines.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

class CStream;

class CSMTPDataReception {
public:
    enum Result : int {
        kDataMore = 0,           // the end line has not come yet
        kDataComplete = 1,       // the end line came; every line was written
        kDataTooManyLines = 2,   // more lines than the limit (the end line counts)
        kDataTooLarge = 3,       // more bytes than the limit
        kDataWriteFailed = 4,    // the document took no more
    };

    struct Limits {
        int64_t maxBytes = 0;   // data bytes after unstuffing; 0: no limit
        int32_t maxLines = 0;   // lines with the end line; 0: no limit
        // Take out "X-TWK-*" and "X-TarnwickArchiver*" header fields.
        bool removeSteeringFields = false;
    };

    // Sees every piece of the data as received (stuffing undone, nothing
    // taken out) while the message is still being written: the DKIM
    // verifier and the conversation log.
    class CObserver {
    public:
        virtual ~CObserver() = default;
        virtual void OnData(std::string_view data, bool lineStart) = 0;
    };

    // Starts a message written to output (not owned; null takes nothing).
    void Begin(CStream* output, const Limits& limits, CObserver* observer = nullptr);
    // Takes what it can from the front of input and sets *consumed to the
    // bytes taken, which the caller drops. kDataMore until the end line
    // has been taken; then the outcome, which stays until the next Begin.
    Result Feed(std::string_view input, size_t* consumed);
    int64_t BytesReceived() const { return bytes; }
    int32_t LinesReceived() const { return lines; }

    // Whether a header line names a field that only trusted clients may set.
    static bool IsSteeringField(std::string_view line);

private:
    // Writes the piece unless it belongs to a field taken out.
    void Keep(const CDotStuffedReader::Piece& piece);

    CDotStuffedReader reader;
    CStream* output = nullptr;
    CObserver* observer = nullptr;
    Limits limits;
    Result failure = kDataMore;
    int64_t bytes = 0;
    int32_t lines = 0;
    bool inHeader = true;
    bool dropping = false;  // the current header field is being taken out
};
