// Splitting mbox files into messages.
#include "archive/readers/mbox_splitter.h"

#include "foundation/text/string_trim.h"

#include <algorithm>
#include <cstring>

namespace {

// Finds message borders in a byte stream through one fixed buffer. NextMessage looks for a From
// line and leaves pos just after it; ReadSome then hands out text until the next From line, where
// pos stays so that NextMessage finds that line again. Refill moves the unread bytes to the front
// and reads more, so every offset into the buffer must be lowered by its shift. The flags midLine
// and inMessage and the held empty line carry the state across refills and calls.
constexpr size_t kNone = std::string::npos;
constexpr std::string_view kFrom = "From ";

}  // namespace

CMboxSplitter::CMboxSplitter(Reader readFrom, Mode splitMode, size_t bufferSize)
    : reader(std::move(readFrom)), mode(splitMode)
{
    // At least 64 bytes, so that "From " fits in the buffer whole and can be recognised at its
    // front.
    buffer.resize(std::max<size_t>(bufferSize, 64));
}

bool CMboxSplitter::Refill(size_t keep, size_t& shift)
{
    shift = keep;
    if (keep > 0) {
        std::memmove(buffer.data(), buffer.data() + keep, filled - keep);
        filled -= keep;
    }
    // False can mean a full buffer as well as the file's end; callers that take it for the end
    // first make sure there is room.
    if (atEnd || filled >= buffer.size())
        return false;
    const ssize_t got = reader ? reader(buffer.data() + filled, buffer.size() - filled) : 0;
    if (got <= 0) {
        atEnd = true;
        readFailed = got < 0;
        return false;
    }
    // The count is capped at the room offered, so filled never passes the buffer's size.
    filled += static_cast<size_t>(std::min<ssize_t>(got, static_cast<ssize_t>(buffer.size() - filled)));
    return true;
}

size_t CMboxSplitter::LineEnd(size_t from) const
{
    // With nothing left to search, from may equal filled, and the answer is the same as for an
    // unfinished line.
    if (from >= filled)
        return kNone;
    const void* found = std::memchr(buffer.data() + from, '\n', filled - from);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - buffer.data()) + 1 : kNone;
}

bool CMboxSplitter::IsFromLine(size_t start, size_t end) const
{
    return end - start >= kFrom.size() && std::memcmp(buffer.data() + start, kFrom.data(), kFrom.size()) == 0;
}

bool CMboxSplitter::NextMessage(std::string& fromLine)
{
    // With no limit to reach, ReadSome returns only when the message has ended, so the rest of it
    // is dropped here.
    while (inMessage)
        ReadSome(nullptr, kNone);
    fromLine.clear();
    for (;;) {
        size_t end = LineEnd(pos);
        if (end == kNone) {
            size_t shift = 0;
            if (filled - pos < buffer.size()) {
                const bool more = Refill(pos, shift);
                pos -= shift;
                if (more)
                    continue;
                return false;  // the file ends inside a line: no complete From line
            }
            // A line longer than the buffer.
            if (!midLine && IsFromLine(pos, filled)) {
                // Only the part in the buffer is kept; the loop below throws away the rest of the
                // line up to its LF, so that the message's text starts on a fresh line.
                fromLine.assign(buffer.data() + pos + kFrom.size(), filled - pos - kFrom.size());
                for (;;) {
                    pos = filled;
                    Refill(pos, shift);
                    pos = 0;
                    if (filled == 0)
                        return false;
                    end = LineEnd(0);
                    if (end != kNone)
                        break;
                }
                pos = end;
                midLine = false;
                held.clear();
                inMessage = true;
                return true;
            }
            pos = filled;
            // The bytes that come next continue this line, so a "From " at their front must not
            // count as a line start.
            midLine = true;
            continue;
        }
        if (!midLine && IsFromLine(pos, end)) {
            // For "From a@b" with CR LF, end is 10 and textEnd 9; the CR at 8 lowers it to 8,
            // which leaves the three bytes "a@b".
            size_t textEnd = end - 1;
            if (textEnd > pos + kFrom.size() && buffer[textEnd - 1] == '\r')
                --textEnd;
            fromLine.assign(buffer.data() + pos + kFrom.size(), textEnd - pos - kFrom.size());
            pos = end;
            midLine = false;
            // No empty line is pending at the start of a text, so in kFromAfterBlankLine mode a
            // second From line directly below the first is text.
            held.clear();
            inMessage = true;
            return true;
        }
        pos = end;
        midLine = false;
    }
}

bool CMboxSplitter::ReadText(CStr& out, size_t limit)
{
    return ReadSome(&out, limit);
}

// Gathers whole lines as a run from runStart to pos and appends them in one go. While an empty
// line is held the run is empty, so handing out the run and then the held line keeps the file's
// order.
bool CMboxSplitter::ReadSome(CStr* out, size_t limit)
{
    if (!inMessage)
        return false;
    // Everything before pos is handed out, but for the empty line held
    // back (held) until the next line shows whether it separates two
    // messages.
    size_t runStart = pos;
    size_t appended = 0;
    auto handOut = [&](size_t upTo) {
        if (upTo > runStart) {
            if (out)
                out->AppendRaw(static_cast<int32_t>(upTo - runStart), buffer.data() + runStart);
            appended += upTo - runStart;
        }
        runStart = upTo;
    };
    auto handOutHeld = [&] {
        if (!held.empty()) {
            if (out)
                out->AppendRaw(static_cast<int32_t>(held.size()), held.data());
            appended += held.size();
            held.clear();
        }
    };
    auto endsMessage = [&](size_t end) {
        return !midLine && IsFromLine(pos, end) && (mode == kFromAfterAnyLine || !held.empty());
    };
    for (;;) {
        const size_t end = LineEnd(pos);
        if (end == kNone) {
            // The run must go out before Refill, which overwrites the bytes in front of pos.
            handOut(pos);
            if (!atEnd) {
                // Checked before reading on, so a call that has enough returns with the unfinished
                // line still in the buffer for the next call.
                if (appended >= limit)
                    return true;
                if (filled - pos < buffer.size()) {
                    size_t shift = 0;
                    const bool more = Refill(pos, shift);
                    pos -= shift;
                    runStart = pos;
                    if (more)
                        continue;
                } else {
                    // A line longer than the buffer is message text.
                    handOutHeld();
                    pos = filled;
                    midLine = true;
                    handOut(pos);
                    continue;
                }
            }
            // The file ends: the rest is the message's last line, unless it
            // is a From line cut short (which starts nothing).
            if (endsMessage(filled)) {
                held.clear();
                inMessage = false;
                return false;
            }
            // No From line follows, so a last empty line belongs to the text: "a", LF, LF at the
            // file's end is handed out whole.
            handOutHeld();
            pos = filled;
            handOut(pos);
            inMessage = false;
            return false;
        }
        if (endsMessage(end)) {
            handOut(pos);
            // The held line was the separator and is dropped. After "a" and two empty lines, the
            // first empty line went out when the second came, and only the second is lost here.
            held.clear();
            inMessage = false;
            return false;
        }
        const size_t length = end - pos;
        // An LF that merely closes an overlong line also has length 1, but midLine keeps it from
        // passing as an empty line.
        const bool blank = !midLine && (length == 1 || (length == 2 && buffer[pos] == '\r'));
        midLine = false;
        if (blank) {
            handOut(pos);
            handOutHeld();
            held.assign(buffer.data() + pos, length);
            pos = end;
            runStart = pos;
        } else {
            if (!held.empty()) {
                handOut(pos);
                handOutHeld();
            }
            pos = end;
        }
        // Tested after whole lines, so a piece may exceed limit: with limit 10 and lines of 4
        // bytes, the call returns after 12.
        if (limit != kNone && pos - runStart + appended >= limit) {
            handOut(pos);
            if (appended >= limit)
                return true;
        }
    }
}

void SplitMboxFromLine(std::string_view fromLine, std::string& sender, std::string& dateText)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = fromLine.find_first_not_of(kBlanks);
    // Both results are cleared because callers reuse the strings, and the last message's sender
    // must not stay in them.
    if (first == std::string_view::npos) {
        sender.clear();
        dateText.clear();
        return;
    }
    std::string_view rest = fromLine.substr(first);
    // A line of one word has no blank, and the minimum turns npos into the word's length, which
    // leaves the date text empty.
    const size_t wordEnd = std::min(rest.find_first_of(" \t"), rest.size());
    std::string_view word = rest.substr(0, wordEnd);
    // For "<a@b>" the cut leaves "<a@b" and the trim "a@b"; anything after the ">" in the same
    // word is lost.
    word = word.substr(0, std::min(word.find('>'), word.size()));
    sender.assign(TrimmedView(word, "<> \t\r\n"));
    dateText.assign(TrimmedView(rest.substr(wordEnd), kBlanks));
}
