// The spam blocker's check of one attachment of a message as an image.
#include "spam/checks/image_part_check.h"

#include "foundation/images/image_probe.h"
#include "foundation/text/search.h"
#include "message/mime_message.h"
#include "message/word_table.h"
#include "spam/checks/image_checks.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <algorithm>
#include <string>

namespace {

// Raising this alone gives the PDF probe no more to read, as ProbePdfImageBytes cuts its input at
// a limit of its own with the same value.
constexpr int32_t kImageProbeLimit = 65536;

// The part's first decoded bytes, up to the probe limit.
CStr FirstDecodedBytes(CMimeMessage& part)
{
    CStr bytes;
    part.ReadDecodedPieces(kImageProbeLimit, [&](const CStr& piece) {
        // A piece is cut to the room left: with 65000 bytes held, a piece of 4000 adds 536. The
        // callback then returns false to end the reading.
        bytes.Append(std::min(piece.length, kImageProbeLimit - bytes.length), piece.data);
        return bytes.length < kImageProbeLimit;
    });
    return bytes;
}

void CountPdfImageWord(CSpamContext& context, const std::string& word)
{
    context.GetWords().Increment(word.c_str(), 1);
}

}  // namespace

bool ProbePdfImages(CMimeMessage& part, int32_t* width, int32_t* height, int32_t* dataLength, bool* dominant)
{
    *width = *height = *dataLength = 0;
    *dominant = false;
    const char* dot = part.GetAttachmentExtension();
    // The extension is tested before any decoding, so other attachments cost nothing. The outputs
    // are already zeroed, so they are defined when false is returned.
    if (!dot || (!StrFindNoCase(dot, "pdf", 3) && !StrFindNoCase(dot, "fdf", 3)))
        return false;
    const CStr bytes = FirstDecodedBytes(part);
    return ProbePdfImageBytes(bytes.data, bytes.length, width, height, dataLength, dominant);
}

void CheckImagePart(SpamHitRecord& hit, CMimeMessage& part, int32_t imageAction, int32_t attachmentAction,
                    int32_t typeAction, int32_t& imageCount, int64_t& areaSum, CSpamContext& context)
{
    int32_t width = 0;
    int32_t height = 0;
    if (part.contentType.IsImage()) {
        const int32_t declared = part.contentType.GetImageType();
        if (declared == kImageNone)
            return;
        const CStr bytes = FirstDecodedBytes(part);
        int32_t type = declared;
        int32_t detected = 0;
        // A result of 0 means the bytes were recognised; when they were not, the declared type
        // stands.
        if (DetectImageType(static_cast<size_t>(bytes.length), bytes.data, &detected) == 0 && detected != declared) {
            const std::string reason =
                std::string("Image of type ") + ImageTypeName(detected) + " attached as " + ImageTypeName(declared);
            if (typeAction != kSpamActionNone)
                context.AddHit(hit, typeAction, "xtwgxfakeimgtype", reason.c_str(), nullptr);
            // This and the change of type happen on any mismatch, even when typeAction is none and
            // nothing is recorded.
            context.GetContentWords().Clear();
            type = detected;
        }
        // The size is read by the detected type, since each format stores it differently. An image
        // without a readable size is not counted and adds no words, though a mismatch found above
        // stays recorded.
        if (GetImageSize(type, static_cast<size_t>(bytes.length), bytes.data, &width, &height) != 0)
            return;
        ++imageCount;
        AddImageTokens(part.GetSize(), width, height, context);
        // A part with a Content-ID can be shown inside the HTML and goes by imageAction; one
        // without it is judged by attachmentAction, and only while that applies.
        if (part.GetContentId())
            CheckLargeImage("embedded", hit, imageAction, type, width, height, areaSum, part.GetSize(), context);
        else if (attachmentAction != kSpamActionNone && context.ShouldApply(attachmentAction))
            CheckLargeImage("attached", hit, attachmentAction, type, width, height, areaSum, part.GetSize(), context);
        return;
    }
    int32_t dataLength = 0;
    bool dominant = false;
    // The mark is tested first, so only attachments are decoded and searched for PDF images.
    if (!part.attachmentMark || !ProbePdfImages(part, &width, &height, &dataLength, &dominant))
        return;
    ++imageCount;
    // The stream length of the image stands in for the file size. PDF images do not go to
    // CheckLargeImage and leave areaSum as it is.
    AddImageTokens(dataLength, width, height, context);
    const int64_t w = width;
    const int64_t h = height;
    // These words repeat the size under names of their own: 600 x 400 gives "pdfimg120x80",
    // "pdfimgr15" and "pdfimga96" beside the "img" words.
    CountPdfImageWord(context, "pdfimg" + std::to_string(w / 5) + "x" + std::to_string(h / 5));
    CountPdfImageWord(context, "pdfimgr" + std::to_string(h != 0 ? w * 100 / h / 10 : w * 100 / 10));
    CountPdfImageWord(context, "pdfimga" + std::to_string(w * h / 2500));
    if (dominant)
        CountPdfImageWord(context, "xtwgxpdfimg");
}
