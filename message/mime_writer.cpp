// The piece-by-piece MIME writer.
#include "message/mime_writer.h"

#include "foundation/text/ascii_case.h"
#include "foundation/files/stream.h"
#include "message/mime_header_scan.h"
#include "message/mime_part.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsFromSource(const CMimePart& part)
{
    // The segment must not be empty: a part on an empty range is written like one without a
    // source.
    return part.rawSegment && part.rawSegment->IsRange() && part.rawSegment->length > 0 && part.source;
}

bool HeaderUnchanged(const CMimePart& part)
{
    if (part.contentType.set || part.transferEncoding.set || part.disposition.set || part.mimeVersion)
        return false;
    return !part.headerBlock.edits || part.headerBlock.edits->Count() == 0;
}

bool LineStartsWith(const char* line, const char* name)
{
    const size_t length = std::strlen(name);
    return std::strlen(line) >= length && AsciiEqualNoCase(line, name, length);
}

const char* OwnValue(const std::unique_ptr<CMimeValue>& value)
{
    // A view is passed over because its text still stands in a header line, which is copied as it
    // is; only an own, non-empty copy replaces a line.
    return value && value->GetData() && !value->IsView() && *value->GetData() ? value->GetData() : nullptr;
}

void AppendField(CStr& out, const char* name, const char* value)
{
    out.AppendSz(name);
    out.AppendChar(' ');
    out.AppendSz(value);
    out.AppendSz("\r\n");
}

void AppendContentType(CMimePart& part, CStr& out)
{
    const char* value = part.contentType.value ? part.contentType.value->GetData() : nullptr;
    AppendField(out, "Content-Type:", value ? value : "");
    // The boundary goes on a line that starts with a tab, which header folding makes part of the
    // same field.
    const char* boundary = part.contentType.GetBoundary();
    if (boundary && *boundary) {
        out.AppendSz("\tboundary=\"");
        out.AppendSz(boundary);
        out.AppendSz("\"\r\n");
    }
}

}  // namespace

CMimeHeaderBlockWriter::CMimeHeaderBlockWriter(CMimePart& part, bool message)
    : part_(part),
      message_(message),
      ownVersion_(OwnValue(part.mimeVersion)),
      ownEncoding_(part.transferEncoding.set ? OwnValue(part.transferEncoding.value) : nullptr),
      ownDisposition_(part.disposition.set ? OwnValue(part.disposition.value) : nullptr)
{
    // Loads the header lines that the caller then feeds to AppendLine. The own values are borrowed
    // from part, so they must stay unchanged while the writer is in use.
    part.ParseHeaderBlock();
}

void CMimeHeaderBlockWriter::AppendLine(const char* line, CStr& out)
{
    // A null line is a removed field and leaves no trace.
    if (!line || !*line)
        return;
    // A set value is written where the old line stood, which keeps the field order, and its flag
    // keeps AppendMissingFields from adding it again.
    if (part_.contentType.set && LineStartsWith(line, "Content-Type:")) {
        AppendContentType(part_, out);
        typeDone_ = true;
    } else if (ownVersion_ && LineStartsWith(line, "MIME-Version:")) {
        AppendField(out, "MIME-Version:", ownVersion_);
        versionDone_ = true;
    } else if (ownEncoding_ && LineStartsWith(line, "Content-Transfer-Encoding:")) {
        AppendField(out, "Content-Transfer-Encoding:", ownEncoding_);
        encodingDone_ = true;
    } else if (ownDisposition_ && LineStartsWith(line, "Content-Disposition:")) {
        AppendField(out, "Content-Disposition:", ownDisposition_);
        dispositionDone_ = true;
    } else {
        // A field copied as the source has it is there: it is not added again.
        typeDone_ = typeDone_ || LineStartsWith(line, "Content-Type:");
        versionDone_ = versionDone_ || LineStartsWith(line, "MIME-Version:");
        encodingDone_ = encodingDone_ || LineStartsWith(line, "Content-Transfer-Encoding:");
        dispositionDone_ = dispositionDone_ || LineStartsWith(line, "Content-Disposition:");
        out.AppendSz(line);
        out.AppendSz("\r\n");
    }
}

void CMimeHeaderBlockWriter::AppendMissingFields(CStr& out)
{
    CMimePart& part = part_;
    const char* encoding = part.transferEncoding.value ? part.transferEncoding.value->GetData() : nullptr;
    const char* disposition = part.disposition.value ? part.disposition.value->GetData() : nullptr;
    const char* version = part.mimeVersion ? part.mimeVersion->GetData() : nullptr;
    // A part that starts past 0 in the source gets just the own or set values; a part at 0 or
    // without a source also gets values that are merely held.
    if (IsFromSource(part) && part.rawSegment->position > 0) {
        if (part.contentType.set && !typeDone_)
            AppendContentType(part, out);
        if (ownVersion_ && !versionDone_)
            AppendField(out, "MIME-Version:", ownVersion_);
        if (part.transferEncoding.set && !encodingDone_ && encoding)
            AppendField(out, "Content-Transfer-Encoding:", encoding);
        if (part.disposition.set && !dispositionDone_ && disposition)
            AppendField(out, "Content-Disposition:", disposition);
    } else {
        const bool typed = part.contentType.value && part.contentType.value->GetData();
        if (version && !versionDone_)
            AppendField(out, "MIME-Version:", version);
        else if (typed && message_ && !IsFromSource(part) && !versionDone_)
            // A message this system built declares the MIME its type is.
            AppendField(out, "MIME-Version:", "1.0");
        if (typed && !typeDone_)
            AppendContentType(part, out);
        if (encoding && *encoding && !encodingDone_)
            AppendField(out, "Content-Transfer-Encoding:", encoding);
        if (disposition && *disposition && !dispositionDone_)
            AppendField(out, "Content-Disposition:", disposition);
    }
    // With all four flags raised, a second call adds nothing.
    typeDone_ = versionDone_ = encodingDone_ = dispositionDone_ = true;
}

// Lets a caller place a named edit early. The edit is remembered by its address, so AppendEdits
// skips it later.
void CMimeHeaderBlockWriter::AppendEdit(const char* name, CStr& out)
{
    const CHeaderEdit* edit = part_.headerBlock.edits ? part_.headerBlock.edits->Find(name) : nullptr;
    if (!edit || std::find(editsDone_.begin(), editsDone_.end(), edit) != editsDone_.end())
        return;
    AppendField(out, edit->fieldName.data, edit->GetValue());
    editsDone_.push_back(edit);
}

// Writes the edits not yet placed. It does not record them, so it is called once, after any
// AppendEdit calls.
void CMimeHeaderBlockWriter::AppendEdits(CStr& out)
{
    for (const CHeaderEdit* edit = part_.headerBlock.edits ? part_.headerBlock.edits->First() : nullptr; edit;
         edit = edit->Next())
        if (std::find(editsDone_.begin(), editsDone_.end(), edit) == editsDone_.end())
            AppendField(out, edit->fieldName.data, edit->GetValue());
}

void AppendMimeHeaderBlock(CMimePart& part, CStr& out)
{
    CMimeHeaderBlockWriter writer(part);
    for (int32_t i = 0; part.headerBlock.lines && i < part.headerBlock.lines->count; ++i)
        writer.AppendLine(part.headerBlock.lines->items[i], out);
    // Lines come first, so the writer knows which fields are still missing; the edits follow, and
    // the empty line after them ends the header.
    writer.AppendMissingFields(out);
    writer.AppendEdits(out);
    out.AppendSz("\r\n");
}

bool CMimePart::HeaderNeedsRewrite()
{
    return !HeaderUnchanged(*this);
}

void CMimePart::AppendHeaderBlock(CStr& out)
{
    AppendMimeHeaderBlock(*this, out);
}

// The whole plan is made here: header texts are fixed now, while source bytes and replaced content
// are read as chunks are asked for. A part changed afterwards needs ResetRead, and the tree must
// outlive the writer.
CMimeWriter::CMimeWriter(CMimePart& part) : top_(part)
{
    ResetRead();
}

void CMimeWriter::ResetRead()
{
    pieces_.clear();
    index_ = 0;
    offset_ = 0;
    Plan(top_, nullptr);
}

void CMimeWriter::AddRange(int32_t position, int32_t length)
{
    // Callers pass plain differences, which may be zero or negative when nothing lies between two
    // places.
    if (length <= 0)
        return;
    Piece piece;
    piece.position = position;
    piece.length = length;
    pieces_.push_back(std::move(piece));
}

void CMimeWriter::AddText(std::string text)
{
    // An empty text piece must not get in, because WriteChunk takes a piece without text for a
    // source range.
    if (text.empty())
        return;
    Piece piece;
    piece.text = std::move(text);
    pieces_.push_back(std::move(piece));
}

void CMimeWriter::Plan(CMimePart& part, const char* boundary)
{
    if (!part.active)
        return;
    // An empty stretch of the source (the empty body of an attached e-mail)
    // that nothing was added to has nothing to write.
    const bool emptySource = part.rawSegment && part.rawSegment->IsRange() && part.rawSegment->length == 0;
    if (emptySource && !part.HeaderNeedsRewrite() && !part.replacedContent &&
        !(part.children.Count() > 0))
        return;
    if (boundary)
        AddText(std::string("--") + boundary + "\r\n");
    const bool fromSource = IsFromSource(part);
    part.ParseHeaderBlock();
    // An unchanged header is copied byte for byte. For a segment at 1000 of 500 bytes with the
    // body at 1200, the header range is 1000 with length 200 and PlanBody goes on from 1200.
    if (fromSource && !part.HeaderNeedsRewrite()) {
        const int32_t start = part.rawSegment->position;
        const int32_t end = start + part.rawSegment->length;
        MimeHeaderPlace place;
        ScanMimeHeader(*part.source, start, part.rawSegment->length, &place);
        const int32_t bodyStart = place.bodyPosition >= 0 ? std::min(place.bodyPosition, end) : end;
        AddRange(start, bodyStart - start);
        PlanBody(part, bodyStart, true);
        return;
    }
    CStr block;
    part.AppendHeaderBlock(block);
    AddText(std::string(block.data ? block.data : "", block.length));
    int32_t bodyStart = -1;
    if (fromSource) {
        MimeHeaderPlace place;
        ScanMimeHeader(*part.source, part.rawSegment->position, part.rawSegment->length, &place);
        // The header was written anew, so the source is scanned just to find where its body
        // starts; -1 makes PlanBody start at the segment end.
        bodyStart = place.bodyPosition;
    }
    PlanBody(part, bodyStart, fromSource);
}

void CMimeWriter::PlanBody(CMimePart& part, int32_t bodyStart, bool fromSource)
{
    const int32_t segmentEnd = fromSource ? part.rawSegment->position + part.rawSegment->length : 0;
    if (bodyStart < 0)
        bodyStart = segmentEnd;
    const char* boundary = part.contentType.GetBoundary();
    if (part.children.Count() > 0) {
        // position is the first source byte not yet dealt with. With the body at 1200, children at
        // 1250 (100 bytes) and 1380 (80 bytes) and the segment end at 1500, the copied gaps are
        // 1200 to 1250, 1350 to 1380 and 1460 to 1500; the boundary lines lie in them.
        int32_t position = bodyStart;
        bool wrotePreamble = false;
        for (int32_t i = 0; i < part.children.Count(); ++i) {
            CMimePart* child = part.children.At(i);
            if (!child)
                continue;
            // A child parsed from the source, an empty one included.
            const bool parsedChild = child->rawSegment && child->rawSegment->IsRange() &&
                                     (child->rawSegment->position > 0 || child->rawSegment->length > 0);
            // A parsed child that lies before position, for instance after reordering, cannot be
            // reached by copying forward and is written below with a boundary line of its own.
            if (fromSource && parsedChild && child->rawSegment->position >= position) {
                // The bytes before a parsed child: its boundary line (and, for
                // the first, the preamble), as the source has them.
                if (child->active) {
                    AddRange(position, child->rawSegment->position - position);
                    wrotePreamble = true;
                } else if (!wrotePreamble) {
                    // The gap before an inactive child is dropped with its boundary line, so the
                    // preamble in it is written from memory.
                    AddText(std::string(part.children.preamble.data ? part.children.preamble.data : "", part.children.preamble.length));
                    wrotePreamble = true;
                }
                // No boundary is passed, as the copied gap already ends with that line.
                Plan(*child, nullptr);
                // Moving past an inactive child as well keeps its bytes out of the next gap.
                position = child->rawSegment->position + child->rawSegment->length;
                continue;
            }
            if (!wrotePreamble) {
                AddText(std::string(part.children.preamble.data ? part.children.preamble.data : "", part.children.preamble.length));
                wrotePreamble = true;
            }
            Plan(*child, boundary && *boundary ? boundary : nullptr);
        }
        // A body the system replaced (a single part turned into a
        // multipart, its content moved into the first child) is not
        // copied after the children.
        if (fromSource && !part.generated)
            AddRange(position, segmentEnd - position);
        // Without a source (a message the system creates) no closing line
        // is copied, so it is written here.
        if ((part.generated || !fromSource) && part.HasParts(1) && boundary && *boundary)
            AddText(std::string("--") + boundary + "--\r\n");
        return;
    }
    if (part.replacedContent) {
        Piece piece;
        // The piece refers to the part, not to bytes; WriteChunk asks GetContent for them so that
        // the content edits are applied.
        piece.content = &part;
        piece.length = part.replacedContent->length;
        // Empty content is still planned when there are edits, whose text would be lost otherwise.
        if (piece.length > 0 || !part.contentEdits.Empty())
            pieces_.push_back(std::move(piece));
        // Content read from the source ends where the source has it; content
        // held in memory gets the line break that ends it.
        if (part.replacedContent->IsRange() && fromSource)
            AddRange(part.replacedContent->position + part.replacedContent->length,
                     segmentEnd - (part.replacedContent->position + part.replacedContent->length));
        else
            AddText("\r\n");
        return;
    }
    if (fromSource) {
        AddRange(bodyStart, segmentEnd - bodyStart);
        return;
    }
    // With no children, replaced content or source, the preamble is all the body there is, plus a
    // closing line for a generated multipart.
    AddText(std::string(part.children.preamble.data ? part.children.preamble.data : "", part.children.preamble.length));
    if (part.generated && part.HasParts(1) && boundary && *boundary)
        AddText(std::string("--") + boundary + "--\r\n");
}

int CMimeWriter::WriteChunk(CStr& out)
{
    // Each successful call appends one chunk; pieces that give no bytes are passed over, so 0
    // means the plan is finished.
    while (index_ < pieces_.size()) {
        const Piece& piece = pieces_[index_];
        if (piece.content) {
            // The content with its edits, in slices of the raw content.
            const int32_t size = piece.length;
            const int32_t count = size - offset_ > kMimeWritePiece ? kMimeWritePiece : size - offset_;
            // For a size of 0, -1 is passed instead of the count 0, so content made of edits alone
            // comes in one call; the piece is then done, as offset_ 0 has reached size 0.
            std::unique_ptr<CStr> slice = piece.content->GetContent(offset_, size == 0 ? -1 : count);
            // Moves by raw bytes, not by the slice's length, which the edits can change.
            offset_ += count;
            if (offset_ >= size) {
                ++index_;
                offset_ = 0;
            }
            if (slice && slice->length > 0) {
                out.AppendRaw(slice->length, slice->data);
                return 1;
            }
            continue;
        }
        if (!piece.text.empty()) {
            out.AppendRaw(static_cast<int32_t>(piece.text.size()), piece.text.data());
            ++index_;
            return 1;
        }
        const int32_t count = std::min(piece.length - offset_, kMimeWritePiece);
        int32_t available = 0;
        // Ranges are read from the top part's source, so piece positions are absolute in that one
        // stream.
        CStream* source = top_.source;
        const char* bytes = source ? source->GetRange(piece.position + offset_, count, &available) : nullptr;
        // Advancing by the count asked for, not by what was read, lets a short or failed read end
        // instead of repeating.
        offset_ += count;
        if (offset_ >= piece.length) {
            ++index_;
            offset_ = 0;
        }
        if (bytes && available > 0) {
            out.AppendRaw(std::min(available, count), bytes);
            return 1;
        }
    }
    return 0;
}

std::unique_ptr<CStr> CMimeWriter::NextChunk()
{
    auto out = std::make_unique<CStr>();
    if (!WriteChunk(*out))
        return nullptr;
    return out;
}

std::string MimeText(CMimePart& part)
{
    std::string text;
    CMimeWriter writer(part);
    CStr chunk;
    while (writer.WriteChunk(chunk)) {
        text.append(chunk.data ? chunk.data : "", static_cast<size_t>(chunk.length));
        // WriteChunk appends, so the chunk is emptied before the next round.
        chunk.Set(0, "");
    }
    return text;
}
