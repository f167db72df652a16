// libFuzzer harness for the spam blocker's mark-up, font and image-tag
// checks and its edits of HTML: each scans a message text for tags, attributes and
// comments, and must read nothing beyond it (the text is a heap copy of
// exactly its bytes and a NUL). A check that records a hit leaves a reason
// behind; the edits never lengthen a text but for the line breaks.
#include "spam/checks/font_checks.h"
#include "spam/checks/html_preparation.h"
#include "spam/checks/image_checks.h"
#include "spam/checks/markup_checks.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    using TextCheck = void (*)(SpamHitRecord&, int32_t, const char*, CSpamContext&);
    static constexpr TextCheck kChecks[] = {CheckActiveX, CheckBadHTML,   CheckMoneyExpression, CheckSuspiciousComment,
                                            CheckImageMaps, CheckPopup, CheckIFrame};
    for (const TextCheck check : kChecks) {
        CSpamContext context;
        SpamHitRecord hit;
        check(hit, kSpamActionBlock, text.get(), context);
        if (context.IsBlocked() && context.GetReason().length == 0)
            std::abort();
    }
    for (const bool html : {false, true}) {
        CSpamContext context;
        SpamHitRecord hit;
        CheckASCIIArt(hit, kSpamActionBlock, text.get(), html, context);
    }
    {
        CSpamContext context;
        SpamHitRecord hit;
        SpamHitRecord imageHit;
        int32_t images = 0;
        int64_t area = 0;
        CheckImageTags(hit, kSpamActionBlock, imageHit, kSpamActionWeight, text.get(), images, area, context);
        if (area < 0 || images < 0)
            std::abort();
        int32_t width = 0, height = 0, length = 0;
        bool dominant = false;
        ProbePdfImageBytes(text.get(), static_cast<int32_t>(size), &width, &height, &length, &dominant);
    }
    CStr page(static_cast<int32_t>(size), data);
    CSpamContext context;
    SpamHitRecord hit;
    CheckFonts(hit, kSpamActionBlock, page, context);
    if (page.length != static_cast<int32_t>(size) || (context.IsBlocked() && context.GetReason().length == 0))
        std::abort();
    RemoveEmptyMarkers(page);
    const int32_t before = page.length;
    RemoveHiddenSpans(page);
    if (page.length > before)
        std::abort();
    FlattenHTMLBreaks(page);
    return 0;
}
