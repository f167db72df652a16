// The header block of a MIME entity: parsing, lookups and edits.
#include "message/mime_header_block.h"

#include "foundation/files/stream.h"
#include "message/mime_header_scan.h"
#include "message/mime_result.h"

#include <cstring>

namespace {

// Holds an entity's header fields in two separate stores: the lines Parse cuts from the source,
// and the edits made later. Line and FieldValue look only at the parsed lines and EditedValue only
// at the edits, so a caller who wants the current value has to ask both. Forget drops the parsed
// side alone.
constexpr char kHeaderFieldBlanks[] = " \r\n\t";

}  // namespace

void CMimeHeaderBlock::Forget()
{
    lines.reset();
    segment.reset();
    result = kMimeOk;
}

int CMimeHeaderBlock::Parse(CStream& source, int32_t start, int32_t length, int32_t* bodyPosition)
{
    MimeHeaderPlace place;
    result = ScanMimeHeader(source, start, length, &place);
    // Created even when the block turns out empty or can't be read in full, because Parsed() tests
    // for a non-null lines.
    lines = std::make_unique<CTextBuffer>(8);
    if (place.blockLength > 0) {
        int32_t available = 0;
        const char* block = source.GetRange(start, place.blockLength, &available);
        if (block && available == place.blockLength) {
            lines->Set(place.blockLength, block);
            lines->Split(":", "\r\n", "\t \"");
        }
        if (lines->count > kMaxHeaderFields) {
            lines = std::make_unique<CTextBuffer>(8);
            // The place is reset along with the lines, so that the segment and body position
            // stored below agree with a header that has no fields.
            place = MimeHeaderPlace();
            place.bodyPosition = start;
            result = kMimeTooManyFields;
        }
    }
    segment = std::make_unique<CMimeSegment>();
    segment->SetRange(start, place.blockLength);
    *bodyPosition = place.bodyPosition;
    return result;
}

const char* CMimeHeaderBlock::Line(const char* name, int32_t nameLength) const
{
    return lines ? lines->GetItem(name, nameLength, CTextBuffer::kFindFirst) : nullptr;
}

const char* CMimeHeaderBlock::FieldValue(const char* name, int32_t nameLength, int which) const
{
    const char* line = lines ? lines->GetItem(name, nameLength, which) : nullptr;
    if (!line)
        return nullptr;
    const char* value = line + nameLength;
    // The test of *value has to come first: strchr also finds the terminating zero of the blanks,
    // so without it the loop would run past the end of a blank value.
    while (*value && std::strchr(kHeaderFieldBlanks, *value))
        ++value;
    return value;
}

const char* CMimeHeaderBlock::EditedValue(const char* name, int32_t nameLength) const
{
    const CHeaderEdit* edit = edits ? edits->Find(name, nameLength) : nullptr;
    return edit ? edit->GetValue() : nullptr;
}

bool CMimeHeaderBlock::SetEdit(const char* name, const char* value)
{
    if (!name || !*name)
        return false;
    if (!edits)
        edits = std::make_unique<CMimeHeaderEdits>();
    edits->Set(name, value);
    return true;
}

bool CMimeHeaderBlock::SetEditLine(const char* line)
{
    if (!line || !std::strchr(line, ':'))
        return false;
    if (!edits)
        edits = std::make_unique<CMimeHeaderEdits>();
    edits->SetLine(line);
    return true;
}

void CMimeHeaderBlock::RemoveEdit(const char* name)
{
    if (edits)
        edits->Remove(name);
}
