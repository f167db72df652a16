// The censor's look through the text parts of a message.
#include "mailcore/censor/censor.h"

#include "foundation/codecs/base64.h"
#include "foundation/codecs/quoted_printable.h"
#include "mailcore/phrase_list.h"
#include "mailcore/phrase_masker.h"
#include "message/email.h"
#include "mailcore/mailcore_result.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Windows overlap by the longest phrase, and by at least this.
constexpr int32_t kLeastOverlap = 256;

// The masked text in the part's own transfer encoding.
void ReplaceDecodedContent(CMimePart* part, const std::string& text)
{
    CStr body;
    if (part->transferEncoding.IsBase64()) {
        char* encoded = nullptr;
        const int32_t length = Base64Encode(text.data(), static_cast<int32_t>(text.size()), &encoded, 1);
        body.AppendRaw(length, encoded);
        std::free(encoded);
    } else if (part->transferEncoding.IsQuotedPrintable()) {
        CQPCodec::Instance().Encode(static_cast<int32_t>(text.size()), text.data(), body);
    } else {
        body.AppendRaw(static_cast<int32_t>(text.size()), text.data());
    }
    // The writer puts a line break after content held in memory: the one
    // that ends the encoder's last base64 line, or the one that ended the
    // message when no boundary line followed the content.
    if ((part->transferEncoding.IsBase64() || part->BoundaryBreakLength() == 0) && body.length >= 2 &&
        body.data[body.length - 2] == '\r' && body.data[body.length - 1] == '\n')
        body.length -= 2;
    part->ClearContentEdits();
    part->SetBodyData(body.length, body.data);
}

}  // namespace

int32_t CCensor::ScanContent(CEmail* email, CMimePart* part)
{
    if (!part || !part->active || !contentPhrases)
        return kMailcoreNotFound;
    if (part->HasParts(0)) {
        const bool alternative = part->contentType.IsAlternative();
        const bool wholeScan = (actions & kHide) != 0;
        int32_t result = -1;
        int32_t bodies = 0;
        for (CMimePart* child = part->GetFirstPart(0); child; child = part->GetNextPart(child, 0)) {
            const int32_t found = ScanContent(email, child);
            if (found >= 0 && (!alternative || result < 0))
                result = found;
            // Without masking, the first phrase found settles the message.
            if ((alternative && ++bodies == 2) || (!wholeScan && result >= 0))
                break;
        }
        return result;
    }
    if (part->contentType.IsTextPlain() || part->contentType.IsHTML())
        return ScanTextPart(email, part);
    return kMailcoreNotFound;
}

int32_t CCensor::ScanTextPart(CEmail* email, CMimePart* part)
{
    const bool hide = (actions & kHide) != 0;
    // A phrase that begins before the limit is looked for whole; one that
    // begins at it or later is not found.
    const int64_t scanEnd = maxUpTo > 0 ? maxUpTo + contentPhrases->Longest() - 1 : 0;
    if (scanEnd <= 0)
        return kMailcoreNotFound;
    // Masking rebuilds the whole part; a look alone reads no further than
    // it scans.
    std::string text;
    // Decoded text is never longer than the content: one allocation.
    const int64_t contentSize = part->GetBodySize();
    text.reserve(static_cast<size_t>(std::max<int64_t>(hide ? contentSize : std::min(contentSize, scanEnd + kWindow), 0)));
    part->ReadDecodedPieces(kWindow, [&](const CStr& piece) {
        text.append(piece.data ? piece.data : "", static_cast<size_t>(std::max(piece.length, 0)));
        return hide || static_cast<int64_t>(text.size()) < scanEnd;
    });
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(scanEnd, static_cast<int64_t>(text.size())));
    const int32_t overlap = std::max(contentPhrases->Longest(), kLeastOverlap);
    std::string scratch = hide ? text : std::string();
    CPhraseMasker masker(*contentPhrases);
    int32_t result = -1;
    for (int32_t offset = 0; offset < end;) {
        const int32_t length = std::min(kWindow, end - offset);
        if (hide) {
            const int32_t found = masker.Mark(scratch, offset, offset + length);
            if (found >= 0)
                result = found;
        } else if ((result = contentPhrases->Find(text.data() + offset, length)) >= 0) {
            return result;
        }
        if (length < kWindow)
            break;
        const int32_t step = length - overlap;
        offset += step > 0 ? step : length;
    }
    if (masker.Any()) {
        ReplaceDecodedContent(part, masker.Apply(text, hideText));
        email->SetModified(1);
    }
    return result;
}
