// The header block of one MIME entity: where it lies in the source, its
// lines cut at their line ends, how it was taken, and the fields the system
// added or changed (written after the block's own lines).
#pragma once

#include "foundation/text/text_buffer.h"
#include "message/header_edits.h"
#include "message/mime_segment.h"

#include <cstdint>
#include <memory>

class CStream;

class CMimeHeaderBlock {
public:
    std::unique_ptr<CTextBuffer> lines;     // null until parsed
    std::unique_ptr<CMimeSegment> segment;  // the block in the source
    // How the block was taken: kMimeOk, or why it was read as body.
    int result = 0;
    std::unique_ptr<CMimeHeaderEdits> edits;  // null until the first set

    // Forgets the parsed block (the edits stay), so the next Parse reads
    // the source again.
    void Forget();
    // Whether the block was read (Parse ran on a segment).
    bool Parsed() const { return lines != nullptr; }
    // Reads the block of the segment [start, start + length) of source and
    // cuts it into lines (more than kMaxHeaderFields: none, and the
    // segment is all body). *bodyPosition gets the body's absolute source
    // position (-1: none). Returns result.
    int Parse(CStream& source, int32_t start, int32_t length, int32_t* bodyPosition);

    // The first parsed line named name (its colon included, nameLength
    // bytes), or null.
    const char* Line(const char* name, int32_t nameLength) const;
    // The text after the name of the first (last, which being
    // CTextBuffer::kFindFirst or kFindLast) parsed line of that name,
    // leading blanks, CR, LF and TAB skipped; null when there is none.
    const char* FieldValue(const char* name, int32_t nameLength, int which) const;
    // The edited value of that field, or null.
    const char* EditedValue(const char* name, int32_t nameLength = -1) const;

    // Sets an edit (see CMimeHeaderEdits::Set); false for a null or empty
    // name.
    bool SetEdit(const char* name, const char* value);
    // Sets an edit from "Name: value"; false without a colon.
    bool SetEditLine(const char* line);
    void RemoveEdit(const char* name);
};
