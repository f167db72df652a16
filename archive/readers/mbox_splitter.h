// The one splitter of mbox files into messages, read in pieces so that
// never more than its buffer (1 MB) of the file is held at once.
//
// A message begins at a line starting "From " (case matters): the first
// such line of the file, and after it each one that follows an empty line
// (kFromAfterBlankLine, mbox files) or any line (kFromAfterAnyLine, the
// folder files of some mail servers). Text before the first From line
// belongs to no message. A message's text is every line after its From
// line up to the next From line; an empty line right before that From line
// separates the two and belongs to neither. Lines may end in LF or in
// CR LF, so a file written with CR LF line ends splits like one with LF.
#pragma once

#include "foundation/text/binstr.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

class CMboxSplitter {
public:
    enum Mode : int {
        kFromAfterBlankLine = 0,
        kFromAfterAnyLine = 1,
    };
    // Fills into with up to room bytes: the number read, 0 at the end of
    // the file, below 0 when the read failed (the file then ends there).
    using Reader = std::function<ssize_t(char* into, size_t room)>;

    static constexpr size_t kDefaultBuffer = 1 << 20;
    static constexpr size_t kReadPiece = 1 << 16;

    explicit CMboxSplitter(Reader reader, Mode mode = kFromAfterBlankLine, size_t bufferSize = kDefaultBuffer);

    // Moves to the next message, passing over what is left of the current
    // one: true with the text of its From line after "From " (without the
    // line end; cut at the buffer size) in fromLine; false at the end of
    // the file, and for a From line that the file ends inside.
    bool NextMessage(std::string& fromLine);
    // Appends the next part of the current message's text to out, at least
    // about limit bytes unless the message ends first: true while the
    // message goes on, false once it has ended (what was appended by this
    // call is still the message's).
    bool ReadText(CStr& out, size_t limit);
    // Whether a read of the file failed.
    bool ReadFailed() const { return readFailed; }

private:
    // Moves the bytes from keep on to the front (shift: how far) and reads
    // more; false when nothing more came.
    bool Refill(size_t keep, size_t& shift);
    // ReadText that may hand out to nowhere (out null: the text is passed over).
    bool ReadSome(CStr* out, size_t limit);
    // The line at pos: its end (just after the LF), or npos when the buffer
    // holds no LF after pos.
    size_t LineEnd(size_t from) const;
    bool IsFromLine(size_t start, size_t end) const;

    Reader reader;
    Mode mode;
    std::string buffer;  // [0, filled) holds file bytes
    size_t filled = 0;
    size_t pos = 0;            // first byte not yet looked at
    bool atEnd = false;        // the file gave all it has
    bool readFailed = false;
    bool inMessage = false;    // between a From line and the message's end
    bool midLine = false;      // pos lies inside a line handed out in part
    std::string held;          // the empty line before pos, not yet handed out
};

// The sender and the date text of a From line's text (after "From "): the
// sender is its first word, cut at a ">" and trimmed of "<", ">", blanks
// and line ends; the date text is what follows the first word, trimmed.
void SplitMboxFromLine(std::string_view fromLine, std::string& sender, std::string& dateText);
