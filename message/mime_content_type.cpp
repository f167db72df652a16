// The Content-Type of a MIME entity: parsing, setting and classification.
#include "message/mime_content_type.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/text/text_shape.h"
#include "message/header_text.h"
#include "message/media_types.h"
#include "message/mime_part.h"

#include <cstring>

namespace {

// A report-type parameter of delivery-status in a Content-Type text.
bool SaysDeliveryStatus(const char* type)
{
    const char* found = type ? StrFindNoCaseSz(type, "report-type") : nullptr;
    // "report-type=" is 12 characters; the text may end right after the word.
    return found && found[11] && AsciiCompareNoCaseN(found + 12, "delivery-status", 15) == 0;
}

// Cuts a multipart Content-Type at the word "boundary": *type gets the text
// before it, trimmed; *boundary the value after it (blanks and '=' skipped,
// then line breaks and blanks), up to the first CR, LF, TAB or ';' outside
// double quotes, with one leading quote dropped and quotes and blanks
// trimmed at both ends. False, with nothing set, for any other text.
bool SplitMultipartType(const char* value, CStr* type, CStr* boundary)
{
    if (AsciiCompareNoCaseN(value, "multipart", 9) != 0)
        return false;
    // In "multipart/mixed; boundary="a;b"; x=1" the type becomes "multipart/mixed;" and the
    // boundary a;b: the ';' between the quotes does not end the value, the one after them does.
    const char* word = StrFindNoCase(value, "boundary", 8);
    if (!word)
        return false;
    type->Set(static_cast<int32_t>(word - value), value);
    type->Trim();
    const char* start = word + 8;
    while (*start == ' ' || *start == '=')
        ++start;
    while (*start && std::strchr(" \r\n\t", *start))
        ++start;
    const char* end = start;
    for (bool quoted = false; *end; ++end) {
        if (*end == '"')
            quoted = !quoted;
        else if (!quoted && std::strchr("\r\n\t;", *end))
            break;
    }
    // The opening quote is dropped only after the loop, which has to see it to know that a ';'
    // inside the quotes belongs to the value.
    if (*start == '"')
        ++start;
    boundary->Set(static_cast<int32_t>(end - start), start);
    if (boundary->data)
        boundary->length = TrimCharsOf(boundary->length, boundary->data, "\" \r\n\t");
    return true;
}

}  // namespace

void CMimeContentType::Reset()
{
    // A type given through Set outlasts a reset; only one read from the header is dropped, to be
    // read again by the next Get.
    if (set)
        return;
    value.reset();
    kind = kMimeUnclassified;
    charset_.Set(0, nullptr);
    boundary.reset();  // split off the old Content-Type
}

void CMimeContentType::Parse(const char* text)
{
    auto holder = std::make_unique<CMimeValue>();
    CStr type;
    CStr split;
    if (SplitMultipartType(text, &type, &split)) {
        // Both halves are copied because type and split end with this method.
        holder->SetCopy(type.data, type.length);
        // A boundary already stored, for instance by SetBoundary before the type was first read,
        // wins over the one in the header.
        if (!boundary) {
            boundary = std::make_unique<CMimeValue>();
            boundary->SetCopy(split.data, split.length);
        }
    } else {
        holder->SetView(text, -1);
    }
    value = std::move(holder);
}

const char* CMimeContentType::Get()
{
    // Read from the header on first use. If the field occurs more than once the last one counts,
    // and without any the result is null.
    if (!value)
        if (const char* text = part_.LastFieldValue("Content-Type:", 13))
            Parse(text);
    return value ? value->GetData() : nullptr;
}

const char* CMimeContentType::GetMediaType(CStr& out)
{
    out.Set(0, nullptr);
    const char* type = Get();
    if (!type)
        return nullptr;
    // For "Text/HTML ; charset=x" the cut is at 10, the blank before the ';' goes and the result
    // is "text/html".
    int32_t length = static_cast<int32_t>(std::strcspn(type, "\r\n;"));
    while (length > 0 && (type[length - 1] == ' ' || type[length - 1] == '\t'))
        --length;
    out.Set(length, type);
    if (out.data)
        StrLowerN(out.length, out.data);
    // Null means that there is no Content-Type at all; an empty one gives "".
    return out.data ? out.data : "";
}

const char* CMimeContentType::GetCharset()
{
    // Kept after the first successful search, until Set or Reset empties it. A type without a
    // charset is searched again on each call.
    if (charset_.length == 0) {
        const char* type = Get();
        const char* found = type ? StrFindNoCase(type, "charset=", 8) : nullptr;
        if (!found)
            return nullptr;
        found += 8;
        // The value runs to the next ';' and loses its quotes: charset="utf-8" gives utf-8, while
        // charset="" gives null.
        charset_.Set(static_cast<int32_t>(std::strcspn(found, ";")), found);
        if (charset_.data)
            charset_.length = TrimCharsOf(charset_.length, charset_.data, "\" \r\n\t");
    }
    return charset_.length > 0 ? charset_.data : nullptr;
}

const char* CMimeContentType::GetBoundary()
{
    // Called for its effect: reading the type is what splits off the boundary.
    Get();
    return boundary ? boundary->GetData() : nullptr;
}

void CMimeContentType::Set(const char* text)
{
    // A null or empty text changes nothing, so it cannot be used to clear the type.
    if (!text || !*text)
        return;
    set = 1;
    part_.SetModified(1);
    CStr type;
    CStr split;
    // A text without a boundary leaves the stored one in place, which lets ConvertToMultipart set
    // the type first and the boundary after it.
    if (SplitMultipartType(text, &type, &split))
        StoreMimeValue(boundary, split.data ? split.data : "", split.length);
    else
        type.Set(static_cast<int32_t>(std::strlen(text)), text);
    type.Trim();
    StoreMimeValue(value, type.data ? type.data : "", type.length);
    // The kind and the charset were derived from the old text and have to be worked out again.
    kind = kMimeUnclassified;
    charset_.Set(0, nullptr);
}

void CMimeContentType::SetKind(int32_t newKind)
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
    // Set splits this text, so the value keeps "multipart/report;" and the boundary becomes
    // reportboundary_0.
    case kMimeReportBuilt: text = "multipart/report;boundary=\"reportboundary_0\""; break;
    default: newKind = kMimeUnclassified; break;
    }
    Set(text);
    // Has to follow Set, which clears the kind. It also keeps kinds that Classify cannot tell from
    // the text: "text/plain; charset=UTF-8" would come out as kMimeTextPlain.
    kind = newKind;
}

void CMimeContentType::SetBoundary(const char* text)
{
    if (!text)
        return;
    part_.SetModified(1);
    // Only the boundary changes; the type and its kind stay.
    StoreMimeValue(boundary, text, -1);
}

void CMimeContentType::Classify()
{
    // The text is examined once; Set and Reset bring the kind back to unclassified.
    if (kind != kMimeUnclassified)
        return;
    const char* type = Get();
    if (!type || !*type) {
        // MIME treats an entity without a Content-Type as plain text.
        kind = kMimeTextPlain;
        return;
    }
    if (AsciiCompareNoCaseN(type, "text/plain", 10) == 0 || AsciiCompareNoCaseN(type, "text/text", 9) == 0) {
        kind = kMimeTextPlain;
    } else if (AsciiStartsWithNoCase(type, "text/htm")) {
        kind = kMimeHTML;
    } else if (AsciiStartsWithNoCase(type, "multipart")) {
        if (AsciiStartsWithNoCase(type, "multipart/report")) {
            kind = kMimeReport;
        } else {
            kind = kMimeMultipart;
            // At most one of the three is set, and none for another subtype such as
            // multipart/signed.
            alternative_ = AsciiStartsWithNoCase(type, "multipart/alternative");
            related_ = !alternative_ && AsciiStartsWithNoCase(type, "multipart/related");
            mixed_ = !alternative_ && !related_ && AsciiStartsWithNoCase(type, "multipart/mixed");
        }
    } else if (AsciiStartsWithNoCase(type, "message/rfc822")) {
        kind = kMimeAttachedEmail;
    } else if (AsciiStartsWithNoCase(type, "message/delivery-status")) {
        kind = kMimeDeliveryStatus;
    } else if (AsciiStartsWithNoCase(type, "application/ms-tnef")) {
        kind = kMimeTNEF;
    } else {
        kind = kMimeOther;
    }
    // Tested apart from the kind: multipart/signed is of kind kMimeMultipart and signed too, and
    // application/x-pkcs7-mime is kMimeOther and encrypted.
    if (HasAnyNoCase(type, {"multipart/signed", "application/x-pkcs7-signature"}))
        signed_ = 1;
    if (HasAnyNoCase(type, {"multipart/encrypted", "application/x-pkcs7-mime"}))
        encrypted_ = 1;
}

int CMimeContentType::GetKind()
{
    Classify();
    return kind;
}

int CMimeContentType::IsAlternative()
{
    Classify();
    return alternative_;
}

int CMimeContentType::IsRelated()
{
    Classify();
    return related_;
}

int CMimeContentType::IsMixed()
{
    Classify();
    return mixed_;
}

int CMimeContentType::IsEncrypted()
{
    Classify();
    return encrypted_;
}

int CMimeContentType::IsSigned()
{
    Classify();
    return signed_;
}

int CMimeContentType::IsSecure()
{
    Classify();
    return encrypted_ || signed_;
}

int CMimeContentType::IsSignature()
{
    // Means the signature part itself, PGP included, while IsSigned also covers the multipart that
    // contains one.
    return HasAnyNoCase(Get(),
                        {"application/x-pkcs7-signature", "application/pkcs7-signature", "application/pgp-signature"});
}

int CMimeContentType::IsImage()
{
    return IsImageType(Get());
}

int CMimeContentType::GetImageType()
{
    const char* type = Get();
    // The words are searched for within the text, so "image/pjpeg" counts as JPEG; the first match
    // in this order decides.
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

int CMimeContentType::IsDeliveryReport()
{
    if (GetKind() != kMimeReport)
        return 0;
    const char* type = Get();
    if (!type || !*type)
        return 1;
    if (SaysDeliveryStatus(type))
        return 1;
    // The parameters after a boundary are not kept in the value ("boundary=x;
    // report-type=delivery-status"); the received field still has them.
    return !set && SaysDeliveryStatus(part_.LastFieldValue("Content-Type:", 13));
}
