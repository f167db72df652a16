// Classification of a MIME entity and the tests built on its fields.
#include "message/mime_part.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "message/media_types.h"

#include <cstring>
#include <initializer_list>

namespace {

bool KindPrefix(const char* text, const char* prefix)
{
    return AsciiCompareNoCaseN(text, prefix, std::strlen(prefix)) == 0;
}

bool HasAnyNoCase(const char* text, std::initializer_list<const char*> patterns)
{
    if (!text)
        return false;
    for (const char* pattern : patterns)
        if (StrFindNoCaseSz(text, pattern))
            return true;
    return false;
}

// A report-type parameter of delivery-status in a Content-Type text.
bool SaysDeliveryStatus(const char* type)
{
    const char* found = type ? StrFindNoCaseSz(type, "report-type") : nullptr;
    // "report-type=" is 12 characters; the text may end right after the word.
    return found && found[11] && AsciiCompareNoCaseN(found + 12, "delivery-status", 15) == 0;
}

}  // namespace

void CMimePart::Classify()
{
    if (kind != kMimeUnclassified)
        return;
    const char* type = GetContentType();
    if (!type || !*type) {
        kind = kMimeTextPlain;
        return;
    }
    if (AsciiCompareNoCaseN(type, "text/plain", 10) == 0 || AsciiCompareNoCaseN(type, "text/text", 9) == 0) {
        kind = kMimeTextPlain;
    } else if (KindPrefix(type, "text/htm")) {
        kind = kMimeHTML;
    } else if (KindPrefix(type, "multipart")) {
        if (KindPrefix(type, "multipart/report")) {
            kind = kMimeReport;
        } else {
            kind = kMimeMultipart;
            alternative = KindPrefix(type, "multipart/alternative");
            related = !alternative && KindPrefix(type, "multipart/related");
            mixed = !alternative && !related && KindPrefix(type, "multipart/mixed");
        }
    } else if (KindPrefix(type, "message/rfc822")) {
        kind = kMimeAttachedEmail;
    } else if (KindPrefix(type, "message/delivery-status")) {
        kind = kMimeDeliveryStatus;
    } else if (KindPrefix(type, "application/ms-tnef")) {
        kind = kMimeTNEF;
    } else {
        kind = kMimeOther;
    }
    if (HasAnyNoCase(type, {"multipart/signed", "application/x-pkcs7-signature"}))
        isSigned = 1;
    if (HasAnyNoCase(type, {"multipart/encrypted", "application/x-pkcs7-mime"}))
        encrypted = 1;
}

void CMimePart::ClassifyTransferEncoding()
{
    if (transferKind != kTransferUnclassified)
        return;
    const char* value = GetTransferEncoding();
    if (!value)
        transferKind = kTransferOther;
    else if (KindPrefix(value, "7bit"))
        transferKind = kTransfer7bit;
    else if (KindPrefix(value, "8bit"))
        transferKind = kTransfer8bit;
    else if (KindPrefix(value, "base64"))
        transferKind = kTransferBase64;
    else if (KindPrefix(value, "quoted-printable"))
        transferKind = kTransferQuotedPrintable;
    else
        transferKind = kTransferOther;
}

int CMimePart::GetKind()
{
    Classify();
    return kind;
}

int CMimePart::GetTransferKind()
{
    ClassifyTransferEncoding();
    return transferKind;
}

int CMimePart::IsTextPlain()
{
    return GetKind() == kMimeTextPlain;
}

int CMimePart::IsHTML()
{
    return GetKind() == kMimeHTML;
}

int CMimePart::IsAttachedEmail()
{
    return GetKind() == kMimeAttachedEmail;
}

int CMimePart::IsTNEF()
{
    return GetKind() == kMimeTNEF;
}

int CMimePart::IsDeliveryStatus()
{
    return GetKind() == kMimeDeliveryStatus;
}

int CMimePart::HasParts(int embedded)
{
    int partKind = GetKind();
    if (partKind == kMimeMultipart || partKind == kMimeReportBuilt)
        return 1;
    return embedded && (partKind == kMimeAttachedEmail || partKind == kMimeReport);
}

int CMimePart::IsAlternative()
{
    Classify();
    return alternative;
}

int CMimePart::IsRelated()
{
    Classify();
    return related;
}

int CMimePart::IsMixed()
{
    Classify();
    return mixed;
}

int CMimePart::IsEncrypted()
{
    Classify();
    return encrypted;
}

int CMimePart::IsSigned()
{
    Classify();
    return isSigned;
}

int CMimePart::IsSecure()
{
    Classify();
    return encrypted || isSigned;
}

int CMimePart::IsSignature()
{
    return HasAnyNoCase(GetContentType(),
                        {"application/x-pkcs7-signature", "application/pkcs7-signature", "application/pgp-signature"});
}

int CMimePart::IsImage()
{
    return IsImageType(GetContentType());
}

int CMimePart::GetImageType()
{
    const char* type = GetContentType();
    if (HasAnyNoCase(type, {"gif"}))
        return kImageGIF;
    if (HasAnyNoCase(type, {"png"}))
        return kImagePNG;
    if (HasAnyNoCase(type, {"jpg", "jpeg"}))
        return kImageJPEG;
    if (HasAnyNoCase(type, {"bmp"}))
        return kImageBMP;
    return kImageNone;
}

int CMimePart::IsDeliveryReport()
{
    if (GetKind() != kMimeReport)
        return 0;
    const char* type = GetContentType();
    if (!type || !*type)
        return 1;
    if (SaysDeliveryStatus(type))
        return 1;
    // The parameters after a boundary are not kept in the value ("boundary=x;
    // report-type=delivery-status"); the received field still has them.
    return !contentTypeSet && SaysDeliveryStatus(LastFieldValue("Content-Type:", 13));
}

int CMimePart::IsUnencoded()
{
    int transfer = GetTransferKind();
    return transfer == kTransfer7bit || transfer == kTransferOther;
}

int CMimePart::Is8bit()
{
    return GetTransferKind() == kTransfer8bit;
}

int CMimePart::IsBase64()
{
    return GetTransferKind() == kTransferBase64;
}

int CMimePart::IsQuotedPrintable()
{
    return GetTransferKind() == kTransferQuotedPrintable;
}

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
