// Content of MIME parts: reading, decoding, replacing and editing it.
#include "message/mime_message.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/quoted_printable.h"
#include "foundation/files/stream.h"
#include "foundation/text/text_shape.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Hands out a part's content, raw or decoded, saves it to a file and replaces it. Content is
// either a range of the source or bytes in memory, both held by replacedContent, while
// bodyPosition marks a body not yet claimed. TakeBodyAsContent turns the second state into the
// first and sets bodyPosition to -1; a body claimed this way can no longer be parsed into
// children, so the readers check for embedded parts before they call it. SetBodyText and AdoptBody
// both store new bytes through SetBodyData.
constexpr int32_t kSavePiece = 65535;

// Appends the base64 text in text (NUL-terminated) decoded to out; returns
// the characters consumed (up to the end of the last complete group).
int32_t AppendBase64Decoded(const char* text, CStr& out)
{
    char* decoded = nullptr;
    int32_t consumed = 0;
    const int32_t length = Base64DecodeEx(text, &decoded, &consumed);
    if (decoded) {
        out.AppendRaw(length, decoded);
        std::free(decoded);
    }
    return consumed;
}

}  // namespace

int32_t CMimePart::GetSize() const
{
    // The size as received, header block included; a part built in memory without a raw segment
    // gives 0.
    return rawSegment ? rawSegment->length : 0;
}

void CMimePart::TakeBodyAsContent()
{
    if (replacedContent)
        return;
    // Has to come before the test of bodyPosition, which depends on the header block having been
    // read.
    ParseHeaderBlock();
    if (bodyPosition < 0 || !rawSegment)
        return;
    // The line break before a boundary line belongs to the boundary, not to the content. With a
    // body at 120, a raw end of 300 and CR LF before the boundary, the content is 178 bytes.
    const int32_t contentEnd = rawSegment->position + rawSegment->length - BoundaryBreakLength();
    replacedContent = std::make_unique<CMimeSegment>();
    replacedContent->SetRange(bodyPosition, std::max(contentEnd - bodyPosition, 0));
    bodyPosition = -1;
}

int32_t CMimePart::BoundaryBreakLength()
{
    if (!rawSegment || !rawSegment->IsRange() || !source)
        return 0;
    const int32_t rawEnd = rawSegment->position + rawSegment->length;
    CMimePart* enclosing = parent;
    // An attached e-mail has no boundary of its own, so the loop climbs to the entity around it.
    // That holds only while each one ends at the same place; otherwise the boundary there does not
    // follow this part.
    for (; enclosing && enclosing->contentType.IsAttachedEmail(); enclosing = enclosing->parent)
        if (!enclosing->rawSegment || enclosing->rawSegment->position + enclosing->rawSegment->length != rawEnd)
            return 0;
    const char* boundary = enclosing ? enclosing->contentType.GetBoundary() : nullptr;
    if (!boundary || !*boundary)
        return 0;
    const std::string_view text(boundary);
    const int32_t lineSize = 2 + static_cast<int32_t>(text.size());
    int32_t available = 0;
    const char* line = source->GetRange(rawEnd, lineSize, &available);
    // The line break is taken off only if the enclosing boundary line really stands at the raw
    // end; a part cut off by the end of the message keeps its last line break.
    if (!line || available < lineSize || std::string_view(line, 2) != "--" ||
        std::string_view(line + 2, text.size()) != text)
        return 0;
    const int32_t before = std::min(rawSegment->length, 2);
    const char* tail = before > 0 ? source->GetRange(rawEnd - before, before, &available) : nullptr;
    if (!tail || available < before || tail[before - 1] != '\n')
        return 0;
    // CR LF counts 2, an LF alone 1.
    return before == 2 && tail[0] == '\r' ? 2 : 1;
}

int32_t CMimePart::GetBodySize()
{
    if (!replacedContent) {
        ParseHeaderBlock();
        // The body of a multipart is claimed only when GetFirstPart yields no part. Otherwise
        // bodyPosition is left to the parser and the size is 0.
        if (bodyPosition >= 0 && (!HasParts(kPartsEmbedded) || !GetFirstPart(0)))
            TakeBodyAsContent();
    }
    return replacedContent ? replacedContent->length : 0;
}

const char* CMimePart::GetBodyData()
{
    if (!replacedContent) {
        ParseHeaderBlock();
        // A multipart gets null here unless its body has been claimed or replaced already.
        if (bodyPosition >= 0 && !HasParts(kPartsEmbedded))
            TakeBodyAsContent();
    }
    if (!replacedContent)
        return nullptr;
    int32_t available = 0;
    return replacedContent->Read(source, &available);
}

std::unique_ptr<CStr> CMimePart::GetContent(int32_t offset, int32_t length)
{
    // A multipart keeps its body position for the children still to parse:
    // its content is its whole body.
    if (!HasParts(kPartsEmbedded))
        TakeBodyAsContent();
    int32_t position = 0;
    int32_t size = 0;
    if (replacedContent) {
        if (!replacedContent->IsRange()) {
            const int32_t total = replacedContent->length;
            if (offset < 0 || offset >= total)
                return nullptr;
            // Any negative length means "to the end", and a longer one is cut: with 100 bytes and
            // offset 40, both -1 and 80 give 60. Comparing with total - offset avoids a sum that
            // could overflow.
            if (length < 0 || length > total - offset)
                length = total - offset;
            if (length <= 0)
                return nullptr;
            return std::make_unique<CStr>(length, replacedContent->data + offset);
        }
        position = replacedContent->position;
        size = replacedContent->length;
    } else if (rawSegment && rawSegment->length > 0) {
        // No body of its own: everything after the header block, beginning
        // with the line breaks that end it.
        const int32_t headerEnd =
            headerBlock.segment ? headerBlock.segment->position + headerBlock.segment->length : rawSegment->position;
        position = headerEnd;
        size = rawSegment->position + rawSegment->length - headerEnd;
    }
    if (offset < 0 || size <= 0 || offset >= size)
        return nullptr;
    if (length < 0 || length > size - offset)
        length = size - offset;
    if (length <= 0 || !source)
        return nullptr;
    int32_t available = 0;
    const char* bytes = source->GetRange(position + offset, length, &available);
    if (!bytes || available <= 0)
        return nullptr;
    auto content = std::make_unique<CStr>(std::min(available, length) + 16);
    // Merge gets offset as well, so that it knows where in the content these bytes stand.
    contentEdits.Merge(bytes, offset, std::min(available, length), *content);
    return content;
}

std::unique_ptr<CStr> CMimePart::GetDecodedContent()
{
    std::unique_ptr<CStr> content = GetContent(0, -1);
    if (!content || !content->data)
        return content;
    if (transferEncoding.IsBase64()) {
        // Four characters give three bytes: for 400 characters 308 bytes are reserved, 8 of them
        // spare.
        auto decoded = std::make_unique<CStr>(content->length / 4 * 3 + 8);
        AppendBase64Decoded(content->data, *decoded);
        return decoded;
    }
    if (transferEncoding.IsQuotedPrintable())
        content->length = QPDecode(content->length, content->data, 0);
    return content;
}

void CMimePart::DecodePiece(CStr& piece, CStr& carried, CStr& out)
{
    if (transferEncoding.IsBase64()) {
        // A piece can end inside a group of four, so the rest waits in carried. If "TWFuTW" has
        // arrived, "TWFu" is decoded and "TW" stays until the next piece brings "Fu".
        carried.AppendRaw(piece.length, piece.data);
        const int32_t consumed = AppendBase64Decoded(carried.data, out);
        carried.Mid(consumed, carried.length - consumed);
        // Line breaks carry no data in base64, so none are kept at the end of the waiting rest.
        while (carried.length > 0 &&
               (carried.data[carried.length - 1] == '\r' || carried.data[carried.length - 1] == '\n'))
            carried.data[--carried.length] = 0;
        return;
    }
    if (transferEncoding.IsQuotedPrintable())
        piece.length = QPDecode(piece.length, piece.data, 0);
    out.MoveFrom(piece);
}

int CMimePart::SaveContent(const char* path)
{
    if (!path || !*path)
        return 0;
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return 0;
    bool failed = false;
    ReadDecodedPieces(kSavePiece, [&](const CStr& decoded) {
        if (decoded.length > 0 && std::fwrite(decoded.data, 1, static_cast<size_t>(decoded.length), file) !=
                                      static_cast<size_t>(decoded.length))
            failed = true;
        // Returning false after a failed write asks for no further pieces.
        return !failed;
    });
    // Buffered bytes may reach the disk only at the close, so its result counts as well.
    if (std::fclose(file) != 0)
        failed = true;
    return failed ? 0 : 1;
}

void CMimePart::SetBodyText(CStr& text)
{
    // Must be read before SetBodyData, which changes both members. A first body on a new part is
    // no modification; replacing an existing one is.
    const bool replacing = replacedContent != nullptr || bodyPosition >= 0;
    WrapLines(text, 1000, " \r\n\t");
    SetBodyData(text.length, text.data);
    if (replacing)
        SetModified(1);
}

void CMimePart::SetBodyData(int32_t length, const char* bytes)
{
    if (!replacedContent)
        replacedContent = std::make_unique<CMimeSegment>();
    // Null bytes make an empty body, whatever the length says.
    replacedContent->SetBytes(bytes ? bytes : "", bytes ? length : 0);
    generated = 1;
    bodyPosition = -1;
}

void CMimePart::AdoptBody(CStr& body)
{
    SetBodyData(body.length, body.data);
    body.Set(0, nullptr);
}

void CMimePart::AddContentEdit(std::unique_ptr<CContentEdit>& edit)
{
    // Only an edit that was accepted marks the part as modified.
    if (contentEdits.Add(edit))
        SetModified(1);
}

void CMimePart::ClearContentEdits()
{
    contentEdits.Clear();
}
