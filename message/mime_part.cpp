// The MIME entity: lazy header parsing, field lookups and field values.
#include "message/mime_part.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/files/stream.h"
#include "foundation/text/text_shape.h"
#include "message/mime_header_scan.h"
#include "message/mime_result.h"

#include <cstring>
#include <ctime>
#include <random>

namespace {

constexpr char kFieldBlanks[] = " \r\n\t";

bool TextBeginsNoCase(const char* text, const char* prefix, size_t length)
{
    return AsciiCompareNoCaseN(text, prefix, length) == 0;
}

// Cuts a multipart Content-Type at the word "boundary": *type gets the text
// before it, trimmed; *boundary the value after it (blanks and '=' skipped,
// then line breaks and blanks), up to the first CR, LF, TAB or ';' outside
// double quotes, with one leading quote dropped and quotes and blanks
// trimmed at both ends. False, with nothing set, for any other text.
bool SplitMultipartType(const char* value, CStr* type, CStr* boundary)
{
    if (!TextBeginsNoCase(value, "multipart", 9))
        return false;
    const char* word = StrFindNoCase(value, "boundary", 8);
    if (!word)
        return false;
    type->Set(static_cast<int32_t>(word - value), value);
    type->Trim();
    const char* start = word + 8;
    while (*start == ' ' || *start == '=')
        ++start;
    while (*start && std::strchr(kFieldBlanks, *start))
        ++start;
    const char* end = start;
    for (bool quoted = false; *end; ++end) {
        if (*end == '"')
            quoted = !quoted;
        else if (!quoted && std::strchr("\r\n\t;", *end))
            break;
    }
    if (*start == '"')
        ++start;
    boundary->Set(static_cast<int32_t>(end - start), start);
    if (boundary->data)
        boundary->length = TrimCharsOf(boundary->length, boundary->data, "\" \r\n\t");
    return true;
}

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
    if (!contentTypeSet) {
        contentType.reset();
        kind = kMimeUnclassified;
        charset.Set(0, nullptr);
        boundary.reset();  // split off the old Content-Type
    }
    if (!transferEncodingSet) {
        transferEncoding.reset();
        transferKind = kTransferUnclassified;
    }
    if (!dispositionSet)
        disposition.reset();
    bodyPosition = position;
}

int CMimePart::ParseHeaderBlock()
{
    if (headerLines || !source || !rawSegment || !rawSegment->IsRange() || rawSegment->length <= 0)
        return headerResult;
    const int32_t start = rawSegment->position;
    MimeHeaderPlace place;
    headerResult = ScanMimeHeader(*source, start, rawSegment->length, &place);
    headerLines = std::make_unique<CTextBuffer>(8);
    if (place.blockLength > 0) {
        int32_t available = 0;
        const char* block = source->GetRange(start, place.blockLength, &available);
        if (block && available == place.blockLength) {
            headerLines->Set(place.blockLength, block);
            headerLines->Split(":", "\r\n", "\t \"");
        }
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

const char* CMimePart::FieldValue(const char* name, int32_t nameLength, int which)
{
    ParseHeaderBlock();
    if (!headerLines)
        return nullptr;
    const char* line = headerLines->GetItem(name, nameLength, which);
    if (!line)
        return nullptr;
    const char* value = line + nameLength;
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

void CMimePart::ParseContentType(const char* value)
{
    auto holder = std::make_unique<CMimeValue>();
    CStr type;
    CStr split;
    if (SplitMultipartType(value, &type, &split)) {
        holder->SetCopy(type.data, type.length);
        if (!boundary) {
            boundary = std::make_unique<CMimeValue>();
            boundary->SetCopy(split.data, split.length);
        }
    } else {
        holder->SetView(value, -1);
    }
    contentType = std::move(holder);
}

const char* CMimePart::GetContentType()
{
    if (!contentType)
        if (const char* value = LastFieldValue("Content-Type:", 13))
            ParseContentType(value);
    return contentType ? contentType->GetData() : nullptr;
}

const char* CMimePart::GetMediaType(CStr& out)
{
    out.Set(0, nullptr);
    const char* type = GetContentType();
    if (!type)
        return nullptr;
    int32_t length = static_cast<int32_t>(std::strcspn(type, "\r\n;"));
    while (length > 0 && (type[length - 1] == ' ' || type[length - 1] == '\t'))
        --length;
    out.Set(length, type);
    if (out.data)
        StrLowerN(out.length, out.data);
    return out.data ? out.data : "";
}

const char* CMimePart::GetCharset()
{
    if (charset.length == 0) {
        const char* type = GetContentType();
        const char* found = type ? StrFindNoCase(type, "charset=", 8) : nullptr;
        if (!found)
            return nullptr;
        found += 8;
        charset.Set(static_cast<int32_t>(std::strcspn(found, ";")), found);
        if (charset.data)
            charset.length = TrimCharsOf(charset.length, charset.data, "\" \r\n\t");
    }
    return charset.length > 0 ? charset.data : nullptr;
}

const char* CMimePart::GetBoundary()
{
    GetContentType();
    return boundary ? boundary->GetData() : nullptr;
}

const char* CMimePart::GetTransferEncoding()
{
    if (!transferEncoding) {
        const char* value = LastFieldValue("Content-Transfer-Encoding:", 26);
        if (!value)
            return nullptr;
        static constexpr char kTrimmed[] = "; \r\n\t";
        while (*value && std::strchr(kTrimmed, *value))
            ++value;
        int32_t full = static_cast<int32_t>(std::strlen(value));
        int32_t length = full;
        while (length > 0 && std::strchr(kTrimmed, value[length - 1]))
            --length;
        transferEncoding = std::make_unique<CMimeValue>();
        // A view must end where the line ends; a trimmed value is a copy.
        if (length == full)
            transferEncoding->SetView(value, length);
        else
            transferEncoding->SetCopy(value, length);
    }
    return transferEncoding->GetData();
}

const char* CMimePart::GetDisposition()
{
    if (!disposition) {
        const char* value = LastFieldValue("Content-Disposition:", 20);
        if (!value)
            return nullptr;
        disposition = std::make_unique<CMimeValue>();
        disposition->SetView(value, -1);
    }
    return disposition->GetData();
}

void CMimePart::StoreValue(std::unique_ptr<CMimeValue>& holder, const char* text, int32_t length)
{
    SetModified(1);
    if (!holder)
        holder = std::make_unique<CMimeValue>();
    // The parsed line keeps only its name (and what came before the value).
    char* viewed = holder->IsView() ? holder->data : nullptr;
    holder->SetCopy(text, length);
    if (viewed)
        *viewed = 0;
}

void CMimePart::SetContentType(const char* text)
{
    if (!text || !*text)
        return;
    contentTypeSet = 1;
    CStr type;
    CStr split;
    if (SplitMultipartType(text, &type, &split))
        StoreValue(boundary, split.data ? split.data : "", split.length);
    else
        type.Set(static_cast<int32_t>(std::strlen(text)), text);
    type.Trim();
    StoreValue(contentType, type.data ? type.data : "", type.length);
    kind = kMimeUnclassified;
    charset.Set(0, nullptr);
}

void CMimePart::SetContentTypeKind(int32_t newKind)
{
    const char* text = "UNDEFINED";
    switch (newKind) {
    case kMimeTextPlain: text = "text/plain"; break;
    case kMimeHTML: text = "text/html"; break;
    case kMimeMultipart: text = "multipart"; break;
    case kMimeAttachedEmail: text = "message/rfc822"; break;
    case kMimeTextUTF8: text = "text/plain; charset=UTF-8"; break;
    case kMimeTextLatin1: text = "text/plain; charset=iso-8859-1"; break;
    case kMimeReport: text = "multipart/report"; break;
    case kMimeReportBuilt: text = "multipart/report;boundary=\"reportboundary_0\""; break;
    default: newKind = kMimeUnclassified; break;
    }
    SetContentType(text);
    kind = newKind;
}

void CMimePart::SetTransferEncoding(const char* text)
{
    if (!text || !*text)
        return;
    StoreValue(transferEncoding, text, -1);
    transferEncodingSet = 1;
    transferKind = kTransferUnclassified;
}

void CMimePart::SetTransferEncodingKind(int32_t transfer)
{
    switch (transfer) {
    case kTransfer7bit: SetTransferEncoding("7bit"); break;
    case kTransfer8bit: SetTransferEncoding("8bit"); break;
    case kTransferBase64: SetTransferEncoding("base64"); break;
    case kTransferQuotedPrintable: SetTransferEncoding("quoted-printable"); break;
    default: SetTransferEncoding("UNKNOWN"); break;
    }
}

void CMimePart::SetDisposition(const char* text)
{
    if (!text || !*text)
        return;
    StoreValue(disposition, text, -1);
    dispositionSet = 1;
}

int CMimePart::SetDispositionKind(int dispositionKind, const char* fileName)
{
    if (dispositionKind != kDispositionAttachment && dispositionKind != kDispositionInline)
        return dispositionKind - 2;
    CStr text(dispositionKind == kDispositionAttachment ? "attachment" : "inline");
    if (fileName && *fileName) {
        text.AppendSz(";\r\n\tfilename=\"");
        text.AppendSz(fileName);
        text.AppendChar('"');
    }
    SetDisposition(text.data);
    return 0;
}

void CMimePart::SetBoundary(const char* text)
{
    if (text)
        StoreValue(boundary, text, -1);
}

void CMimePart::SetMimeVersion(const char* text)
{
    if (text)
        StoreValue(mimeVersion, text, -1);
}

void CMimePart::SetModified(int) {}

void CMimePart::SetActive(int flag)
{
    active = flag;
}

void CMimePart::SetDeliveryReportType()
{
    SetContentType("multipart/report; report-type=delivery-status;");
    CStr text;
    MakeBoundary(text, 0);
    SetBoundary(text.data);
}

void CMimePart::SetAutoReplyHeaders()
{
    SetHeader("Auto-Submitted:", "auto-replied");
    SetHeader("Precedence:", "bulk");
    SetHeader("X-Auto-Response-Suppress:", "DR, NDR, RN, NRN, OOF, AutoReply");
}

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
