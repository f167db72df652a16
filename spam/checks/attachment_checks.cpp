/*
 * Judges a message by what it carries: the extensions of its attachments, messages attached at its
 * top level, and whether its text is all base64. The first two checks record hits through the
 * context. The third only answers yes or no: it looks at the message's own encoding, then at its
 * nested text parts, and last at headers that excuse base64.
 */
#include "spam/checks/attachment_checks.h"

#include "foundation/text/search.h"
#include "message/email.h"
#include "message/email_report_detection.h"
#include "spam/spam_context.h"

#include <cstring>
#include <strings.h>

namespace {

// The deepest a message's parts are walked in search of its text parts.
constexpr int32_t kBase64SearchDepth = 16;

// Counts the text parts below part that are no attachment, and those of
// them that are not base64.
void CountTextParts(CMimePart& part, int32_t depth, int32_t& texts, int32_t& plainTexts)
{
    // The message itself is depth 0, so parts down to depth 16 are counted and deeper ones
    // ignored, which bounds the recursion.
    if (depth > kBase64SearchDepth)
        return;
    if (part.HasParts(1)) {
        for (CMimePart* child = part.GetFirstPart(kPartsEmbedded); child;
             child = part.GetNextPart(child, kPartsEmbedded))
            CountTextParts(*child, depth + 1, texts, plainTexts);
        return;
    }
    if ((part.contentType.IsTextPlain() || part.contentType.IsHTML()) && !part.IsAttachment(0)) {
        ++texts;
        if (!part.transferEncoding.IsBase64())
            ++plainTexts;
    }
}

}  // namespace

void CheckAttachmentTypes(SpamHitRecord& hit, int32_t action, CEmail& email, CSpamContext& context)
{
    for (CMimeMessage* part = email.FindFirstAttachment(0); part; part = email.FindNextAttachment(part, 0)) {
        const char* dot = part->GetAttachmentExtension();
        // The whole extension must occur in the list, so "doc" counts and "docx" does not. An
        // empty one is ruled out first.
        if (dot && dot[1] && StrFindNoCaseSz(kSpamAttachmentTypes, dot + 1))
            context.AddHit(hit, action, "xtwgxattachments", nullptr, nullptr);
    }
}

void CheckEmailAttached(SpamHitRecord& hit, int32_t action, CEmail& email, CSpamContext& context)
{
    if (IsNDR(email, kNDRSubject))
        return;
    for (CMimePart* child = email.GetFirstPart(0); child; child = email.GetNextPart(child, 0)) {
        if (child->contentType.IsAttachedEmail()) {
            context.AddHit(hit, action, "xtwgxemailattached", nullptr, nullptr);
            return;
        }
    }
}

bool IsEntirelyBase64(CEmail& email)
{
    bool base64 = email.transferEncoding.IsBase64() && !email.contentType.IsSecure();
    if (!base64) {
        int32_t texts = 0;
        int32_t plainTexts = 0;
        CountTextParts(email, 0, texts, plainTexts);
        // Without a text part both counts are 0, so the first test keeps a message of attachments
        // alone from passing as base64.
        base64 = texts > 0 && plainTexts == 0;
    }
    if (!base64 || email.GetHeaderValue(21, "X-MS-TNEF-Correlator:"))
        return false;
    if (const char* mailer = email.GetHeaderValue(9, "X-Mailer:")) {
        while (*mailer == ' ' || *mailer == '\t')
            ++mailer;
        // Only the start is compared, in exact case, so a version after the name does not matter.
        if (std::strncmp(mailer, "Microsoft Outlook IMO", 21) == 0 ||
            std::strncmp(mailer, "Internet Mail Service", 21) == 0)
            return false;
    }
    const char* messageId = email.messageIdField.Get();
    if (messageId && StrFindNoCaseSz(messageId, kHandheldMailDomain))
        return false;
    const int32_t lines = email.GetHeaderCount();
    for (int32_t i = 0; i < lines; ++i) {
        const char* line = email.GetHeaderLine(i);
        if (line && StrFindNoCaseSz(line, "blackberry"))
            return false;
    }
    return true;
}
