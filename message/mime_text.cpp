// The texts of a message for analysis: body text and the word table feed.
#include "message/html_to_text.h"
#include "message/mime_message.h"
#include "message/rtf_reader.h"
#include "message/tnef_message.h"
#include "message/word_table.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/quoted_printable.h"
#include "foundation/text/text_shape.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Both the raw bytes read per piece and the size at which a base64 body is no longer decoded for
// its text.
constexpr int32_t kTextPiece = 131072;
// The separators of words in message text.
constexpr char kWordSeparators[] =
    " \r\n\t.?!\"'$;:,(){}[]<>%^*+=~#/|\\@`\x92\xA3\x80\xAC\xA0\x85\x96";

// The text of a TNEF stream: subject, RTF body as text, body, location and
// attendees, each not empty followed by CR LF.
void AppendTnefText(const CStr& data, CStr& out)
{
    std::unique_ptr<CTNEFMessage> tnef;
    ParseTNEF(&data, &tnef);
    if (!tnef)
        return;
    CStr texts[] = {tnef->GetSubject(), tnef->GetRTFBody(), tnef->GetBody(), tnef->GetLocation(),
                    tnef->GetAttendees()};
    CRTFReader reader;
    // The RTF is turned into plain text in place before the loop below appends the five texts in
    // order.
    reader.Convert(texts[1]);
    for (CStr& text : texts) {
        if (text.length <= 0)
            continue;
        out.AppendRaw(text.length, text.data);
        out.AppendRaw(2, "\r\n");
    }
}

void StripHtml(CStr& text)
{
    // Style sheets go first, with their content, so that their rules do not end up among the
    // words; 6 and 8 are the lengths of the two tags.
    text.RemoveBetween(6, "<style", 8, "</style>", 0, 0);
    HTMLToText(text);
    text.length = NormalizeWhitespace(text.data);
}

}  // namespace

std::unique_ptr<CStr> CMimePart::GetBodyText(int32_t kindMask, int32_t transferMask, int32_t offset,
                                             int32_t maxLength, int strip)
{
    // A part with children adds no text of its own here: it joins its children's texts,
    // recursively, until maxLength is used up.
    if (HasParts(kPartsEmbedded)) {
        std::unique_ptr<CStr> all;
        for (CMimePart* child = GetFirstPart(0); child && maxLength > 0;
             child = GetNextPart(child, 0)) {
            const int32_t size = child->GetBodySize();
            // offset counts bytes of the children's bodies laid end to end. With bodies of 100 and
            // 300 bytes and offset 150, the first is skipped, 50 is left, and the second is read
            // from 50; later ones start at 0.
            if (size < offset) {
                offset -= size;
                continue;
            }
            std::unique_ptr<CStr> text = child->GetBodyText(kindMask, transferMask, offset, maxLength, strip);
            offset = 0;
            if (!text || text->length <= 0)
                continue;
            if (!all)
                all = std::make_unique<CStr>();
            // The texts of two parts stay apart by a line break, as the one
            // before a boundary line is no part of either.
            else if (all->length > 0 && all->data[all->length - 1] != '\n' && maxLength > 2) {
                // The break counts towards maxLength and is left out when it would use up the
                // rest.
                all->AppendRaw(2, "\r\n");
                maxLength -= 2;
            }
            const int32_t taken = std::min(text->length, maxLength);
            all->AppendRaw(taken, text->data);
            maxLength -= taken;
        }
        return all;
    }
    // A part typed multipart that has no children to walk is read like text.
    kindMask |= kMimeMultipart;
    if (const char* dispositionText = disposition.Get())
        if (strncasecmp(dispositionText, "attachment", 10) == 0)
            return nullptr;
    const int32_t partKind = contentType.GetKind();
    if (partKind == kMimeTNEF) {
        if (!IsAttachment(0))
            return nullptr;
        std::unique_ptr<CStr> data = GetDecodedContent();
        if (!data)
            return nullptr;
        auto text = std::make_unique<CStr>();
        AppendTnefText(*data, *text);
        // For TNEF, offset and maxLength apply to the extracted text, since raw positions in the
        // stream mean nothing in it.
        if (text->length <= offset)
            return nullptr;
        text->Mid(offset, maxLength >= 0 ? maxLength : text->length);
        return text;
    }
    const int32_t transfer = transferEncoding.GetKind();
    // An encoding that is missing or unknown passes wherever 7bit does.
    const bool transferAllowed =
        (transfer & transferMask) || (transfer == kTransferOther && (transferMask & kTransfer7bit));
    if (!(partKind & kindMask) || !transferAllowed)
        return nullptr;
    std::unique_ptr<CStr> text;
    if (transfer == kTransferBase64) {
        if (GetBodySize() >= kTextPiece)
            return nullptr;
        text = GetDecodedContent();
    } else {
        text = GetContent(offset, maxLength);
        // Decoding happens in place, after the raw range was cut out, so offset and maxLength
        // count encoded bytes.
        if (text && transfer == kTransferQuotedPrintable)
            text->length = QPDecode(text->length, text->data, 0);
    }
    if (text && strip && partKind == kMimeHTML)
        StripHtml(*text);
    return text;
}

void CMimePart::AddToWordTable(CWordTable& table, const CWordSet* stopSet, const CHashTable* stopTable,
                               int32_t maxTokenLength)
{
    const int32_t transfer = transferEncoding.GetKind();
    if (transfer == kTransferBase64) {
        if (GetBodySize() >= kTextPiece)
            return;
        std::unique_ptr<CStr> text = GetDecodedContent();
        if (text && text->length > 0) {
            // The added blank ends the last word like any other.
            text->AppendChar(' ');
            table.AddText(text->data, text->length, kWordSeparators, stopSet, stopTable, 0, 1, 0, maxTokenLength);
        }
        return;
    }
    if (transfer != kTransfer7bit && transfer != kTransfer8bit && transfer != kTransferOther &&
        transfer != kTransferQuotedPrintable)
        return;
    for (int32_t offset = 0;;) {
        std::unique_ptr<CStr> piece = GetContent(offset, kTextPiece);
        if (!piece || piece->length <= 0)
            return;
        int32_t used = piece->length;
        if (used == kTextPiece) {
            // No word is split: the piece ends after its last blank.
            const char* blank = static_cast<const char*>(memrchr(piece->data, ' ', static_cast<size_t>(used)));
            // If the last blank is at 131060, used is 131061 and the next piece starts right after
            // it. Without a blank past the first byte the whole piece is used, so the loop still
            // moves on.
            if (blank && blank != piece->data)
                used = static_cast<int32_t>(blank - piece->data) + 1;
            piece->Mid(0, used);
        }
        // Advanced before decoding, because offset counts raw bytes and the decoded piece may be
        // shorter.
        offset += used;
        if (transfer == kTransferQuotedPrintable)
            piece->length = QPDecode(piece->length, piece->data, 0);
        piece->AppendChar(' ');
        table.AddText(piece->data, piece->length, kWordSeparators, stopSet, stopTable, 0, 1, 0, maxTokenLength);
    }
}
