/*
 * Undoes and applies the dot stuffing of message data that arrives or leaves in pieces of any
 * size. The reader's Next looks only at the front of its input and reports how much it used, and
 * CopyLines calls it repeatedly, writes each piece to a stream and keeps the unused rest for the
 * next call. The writer copies data through Append and closes the message with Finish. Both carry
 * their line state from call to call, so a CR and its LF may come in different pieces, and a
 * reader must be Reset before the next message.
 */
#include "message/dot_stuffed_lines.h"

#include "foundation/files/stream.h"

#include <algorithm>

namespace {

constexpr std::string_view kEndLine = ".\r\n";

}  // namespace

void CDotStuffedReader::Reset()
{
    atLineStart = true;
    afterCRLF = true;
    lastCR = false;
    ended = false;
}

CDotStuffedReader::Piece CDotStuffedReader::Next(std::string_view input)
{
    Piece piece;
    if (ended || input.empty())
        return piece;
    size_t skip = 0;
    if (atLineStart && input.front() == '.') {
        if (afterCRLF) {
            // Compares as many bytes as have come: "." or ".\r" may still become the end line and
            // waits, while ".a" is known at once to be a stuffed line.
            const size_t shown = std::min(input.size(), kEndLine.size());
            if (input.substr(0, shown) == kEndLine.substr(0, shown)) {
                // Too early to tell the end line from a stuffed one.
                if (shown < kEndLine.size())
                    return piece;
                ended = true;
                piece.kind = kEnd;
                piece.consumed = kEndLine.size();
                piece.lineStart = piece.lineEnd = true;
                return piece;
            }
        }
        // One dot goes, so "..x" becomes ".x". This also holds after a line that ended in a bare
        // LF, where no end line is looked for.
        skip = 1;
    }
    const std::string_view rest = input.substr(skip);
    const size_t lineFeed = rest.find('\n');
    if (lineFeed == std::string_view::npos) {
        // A line begun waits for its end or the hold, so that what starts it
        // (a header field's name, say) comes in one piece.
        if (atLineStart ? rest.size() < hold : rest.empty())
            return piece;
        piece.kind = kData;
        piece.text = rest;
        piece.consumed = input.size();
        piece.lineStart = atLineStart;
        lastCR = rest.back() == '\r';
        atLineStart = false;
        return piece;
    }
    piece.kind = kData;
    piece.text = rest.substr(0, lineFeed + 1);
    piece.consumed = skip + lineFeed + 1;
    piece.lineStart = atLineStart;
    piece.lineEnd = true;
    // When the LF is the first byte of the piece, its CR may have gone out with the piece before,
    // which lastCR remembers. An LF that is a whole line by itself has no CR.
    afterCRLF = lineFeed > 0 ? rest[lineFeed - 1] == '\r' : !atLineStart && lastCR;
    atLineStart = true;
    lastCR = false;
    return piece;
}

int CDotStuffedReader::CopyLines(CStr& buffer, int32_t start, CStream* output)
{
    start = std::clamp<int32_t>(start, 0, buffer.length);
    const std::string_view data(buffer.data ? buffer.data + start : "", static_cast<size_t>(buffer.length - start));
    size_t at = 0;
    int result = 1;
    for (;;) {
        const Piece piece = Next(data.substr(at));
        if (piece.kind == kNeedMore)
            break;
        at += piece.consumed;
        if (piece.kind == kEnd) {
            buffer.Set(0, "");
            return 0;
        }
        if (!output ||
            output->Write(static_cast<int32_t>(piece.text.size()), piece.text.data()) != kStreamOk) {
            result = -2;
            break;
        }
    }
    // What was not copied goes to the front.
    buffer.Mid(start + static_cast<int32_t>(at), buffer.length - start - static_cast<int32_t>(at));
    return result;
}

void CDotStuffer::Reset()
{
    atLineStart = true;
    lastCR = false;
    lineEndedCRLF = true;
}

void CDotStuffer::Append(std::string_view data, CStr& out)
{
    size_t run = 0;
    // Copies the unchanged bytes since the last insertion in one go. The byte at the given index
    // stays in the next run, so inserted characters land in front of it.
    auto flush = [&](size_t to) {
        if (to > run)
            out.AppendRaw(static_cast<int32_t>(to - run), data.data() + run);
        run = to;
    };
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        // A CR not followed by LF ends its line with the LF it lacked.
        if (repair && lastCR && c != '\n') {
            // "a\r.b" becomes "a\r\n..b": marking a line start here lets the test below stuff the
            // dot. A CR at the end of the data waits for the next Append or for Finish.
            flush(i);
            out.AppendChar('\n');
            lineEndedCRLF = true;
            atLineStart = true;
        }
        if (atLineStart && c == '.') {
            flush(i);
            out.AppendChar('.');
        }
        if (c == '\n') {
            if (repair && !lastCR) {
                flush(i);
                out.AppendChar('\r');
            }
            lineEndedCRLF = repair || lastCR;
        }
        lastCR = c == '\r';
        atLineStart = c == '\n';
    }
    flush(data.size());
}

void CDotStuffer::Finish(CStr& out)
{
    // A CR left pending needs only its LF, so "a\r" ends as "a\r\n" before the end line.
    if (!atLineStart)
        out.AppendSz(lastCR ? "\n" : "\r\n");
    else if (!lineEndedCRLF)
        out.AppendSz("\r\n");
    out.AppendRaw(static_cast<int32_t>(kEndLine.size()), kEndLine.data());
    Reset();
}
