// The message a POP3 RETR brings in: the status line (bounded), then the
// dot-stuffed lines copied into the message file's stream as they arrive,
// up to the end line. A message whose stream cannot be made or written is
// read to its end and dropped, so that the session stays in step with the
// server; one that passes the largest message size is given up (its end may
// never come). Never holds more than an incomplete line of the message.
#pragma once

#include "foundation/text/binstr.h"
#include "message/dot_stuffed_lines.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CStream;

class CPOP3MessageReception {
public:
    enum Step : int {
        kMore = 0,            // the message is not complete yet
        kComplete = 1,        // complete in its stream: hand it over
        kDropped = 2,         // complete, but without a stream: nothing to hand over
        kRefused = 3,         // -ERR: the text tells why
        kProtocolFailure = 4, // a status line neither +OK nor -ERR
        kTooLong = 5,         // a status line past the bound
        kTooLarge = 6,        // the message passed maxMessage bytes without its end:
                              // the caller drops its stream (Forget), the session
                              // cannot go on
    };
    struct Result {
        Step step = kMore;
        std::string text;        // the -ERR text
        bool streamMissing = false;  // no stream could be made (reported once)
        bool writeFailed = false;    // the stream refused a write (reported once): its
                                     // message file is to be dropped
    };
    // Makes the stream of the message file named by its argument; null
    // when it cannot.
    using StreamOpener = std::function<std::unique_ptr<CStream>(const std::string&)>;

    CPOP3MessageReception() = default;
    CPOP3MessageReception(const CPOP3MessageReception&) = delete;
    CPOP3MessageReception& operator=(const CPOP3MessageReception&) = delete;
    ~CPOP3MessageReception();

    // A RETR went out for the message file named fileName.
    void Begin(const std::string& fileName);
    bool Active() const { return active; }
    // Takes what arrived at the front of buffer (consumed bytes leave it):
    // the status line, bounded by maxLine, opening the stream with open;
    // then the message's lines, at most maxMessage bytes of them (as sent,
    // with at most one read's worth more before the bound is seen).
    Result Take(CStr& buffer, int32_t maxLine, int64_t maxMessage, const StreamOpener& open);
    // Hands out the complete message's stream (the reception is over).
    std::unique_ptr<CStream> TakeStream();
    const std::string& FileName() const { return fileName; }
    int64_t ExpectedSize() const { return expectedSize; }
    int64_t BytesCopied() const { return bytesCopied; }
    // Ends the reception; true when it still held a stream, whose message
    // file nobody will take (the caller drops it).
    bool Forget();

private:
    std::string fileName;
    std::unique_ptr<CStream> stream;
    CDotStuffedReader reader;
    bool active = false;
    bool statusRead = false;
    bool draining = false;   // read to the end and dropped
    int64_t expectedSize = -1;
    int64_t bytesCopied = 0;
};
