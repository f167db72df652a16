// The Content-Type of one MIME entity: the value (read from the entity's
// last Content-Type: line on first use, or set by the system), the
// boundary split off a multipart value, the charset parameter, and the part
// kind classified from the value with the multipart subtype flags.
#pragma once

#include "foundation/text/binstr.h"
#include "message/mime_value.h"

#include <cstdint>
#include <memory>

class CMimePart;

// Part kinds. Classification gives one of 1, 2, 4, 8, 64, 128, 256 and 4096
// from the Content-Type; 16, 32 and 512 are only ever set by kind.
enum MimeKind : int32_t {
    kMimeUnclassified = 0,
    kMimeTextPlain = 1,        // none, empty, text/plain, text/text
    kMimeHTML = 2,             // text/htm...
    kMimeMultipart = 4,        // multipart/* but multipart/report
    kMimeAttachedEmail = 8,    // message/rfc822
    kMimeTextUTF8 = 16,        // text/plain; charset=UTF-8
    kMimeTextLatin1 = 32,      // text/plain; charset=iso-8859-1
    kMimeTNEF = 64,            // application/ms-tnef
    kMimeReport = 128,         // multipart/report
    kMimeDeliveryStatus = 256, // message/delivery-status
    kMimeReportBuilt = 512,    // a multipart/report the system builds
    kMimeOther = 4096,
};

// Picture kinds of GetImageType.
enum MimeImageType : int {
    kImageGIF = 0,
    kImagePNG = 1,
    kImageJPEG = 2,
    kImageBMP = 3,
    kImageNone = 5,
};

class CMimeContentType {
public:
    std::unique_ptr<CMimeValue> value;     // null until read or set
    std::unique_ptr<CMimeValue> boundary;  // null until split off or set
    int32_t set = 0;                       // 1: set by the system or restored
    int32_t kind = kMimeUnclassified;

    // Of part's header block; part must outlive it. Setting marks the part
    // modified.
    explicit CMimeContentType(CMimePart& part) : part_(part) {}

    // Forgets what was read from the header lines (a new raw segment);
    // a value the system set stays.
    void Reset();

    // The value; for a multipart with a boundary, the text before the word
    // "boundary", trimmed (the boundary is split off).
    const char* Get();
    // out becomes the value cut at the first CR, LF or ';', without trailing
    // blanks and lower-cased; returns its data, or null (out empty) without
    // a Content-Type.
    const char* GetMediaType(CStr& out);
    // The charset parameter without quotes and blanks, or null.
    const char* GetCharset();
    const char* GetBoundary();

    // Ignored for null or empty text. A multipart type holding "boundary" is
    // cut there and the rest after "boundary=" becomes the boundary. The
    // kind and the charset are worked out anew on next use. A value that was
    // a view into a header line cuts that line after its name.
    void Set(const char* text);
    // Stores the text of a kind (16 "text/plain; charset=UTF-8", 512 a
    // multipart/report with the boundary "reportboundary_0" ...) and the
    // kind itself; an unknown kind stores "UNDEFINED" and kind 0.
    void SetKind(int32_t newKind);
    // Ignored for null text.
    void SetBoundary(const char* text);

    // The kind, classified on first use.
    int GetKind();
    int IsTextPlain() { return GetKind() == kMimeTextPlain; }
    int IsHTML() { return GetKind() == kMimeHTML; }
    int IsAttachedEmail() { return GetKind() == kMimeAttachedEmail; }
    // Multipart subtype and security flags, classified on first use.
    int IsAlternative();
    int IsRelated();
    int IsMixed();
    int IsEncrypted();
    int IsSigned();
    // IsEncrypted or IsSigned.
    int IsSecure();
    // A PKCS#7 or PGP signature.
    int IsSignature();
    int IsImage();
    // From the value: gif, png, jpg or jpeg, bmp (in that order of search),
    // else kImageNone.
    int GetImageType();
    // Kind 128 whose value is empty or says "report-type=delivery-status"
    // (also after the boundary in the received field).
    int IsDeliveryReport();

private:
    void Parse(const char* text);
    void Classify();

    CMimePart& part_;
    CStr charset_;          // cache of the charset parameter
    int32_t alternative_ = 0;
    int32_t related_ = 0;
    int32_t mixed_ = 0;
    int32_t encrypted_ = 0;  // only ever set, never cleared
    int32_t signed_ = 0;
};
