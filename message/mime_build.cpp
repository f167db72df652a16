// Multipart structure built by the system: converted parts, new parts,
// attachments and the attachment parts made from a TNEF part.
#include "message/email.h"
#include "message/media_types.h"
#include "message/mime_limits.h"
#include "message/mime_message.h"
#include "message/tnef_message.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/encoded_word.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/text/text_shape.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Changes a message's part tree in memory. The adding methods first call EnsureMultipart, which
// may have ConvertToMultipart move the entity's own content into a first child; then they fill a
// new CMimeMessage and hand it to InsertPart, which links it to its parent and gives it to
// children. AddPart, AddAttachment and AddFileAttachment prepare the type and body texts and end
// in AddPartAdopt, and ExpandTNEF goes through AddAttachment. Part pointers handed back to callers
// are not owned by them: the parts belong to children.
const char* MultipartTypeText(int type, bool reportAsMixed)
{
    switch (type) {
    case kMultipartRelated:
        return "multipart/related;";
    case kMultipartAlternative:
        return "multipart/alternative;";
    case kMultipartReport:
        return reportAsMixed ? "multipart/mixed;" : "multipart/report;";
    case kMultipartRelatedAlternative:
        return "multipart/related;\r\n\ttype=\"multipart/alternative\";";
    default:
        return "multipart/mixed;";
    }
}

// The media type registered for the extension of a file name (the text
// after its last '.', at most 8 characters), else application/octet-stream.
const char* MediaTypeOfName(const char* name)
{
    // For "archive.tar.gz" only "gz" is looked up. A null name, a name without a dot and an ending
    // such as "verylongext" (11 characters) get the general type.
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (dot && std::strlen(dot + 1) <= 8)
        if (const char* type = FindMimeTypeForExtension(dot + 1))
            return type;
    return "application/octet-stream";
}

// Whether a file name may stand in a quoted parameter as it is.
bool IsPlainParameter(const std::string& text)
{
    // Space (20 hex) to '~' (7E) pass, except the double quote and the backslash, which have a
    // meaning of their own inside a quoted value. An "é" in UTF-8 is C3 A9 and fails; an empty
    // text passes.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    });
}

}  // namespace

CMimePart* CMimePart::ConvertToMultipart(const char* type)
{
    std::unique_ptr<CMimeMessage> child;
    const char* contentTypeText = contentType.Get();
    // The body is read before anything is overwritten, because SetBodyText below replaces the
    // content of this same part.
    std::unique_ptr<CStr> body = GetContent(0, -1);
    // Every part with a type or a body keeps it in the new child, whatever
    // its kind: nothing of the message is lost by the conversion.
    if ((contentTypeText && *contentTypeText) || (body && body->length > 0)) {
        child = std::make_unique<CMimeMessage>();
        child->contentType.Set(contentTypeText);
        child->transferEncoding.Set(transferEncoding.Get());
        child->disposition.Set(disposition.Get());
        CStr text;
        if (body)
            text.MoveFrom(*body);
        child->SetBodyText(text);
        child->bodyPosition = -1;
    }
    CStr notice("This is a multi-part message in MIME format.");
    // From here on this part is only the container: the notice becomes its body, and its old type,
    // encoding and disposition have already been copied to the child.
    SetBodyText(notice);
    CStr typeText(type ? type : "multipart/mixed;");
    if (typeText.LastChar() != ';')
        typeText.AppendChar(';');
    contentType.Set(typeText.data);
    transferEncoding.Set("8bit");
    CStr boundaryText;
    MakeBoundary(boundaryText, boundaryCounter++);
    // Set leaves a boundary alone when the type text names none, so the new one is stored after it
    // and replaces any former one.
    contentType.SetBoundary(boundaryText.data);
    CMimePart* added = nullptr;
    if (child) {
        child->parent = this;
        child->source = source;
        added = children.Add(std::move(child));
    }
    SetModified(1);
    // Null when the part had neither a type nor a body, since no child was made then.
    return added;
}

void CMimePart::EnsureMultipart(int type)
{
    if (!HasParts(kPartsEmbedded)) {
        // A delivery report is left as it is; wrapping it would push the report down into a child.
        // Passing false keeps "multipart/report" for kMultipartReport, while InsertPart passes
        // true and gets "multipart/mixed".
        if (!contentType.IsDeliveryReport())
            ConvertToMultipart(MultipartTypeText(type, false));
        return;
    }
    // An existing multipart is changed only when a related type is asked for, and then only if it
    // is mixed or alternative. Other kinds keep their type and simply receive the new part.
    if (contentType.IsRelated() || (type != kMultipartRelated && type != kMultipartRelatedAlternative))
        return;
    if (!contentType.IsMixed() && !contentType.IsAlternative())
        return;
    const char* current = contentType.GetBoundary();
    CStr text(type == kMultipartRelatedAlternative || contentType.IsAlternative()
                  ? "multipart/related;\r\n\ttype=\"multipart/alternative\";"
                  : "multipart/related;");
    // The boundary in use is written into the new text, and Set splits it off again without its
    // quotes, so the entity keeps the same boundary. current points into the stored boundary, so
    // it has to be copied before Set stores a new one.
    text.AppendSz("\r\n\tboundary=\"");
    text.AppendSz(current);
    text.AppendChar('"');
    contentType.Set(text.data);
    SetModified(1);
}

void CMimePart::InsertPart(int32_t index, std::unique_ptr<CMimeMessage> part, int type)
{
    if (!part)
        return;
    // Does nothing after EnsureMultipart has converted the entity; it serves callers that insert a
    // part directly.
    if (!HasParts(kPartsEmbedded) && !contentType.IsDeliveryReport())
        ConvertToMultipart(MultipartTypeText(type, true));
    part->parent = this;
    if (!part->source)
        part->source = source;
    children.Add(std::move(part), index);
    SetModified(1);
}

void CMimePart::SetContent(int32_t contentKind, int32_t transferKind, const char* text)
{
    contentType.SetKind(contentKind);
    transferEncoding.SetKind(transferKind);
    if (contentKind == kMimeReportBuilt) {
        // For this kind the text goes before the first boundary instead of into a body, and null
        // counts as empty text.
        children.preamble.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text ? text : "");
        SetModified(1);
        return;
    }
    CStr body(text ? text : "");
    SetBodyText(body);
}

int CMimePart::AddPartOfKind(int32_t contentKind, int32_t transferKind, const char* text,
                             CMimePart** out, int type)
{
    EnsureMultipart(type);
    auto part = std::make_unique<CMimeMessage>();
    part->SetContent(contentKind, transferKind, text);
    // The pointer is taken before the part is moved into InsertPart, since the unique_ptr is empty
    // afterwards.
    CMimePart* added = part.get();
    InsertPart(-1, std::move(part), type);
    if (out)
        *out = added;
    return 0;
}

int CMimePart::AddEmailPart(CEmail* email)
{
    if (!email)
        return 0;
    email->ResetRead();
    CStr text("");
    while (std::unique_ptr<CStr> chunk = email->ReadChunk())
        text.AppendRaw(chunk->length, chunk->data);
    // One byte of 80 hex or more is enough for 8bit; an empty or pure ASCII message is marked
    // 7bit.
    const bool eightBit =
        std::any_of(text.data, text.data + text.length, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // Taken whole: the message keeps its own lines and any NUL bytes.
    EnsureMultipart(kMultipartMixed);
    auto part = std::make_unique<CMimeMessage>();
    part->contentType.SetKind(kMimeAttachedEmail);
    part->transferEncoding.SetKind(eightBit ? kTransfer8bit : kTransfer7bit);
    part->AdoptBody(text);
    InsertPart(-1, std::move(part), kMultipartMixed);
    return 0;
}

int CMimePart::AddPart(const char* contentType, const char* transferEncoding, const char* text,
                       CMimePart** out, int type)
{
    CStr body(text ? text : "");
    // Long lines are broken here because AddPartAdopt stores the body as it gets it. Callers with
    // base64 text go to AddPartAdopt directly.
    WrapLines(body, 1000, " \r\n\t");
    return AddPartAdopt(contentType, transferEncoding, body, out, type);
}

int CMimePart::AddPartAdopt(const char* contentType, const char* transferEncoding, CStr& body,
                            CMimePart** out, int type)
{
    EnsureMultipart(type);
    auto part = std::make_unique<CMimeMessage>();
    // The parameters hide this entity's members of the same names, so these lines set the new part
    // from the arguments. Set ignores a null or empty type, which leaves the part without one.
    part->contentType.Set(contentType);
    part->transferEncoding.Set(transferEncoding);
    part->AdoptBody(body);
    CMimePart* added = part.get();
    InsertPart(-1, std::move(part), type);
    if (out)
        *out = added;
    return 0;
}

int CMimePart::AddAttachment(const char* contentType, const char* transferEncoding,
                             const char* fileName, CStr& data, const char* contentId, CMimePart** out)
{
    if (out)
        *out = nullptr;
    // Empty data adds no part, yet the result is 0 as for success; a caller can tell the cases
    // apart only by the null in out.
    if (data.length <= 0) {
        data.Set(0, nullptr);
        return 0;
    }
    CStr type(contentType ? contentType : "application/octet-stream");
    if (fileName && *fileName) {
        type.AppendSz(";\r\n\tname=\"");
        type.AppendSz(fileName);
        type.AppendChar('"');
    }
    // A content id makes the part a related one that other parts can refer to: it gets a
    // Content-ID header in angle brackets and no disposition. Without an id it becomes an
    // attachment under its file name.
    const bool withId = contentId && *contentId;
    CMimePart* part = nullptr;
    AddPartAdopt(type.data, transferEncoding, data, &part,
                 withId ? kMultipartRelated : kMultipartMixed);
    if (withId) {
        CStr id("<");
        id.AppendSz(contentId);
        id.AppendChar('>');
        part->SetHeader("Content-ID:", id.data);
    } else {
        part->disposition.SetKind(kDispositionAttachment, fileName);
    }
    if (out)
        *out = part;
    return 0;
}

CMimePart* CMimePart::AddFileAttachment(const char* contentType, const std::string& fileName, std::string_view bytes)
{
    // Unlike AddAttachment, this also replaces an empty type, and it adds a part even when there
    // are no bytes.
    CStr type(contentType && *contentType ? contentType : "application/octet-stream");
    CStr dispositionText("attachment");
    if (!fileName.empty()) {
        const bool plain = IsPlainParameter(fileName);
        type.AppendSz(";\r\n\tname=\"");
        type.AppendSz(plain ? fileName.c_str() : EncodedWords(fileName).c_str());
        type.AppendChar('"');
        // A plain name stands in both fields as it is. Any other is written as encoded words in
        // name and in the extended form filename*, which states the charset before the escaped
        // text.
        if (plain) {
            dispositionText.AppendSz(";\r\n\tfilename=\"");
            dispositionText.AppendSz(fileName.c_str());
            dispositionText.AppendChar('"');
        } else {
            dispositionText.AppendSz(";\r\n\tfilename*=UTF-8''");
            URLEncode(fileName, dispositionText);
        }
    }
    CStr body;
    Base64Encode(bytes, body, 1);
    body.Trim();  // the writer ends the content with its own line break
    CMimePart* part = nullptr;
    AddPartAdopt(type.data, "base64", body, &part, kMultipartMixed);
    part->disposition.Set(dispositionText.data);
    return part;
}

CMimePart* CMimePart::ExpandTNEF(CMimePart* tnefChild)
{
    if (!tnefChild || tnefChild->contentType.GetKind() != kMimeTNEF)
        return tnefChild;
    std::unique_ptr<CStr> data = tnefChild->GetDecodedContent();
    if (!data)
        return tnefChild;
    std::unique_ptr<CTNEFMessage> tnef;
    ParseTNEF(data.get(), &tnef);
    // The count of parts for the whole message is kept at the top of the tree, so the climb comes
    // before the loop that checks it.
    CMimePart* top = this;
    while (top->parent)
        top = top->parent;
    CMimePart* first = nullptr;
    // The parts made count against the message's part limit like parsed ones.
    for (int32_t i = 0; tnef && i < tnef->GetAttachmentCount() &&
                        top->children.partCount < MimeStructureLimits().maxParts;
         ++i) {
        const int32_t size = tnef->GetAttachmentSize(i);
        const char* bytes = tnef->GetAttachmentData(i);
        // Skipping empty attachments also ensures that AddAttachment gets data and stores a part
        // in part.
        if (size <= 0 || !bytes)
            continue;
        CStr title;
        tnef->GetAttachmentTitle(i, title);
        char* encoded = nullptr;
        const int32_t encodedLength = Base64Encode(bytes, size, &encoded, 1);
        CStr body;
        body.Attach(encodedLength + 1, encodedLength, &encoded);
        CMimePart* part = nullptr;
        AddAttachment(MediaTypeOfName(title.data), "base64", title.data, body, nullptr, &part);
        ++top->children.partCount;
        if (!first)
            first = part;
    }
    // The caller can tell by the pointer whether anything was made: getting tnefChild back means
    // the TNEF part stays as it is.
    return first ? first : tnefChild;
}
