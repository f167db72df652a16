// Dot-stuffed message data as SMTP DATA and POP3 RETR carry it: a reader
// that splits received data into lines, takes the stuffing dot off and
// finds the end line; a writer that stuffs data to send and ends it; and
// the copy of whole lines into a stream that the message readers use.
//
// The end of the data is the line "." CR LF right after a CR LF (or at the
// very start). A "." line ended by a bare CR or LF, or following a line
// that ended in a bare LF, is data: peers that end lines differently must
// never agree on different ends of one message.
#pragma once

#include "foundation/text/binstr.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

class CStream;

class CDotStuffedReader {
public:
    // A line longer than this without its end is handed out in pieces.
    static constexpr size_t kDefaultPieceHold = 4096;

    enum PieceKind : int {
        kNeedMore = 0,  // nothing to hand out until more data comes
        kData = 1,      // text is message data
        kEnd = 2,       // the end line: the data are complete
    };
    struct Piece {
        PieceKind kind = kNeedMore;
        std::string_view text;  // the data, dot taken off; a view into the input
        size_t consumed = 0;    // input bytes this piece used up
        bool lineStart = false; // text begins a line
        bool lineEnd = false;   // text ends with the line's LF
    };

    explicit CDotStuffedReader(size_t pieceHold = kDefaultPieceHold) : hold(pieceHold) {}

    // The next piece of data at the front of input: a whole line with its
    // end, or, once a line without its end holds at least the piece hold, as
    // much of it as came. After kEnd the reader hands out nothing more
    // until Reset.
    Piece Next(std::string_view input);
    // A new message: the next byte begins a line, as after a CR LF.
    void Reset();
    bool Ended() const { return ended; }

    // Copies the complete lines of buffer from start into output, each with
    // its own line end and the stuffing undone, up to the end line. At the
    // end line the buffer is emptied and the result is 0 (the line itself is
    // not copied); before it, the incomplete last line is moved to the front
    // of the buffer and the result is 1. A failed write stops the copy with
    // -2 (what was copied is gone from the buffer). The POP3 client and the
    // message readers take message data this way.
    int CopyLines(CStr& buffer, int32_t start, CStream* output);

private:
    size_t hold;
    bool atLineStart = true;
    bool afterCRLF = true;  // the last line ended with CR LF, or none came yet
    bool lastCR = false;    // within a line: the last byte handed out was CR
    bool ended = false;
};

// Stuffs data to send: every line that begins with "." gets another one;
// with repairLineEnds a bare LF and a bare CR each become CR LF, so that
// what is sent ends its lines only the way the receiver's end line expects.
class CDotStuffer {
public:
    explicit CDotStuffer(bool repairLineEnds = true) : repair(repairLineEnds) {}

    void Append(std::string_view data, CStr& out);
    // The end line: CR LF "." CR LF, or "." CR LF when the data ended a line.
    void Finish(CStr& out);
    void Reset();

private:
    bool repair;
    bool atLineStart = true;
    bool lastCR = false;
    bool lineEndedCRLF = true;  // the last line ended with CR LF, or none came yet
};
