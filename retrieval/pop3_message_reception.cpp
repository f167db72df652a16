/*
 * Receives one RETR reply over as many reads as it takes. Begin arms it, Take is called with the
 * buffer after each read while it answers kMore, and TakeStream or Forget gives up the stream.
 * When no stream can be opened or a write fails, the lines are still read, into a sink that is
 * thrown away after each call.
 */
#include "retrieval/pop3_message_reception.h"

#include "foundation/files/mem_stream.h"
#include "foundation/files/stream.h"
#include "retrieval/pop3_reply.h"

#include <string_view>

CPOP3MessageReception::~CPOP3MessageReception() = default;

void CPOP3MessageReception::Begin(const std::string& name)
{
    fileName = name;
    stream.reset();
    reader.Reset();
    active = true;
    statusRead = false;
    draining = false;
    expectedSize = -1;
    bytesCopied = 0;
}

CPOP3MessageReception::Result CPOP3MessageReception::Take(CStr& buffer, int32_t maxLine, int64_t maxMessage,
                                                          const StreamOpener& open)
{
    Result result;
    if (!active)
        return result;
    if (!statusRead) {
        const std::string_view data =
            buffer.data ? std::string_view(buffer.data, static_cast<size_t>(buffer.length)) : std::string_view();
        const POP3Status status = ReadPOP3Status(data);
        // An incomplete status line stays in buffer and is read again when more has arrived;
        // maxLine bounds that wait.
        if (status.kind == POP3Status::kIncomplete) {
            if (buffer.length > maxLine)
                result.step = kTooLong;
            return result;
        }
        // The 2 extra bytes leave room for the line end.
        if (status.length > static_cast<size_t>(maxLine) + 2) {
            result.step = kTooLong;
            return result;
        }
        if (status.kind == POP3Status::kOther) {
            result.step = kProtocolFailure;
            return result;
        }
        // Copied before Mid changes buffer, because the status was read from a view into it.
        result.text = std::string(status.text);
        buffer.Mid(static_cast<int32_t>(status.length), buffer.length - static_cast<int32_t>(status.length));
        if (status.kind == POP3Status::kErr) {
            result.step = kRefused;
            active = false;
            return result;
        }
        statusRead = true;
        expectedSize = POP3AnnouncedSize(result.text);
        if (!stream)
            stream = open ? open(fileName) : nullptr;
        if (!stream) {
            result.streamMissing = true;
            draining = true;
        }
    }
    const int32_t before = buffer.length;
    int copied;
    if (draining) {
        CMemStream sink;
        copied = reader.CopyLines(buffer, 0, &sink);
    } else {
        copied = reader.CopyLines(buffer, 0, stream.get());
        if (copied == -2) {
            result.writeFailed = true;
            Forget();
            // Forget cleared these flags too, so they are set again. reader is not reset and keeps
            // its place in the message.
            active = statusRead = draining = true;
            CMemStream sink;
            copied = reader.CopyLines(buffer, 0, &sink);
        }
    }
    bytesCopied += before - buffer.length;
    // Only an unfinished message can be too large: with a maxMessage of 1000, 1200 bytes that
    // include the end line are accepted.
    if (copied == 1 && bytesCopied > maxMessage) {
        active = false;
        result.step = kTooLarge;
        return result;
    }
    if (copied == 1)
        return result;
    active = false;
    result.step = draining || !stream ? kDropped : kComplete;
    return result;
}

// Moving leaves stream null, so a later Forget returns false.
std::unique_ptr<CStream> CPOP3MessageReception::TakeStream()
{
    active = false;
    return std::move(stream);
}

bool CPOP3MessageReception::Forget()
{
    const bool held = stream != nullptr;
    stream.reset();
    active = false;
    statusRead = false;
    draining = false;
    return held;
}
