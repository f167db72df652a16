// The MIME entity: lazy header parsing, field lookups, header edits and
// the tests of header fields.
#include "message/mime_part.h"

#include "foundation/files/stream.h"
#include "message/header_text.h"
#include "message/mime_header_scan.h"
#include "message/mime_result.h"

#include <cstring>
#include <ctime>
#include <random>

namespace {

// Lookups of parsed fields pass through ParseHeaderBlock, which cuts the header into lines once
// and keeps them until SetSource points the entity at other bytes. Fields set by the system go to
// a separate edits table, created on the first edit, and the parsed lines stay as they were.
// FindHeader and GetHeaderValue fall back on that table, while FirstFieldValue, LastFieldValue and
// the auto-reply tests built on them read the parsed lines alone.
constexpr char kFieldBlanks[] = " \r\n\t";

// Each thread seeds its own generator on its first call, so concurrent callers share no state and
// need no lock.
uint32_t BoundaryRandom()
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

}  // namespace

CMimePart::~CMimePart()
{
    if (children)
        children->DeleteAll();
}

// Header edits and mimeVersion survive the switch to the new range.
void CMimePart::SetSource(CStream* stream, int32_t position, int32_t length)
{
    source = stream;
    if (!rawSegment)
        rawSegment = std::make_unique<CMimeSegment>();
    rawSegment->SetRange(position, length);
    // Values parsed from the old header lines point into them.
    headerLines.reset();
    headerSegment.reset();
    headerResult = kMimeOk;
    contentType.Reset();
    transferEncoding.Reset();
    disposition.Reset();
    // A placeholder until ParseHeaderBlock finds where the body really starts.
    bodyPosition = position;
}

int CMimePart::ParseHeaderBlock()
{
    // headerLines doubles as the mark that parsing is done. Without a source or with an empty
    // segment it stays null, which is why the lookups test it again after this call.
    if (headerLines || !source || !rawSegment || !rawSegment->IsRange() || rawSegment->length <= 0)
        return headerResult;
    const int32_t start = rawSegment->position;
    MimeHeaderPlace place;
    headerResult = ScanMimeHeader(*source, start, rawSegment->length, &place);
    // Created even when the block turns out empty or too large, so the same segment is not scanned
    // again by the next lookup.
    headerLines = std::make_unique<CTextBuffer>(8);
    if (place.blockLength > 0) {
        int32_t available = 0;
        const char* block = source->GetRange(start, place.blockLength, &available);
        // A short read leaves the line table empty, and lookups then find no parsed field.
        if (block && available == place.blockLength) {
            headerLines->Set(place.blockLength, block);
            headerLines->Split(":", "\r\n", "\t \"");
        }
        // Past the limit the lines are thrown away and the block length drops to 0, so the whole
        // segment counts as body.
        if (headerLines->count > kMaxHeaderFields) {
            headerLines = std::make_unique<CTextBuffer>(8);
            place = MimeHeaderPlace();
            place.bodyPosition = start;
            headerResult = kMimeTooManyFields;
        }
    }
    headerSegment = std::make_unique<CMimeSegment>();
    headerSegment->SetRange(start, place.blockLength);
    bodyPosition = place.bodyPosition;
    return headerResult;
}

const char* CMimePart::LastFieldValue(const char* name, int32_t nameLength)
{
    return FieldValue(name, nameLength, CTextBuffer::kFindLast);
}

const char* CMimePart::FirstFieldValue(const char* name, int32_t nameLength)
{
    return FieldValue(name, nameLength, CTextBuffer::kFindFirst);
}

// A line "Subject:  Hi" with nameLength 8 gives "Hi". A field holding nothing but blanks gives an
// empty string, not null.
const char* CMimePart::FieldValue(const char* name, int32_t nameLength, int which)
{
    ParseHeaderBlock();
    if (!headerLines)
        return nullptr;
    const char* line = headerLines->GetItem(name, nameLength, which);
    if (!line)
        return nullptr;
    const char* value = line + nameLength;
    // strchr also matches the terminating zero, so testing *value first keeps the loop from
    // running past the end of the line.
    while (*value && std::strchr(kFieldBlanks, *value))
        ++value;
    return value;
}

const char* CMimePart::FindHeader(int32_t nameLength, const char* name)
{
    if (!name || nameLength <= 0)
        return nullptr;
    ParseHeaderBlock();
    if (headerLines)
        if (const char* line = headerLines->GetItem(name, nameLength, CTextBuffer::kFindFirst))
            return line;
    const CHeaderEdit* edit = headerEdits ? headerEdits->Find(name, nameLength) : nullptr;
    return edit ? edit->GetValue() : nullptr;
}

const char* CMimePart::GetHeaderValue(int32_t nameLength, const char* name)
{
    if (!name || nameLength <= 0)
        return nullptr;
    ParseHeaderBlock();
    if (headerLines)
        if (const char* line = headerLines->GetItem(name, nameLength, CTextBuffer::kFindFirst))
            return line + nameLength;
    const CHeaderEdit* edit = headerEdits ? headerEdits->Find(name, nameLength) : nullptr;
    return edit ? edit->GetValue() : nullptr;
}

void CMimePart::SetMimeVersion(const char* text)
{
    if (!text)
        return;
    SetModified(1);
    StoreMimeValue(mimeVersion, text, -1);
}

void CMimePart::SetModified(int) {}

void CMimePart::SetActive(int flag)
{
    active = flag;
}

void CMimePart::SetDeliveryReportType()
{
    contentType.Set("multipart/report; report-type=delivery-status;");
    CStr text;
    MakeBoundary(text, 0);
    contentType.SetBoundary(text.data);
}

// These land in the edits table, so IsAutoReply on this same entity does not see them.
void CMimePart::SetAutoReplyHeaders()
{
    SetHeader("Auto-Submitted:", "auto-replied");
    SetHeader("Precedence:", "bulk");
    SetHeader("X-Auto-Response-Suppress:", "DR, NDR, RN, NRN, OOF, AutoReply");
}

// The time changes once a second; the random number keeps boundaries made within one second apart.
// With counter 3 the text ends in ".3".
void CMimePart::MakeBoundary(CStr& out, int32_t counter)
{
    out.Format("----=_NextPart_000_%X%X.%d", static_cast<uint32_t>(std::time(nullptr)), BoundaryRandom(),
               counter);
}

void CMimePart::SetHeader(const char* name, const char* value)
{
    if (!name || !*name)
        return;
    if (!headerEdits)
        headerEdits = std::make_unique<CMimeHeaderEdits>();
    headerEdits->Set(name, value);
    SetModified(1);
}

void CMimePart::SetHeaderLine(const char* line)
{
    // Text without a colon has no field name: it is dropped and the entity is not marked modified.
    if (!line || !std::strchr(line, ':'))
        return;
    if (!headerEdits)
        headerEdits = std::make_unique<CMimeHeaderEdits>();
    headerEdits->SetLine(line);
    SetModified(1);
}

void CMimePart::RemoveHeader(const char* name)
{
    if (headerEdits)
        headerEdits->Remove(name);
}

const char* CMimePart::GetEditedHeader(const char* name) const
{
    const CHeaderEdit* edit = headerEdits ? headerEdits->Find(name) : nullptr;
    return edit ? edit->GetValue() : nullptr;
}

int CMimePart::HasParts(int embedded)
{
    const int partKind = contentType.GetKind();
    if (partKind == kMimeMultipart || partKind == kMimeReportBuilt)
        return 1;
    return embedded && (partKind == kMimeAttachedEmail || partKind == kMimeReport);
}

// Where a field is repeated, its last line decides. With tests 6 Auto-Submitted is ignored, and
// "Precedence: bulk" gives 1 before the suppress field is read.
int CMimePart::IsAutoReply(int tests)
{
    if ((tests & kAutoReplySubmitted) && HasAnyNoCase(LastFieldValue("Auto-Submitted:", 15), {"auto-replied"}))
        return 1;
    if ((tests & kAutoReplyPrecedence) && HasAnyNoCase(LastFieldValue("Precedence:", 11), {"list", "bulk"}))
        return 1;
    if ((tests & kAutoReplySuppress) &&
        HasAnyNoCase(LastFieldValue("X-Auto-Response-Suppress:", 25), {"DR", "NDR", "RN", "NRN", "OOF", "AutoReply"}))
        return 1;
    return 0;
}

int CMimePart::IsAutoGenerated()
{
    return HasAnyNoCase(LastFieldValue("Auto-Submitted:", 15), {"auto-generated"});
}
