/*
 * Runs received bytes through the dot-stuffing reader piece by piece, counts them against the
 * limits, shows them to the observer and writes them out unless their header field is dropped.
 * Begin must come before the first Feed of a message, since it resets the reader, counts and
 * header state. The first failure sticks: later pieces are only consumed and counted until the end
 * line, when Feed returns it.
 */
#include "smtp/smtp_data_reception.h"

#include "foundation/files/stream.h"

#include <strings.h>

namespace {

constexpr std::string_view kSteeringPrefixes[] = {"X-TWK-", "X-TarnwickArchiver"};

}  // namespace

bool CSMTPDataReception::IsSteeringField(std::string_view line)
{
    for (std::string_view prefix : kSteeringPrefixes) {
        if (line.size() >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0)
            return true;
    }
    return false;
}

void CSMTPDataReception::Begin(CStream* stream, const Limits& newLimits, CObserver* newObserver)
{
    reader.Reset();
    output = stream;
    observer = newObserver;
    limits = newLimits;
    // A null output starts as a write failure, so Keep never runs with it.
    failure = output ? kDataMore : kDataWriteFailed;
    bytes = 0;
    lines = 0;
    inHeader = true;
    dropping = false;
}

void CSMTPDataReception::Keep(const CDotStuffedReader::Piece& piece)
{
    // Only the start of a line can change the header state; later pieces of a long line inherit
    // the decision held in dropping.
    if (piece.lineStart && inHeader) {
        const std::string_view text = piece.text;
        if (text == "\r\n" || text == "\n") {
            inHeader = false;
            // The blank line itself is written, even right after a dropped field.
            dropping = false;
        } else if (text.front() != ' ' && text.front() != '\t') {
            // A continuation line goes with its field.
            dropping = limits.removeSteeringFields && IsSteeringField(text);
        }
    }
    if (dropping || piece.text.empty())
        return;
    if (output->Write(static_cast<int32_t>(piece.text.size()), piece.text.data()) != kStreamOk)
        failure = kDataWriteFailed;
}

CSMTPDataReception::Result CSMTPDataReception::Feed(std::string_view input, size_t* consumed)
{
    *consumed = 0;
    if (reader.Ended())
        return failure == kDataMore ? kDataComplete : failure;
    for (;;) {
        const CDotStuffedReader::Piece piece = reader.Next(input.substr(*consumed));
        if (piece.kind == CDotStuffedReader::kNeedMore)
            return kDataMore;
        *consumed += piece.consumed;
        if (piece.lineStart)
            ++lines;
        if (failure == kDataMore && limits.maxLines > 0 && lines > limits.maxLines)
            failure = kDataTooManyLines;
        if (piece.kind == CDotStuffedReader::kEnd)
            return failure == kDataMore ? kDataComplete : failure;
        bytes += static_cast<int64_t>(piece.text.size());
        if (failure == kDataMore && limits.maxBytes > 0 && bytes > limits.maxBytes)
            failure = kDataTooLarge;
        // After a failure the data are only read to their end.
        if (failure != kDataMore)
            continue;
        if (observer)
            observer->OnData(piece.text, piece.lineStart);
        Keep(piece);
    }
}
