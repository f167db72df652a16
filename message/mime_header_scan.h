// Finding the header block of a MIME entity in its data source: where the
// block ends and where the body begins, read in growing windows so that a
// large message is never loaded whole.
#pragma once

#include <cstdint>

class CStream;

struct MimeHeaderPlace {
    int32_t blockLength = 0;     // header block bytes from the segment start
    int32_t bodyPosition = -1;   // absolute source position of the body, -1: none
};

// Looks for the header end in the segment [start, start + length) of source.
// The end is a CR LF at the segment start, else the first blank line (CR LF
// CR LF or LF LF, whichever comes first); the run of CR and LF bytes it lies in is found, and the
// block is what comes before that run (a run at the segment start leaves the
// segment's first byte as the block). The body begins after the run's first
// CR LF CR LF, CR LF or LF LF, else after its first byte, so further blank
// lines belong to the body.
// Without a header end: a segment whose text has a colon before its first LF
// is all header (without its trailing CR and LF bytes) and has no body
// (position -1 when nothing follows it in the source, its end otherwise);
// any other segment is all body. The search never looks beyond the segment.
// Returns kMimeOk, or kMimeHeaderTooLarge when the first kMaxHeaderBlockBytes
// bytes hold no header end (the place then says: all body).
int ScanMimeHeader(CStream& source, int32_t start, int32_t length, MimeHeaderPlace* place);
