// One MIME entity of a message: its header block, its field values
// (Content-Type with boundary and charset, Content-Transfer-Encoding,
// Content-Disposition, MIME-Version), its part kind, the header fields the
// system added, and the place of its bytes in the raw message.
//
// Every entity of a message reads one shared data source (a CStream over the
// raw RFC 822 bytes) and knows only its raw segment there. Everything else is
// worked out on first use and cached: the header block is located and cut
// into header lines when a field is first asked for, field values point into
// those lines, the part kind is classified when first tested. Values the
// system sets are held beside the raw bytes, so an unchanged message is
// written back byte for byte.
//
// Returned strings point into the entity and stay valid until it changes or
// is destroyed. Nothing fails loudly: a missing field gives null, a test 0.
// Lazy parsing changes the entity even in getters, so one entity (with its
// children) is used by one thread at a time.
#pragma once

#include "foundation/binstr.h"
#include "foundation/extendible_list.h"
#include "foundation/text_buffer.h"
#include "message/header_edits.h"
#include "message/mime_segment.h"
#include "message/mime_value.h"

#include <cstdint>
#include <memory>

class CStream;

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

// Transfer-encoding kinds.
enum MimeTransferKind : int32_t {
    kTransferUnclassified = 0,
    kTransfer7bit = 1,
    kTransfer8bit = 2,
    kTransferBase64 = 4,
    kTransferQuotedPrintable = 8,
    kTransferOther = 4096,  // none, or any other text
};

// Disposition kinds of SetDispositionKind.
enum MimeDispositionKind : int {
    kDispositionAttachment = 1,
    kDispositionInline = 2,
};

// The tests of IsAutoReply, combined as bits.
enum MimeAutoReplyTest : int {
    kAutoReplySubmitted = 1,   // Auto-Submitted: auto-replied
    kAutoReplyPrecedence = 2,  // Precedence: list or bulk
    kAutoReplySuppress = 4,    // X-Auto-Response-Suppress: DR, NDR, RN, NRN, OOF or AutoReply
};

// Picture kinds of GetImageType.
enum MimeImageType : int {
    kImageGIF = 0,
    kImagePNG = 1,
    kImageJPEG = 2,
    kImageBMP = 3,
    kImageNone = 5,
};

class CMimePart {
public:
    std::unique_ptr<CMimeHeaderEdits> headerEdits;  // null until the first set
    int32_t active = 1;            // 0: left out when the message is written
    int32_t boundaryCounter = 0;   // boundaries this part has generated
    int32_t contentTypeSet = 0;    // 1: set by the system or restored
    std::unique_ptr<CMimeValue> contentType;
    int32_t kind = kMimeUnclassified;
    CStr charset;                  // cache of the charset parameter
    int32_t alternative = 0;       // multipart subtype flags, set by classification
    int32_t related = 0;
    int32_t mixed = 0;
    int32_t encrypted = 0;         // only ever set, never cleared
    int32_t isSigned = 0;
    std::unique_ptr<CMimeValue> boundary;
    int32_t transferEncodingSet = 0;
    std::unique_ptr<CMimeValue> transferEncoding;
    int32_t transferKind = kTransferUnclassified;
    int32_t dispositionSet = 0;
    std::unique_ptr<CMimeValue> disposition;
    std::unique_ptr<CMimeValue> mimeVersion;  // set by the system only, never parsed
    std::unique_ptr<CMimeSegment> rawSegment; // the whole entity in the source
    CStr preamble;                 // multipart text before the first boundary line
    // Absolute source position of the body, -1 when there is none. Valid once
    // the header block is parsed.
    int32_t bodyPosition = 0;
    CStream* source = nullptr;     // shared by the message's entities, not owned
    int32_t generated = 0;         // 1: the body is not the raw body of the source
    std::unique_ptr<CTextBuffer> headerLines;     // null until parsed
    std::unique_ptr<CMimeSegment> headerSegment;  // the header block in the source
    std::unique_ptr<CMimeSegment> replacedContent;  // null: the raw body is used
    CMimePart* parent = nullptr;   // null for the top level
    // Owned children (deleted with the part), null until the first child.
    std::unique_ptr<CExtendibleList<CMimePart>> children;
    // How the header block was taken: kMimeOk, or why it was read as body.
    int headerResult = 0;

    CMimePart() = default;
    CMimePart(const CMimePart&) = delete;
    CMimePart& operator=(const CMimePart&) = delete;
    virtual ~CMimePart();

    // Gives the entity its data source and raw segment; header values parsed
    // before are dropped, so the entity parses the new segment on first use.
    void SetSource(CStream* stream, int32_t position, int32_t length);

    // Field getters; each parses the header block first when needed. The
    // MIME fields are taken from the last line of their name.
    // The Content-Type value; for a multipart with a boundary, the text
    // before the word "boundary", trimmed (the boundary is split off).
    virtual const char* GetContentType();
    // out becomes the Content-Type cut at the first CR, LF or ';', without
    // trailing blanks and lower-cased; returns its data, or null (out empty)
    // without a Content-Type.
    virtual const char* GetMediaType(CStr& out);
    // The charset parameter without quotes and blanks, or null.
    virtual const char* GetCharset();
    virtual const char* GetBoundary();
    // The Content-Transfer-Encoding trimmed of ';' and blanks, or null.
    virtual const char* GetTransferEncoding();
    // The Content-Disposition with its parameters, or null.
    virtual const char* GetDisposition();

    // Setters. Each marks the entity modified and stores an own copy; a value
    // that was a view into a header line cuts that line after its name.
    virtual void SetMimeVersion(const char* text);
    // 1 "7bit", 2 "8bit", 4 "base64", 8 "quoted-printable", other "UNKNOWN".
    virtual void SetTransferEncodingKind(int32_t transfer);
    // Ignored for null or empty text; the transfer kind is classified anew.
    virtual void SetTransferEncoding(const char* text);
    virtual void SetBoundary(const char* text);
    // Stores the Content-Type text of a kind (16 "text/plain; charset=UTF-8",
    // 512 a multipart/report with the boundary "reportboundary_0" ...) and
    // the kind itself; an unknown kind stores "UNDEFINED" and kind 0.
    virtual void SetContentTypeKind(int32_t newKind);
    // Ignored for null or empty text. A multipart type holding "boundary" is
    // cut there and the rest after "boundary=" becomes the boundary. The
    // kind and the charset are worked out anew on next use.
    virtual void SetContentType(const char* text);
    // Kind 128 whose Content-Type is empty or says
    // "report-type=delivery-status".
    virtual int IsDeliveryReport();
    // kDispositionAttachment or kDispositionInline, followed by
    // ";\r\n\tfilename=\"name\"" for a non-empty file name; 0. Any other kind
    // changes nothing and gives kind - 2.
    virtual int SetDispositionKind(int dispositionKind, const char* fileName);
    virtual void SetDisposition(const char* text);
    // Marks the entity changed; nothing here (the e-mail class overrides it).
    virtual void SetModified(int modified);
    virtual void SetActive(int flag);

    // Header lookups by name including its colon ("Content-ID:", 11). The
    // first line of that name in the parsed block; only when there is none,
    // the header edits table (the field's value).
    // The whole line ("Name: value"), or null.
    const char* FindHeader(int32_t nameLength, const char* name);
    // The text just after the name (leading blanks included), or null.
    const char* GetHeaderValue(int32_t nameLength, const char* name);

    // Kind tests; each classifies first.
    int IsTextPlain();
    int IsHTML();
    int IsAttachedEmail();
    int IsTNEF();
    int IsDeliveryStatus();
    // Kind 4 or 512; with embedded nonzero also 8 and 128.
    int HasParts(int embedded);
    int IsAlternative();
    int IsRelated();
    int IsMixed();
    int IsEncrypted();
    int IsSigned();
    int IsSecure();
    // A PKCS#7 or PGP signature part.
    int IsSignature();
    int IsImage();
    // From the Content-Type: gif, png, jpg or jpeg, bmp (in that order of
    // search), else kImageNone.
    int GetImageType();
    // Transfer-encoding tests (7bit and unknown count as unencoded).
    int IsUnencoded();
    int Is8bit();
    int IsBase64();
    int IsQuotedPrintable();
    // 1 when one of the asked MimeAutoReplyTest bits holds.
    int IsAutoReply(int tests);
    // Auto-Submitted: auto-generated.
    int IsAutoGenerated();
    int GetKind();
    int GetTransferKind();

    // Content-Type "multipart/report; report-type=delivery-status;" with a
    // new boundary.
    void SetDeliveryReportType();
    // Auto-Submitted: auto-replied, Precedence: bulk and
    // X-Auto-Response-Suppress: DR, NDR, RN, NRN, OOF, AutoReply.
    void SetAutoReplyHeaders();

    // Header edits, written after the header lines (see CMimeHeaderEdits).
    void SetHeader(const char* name, const char* value);
    void SetHeaderLine(const char* line);
    void RemoveHeader(const char* name);
    // The edited value of that field, or null.
    const char* GetEditedHeader(const char* name) const;

    // "----=_NextPart_000_" with the time and a random number in hexadecimal,
    // "." and the counter in decimal.
    static void MakeBoundary(CStr& out, int32_t counter);

    // Parses the header block once: when there are no header lines yet and
    // the raw segment is not empty. Returns headerResult.
    int ParseHeaderBlock();

private:
    // The text after the name of the last line with that name, leading
    // blanks, CR, LF and TAB skipped; null when there is none.
    const char* LastFieldValue(const char* name, int32_t nameLength);
    void ParseContentType(const char* value);
    void Classify();
    void ClassifyTransferEncoding();
    // Stores text in a holder, cutting a header line the old view pointed into.
    void StoreValue(std::unique_ptr<CMimeValue>& holder, const char* text, int32_t length);
};
