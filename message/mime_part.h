// One MIME entity of a message: its header block, its field values (the
// Content-Type with boundary, charset and part kind, CMimeContentType; the
// Content-Transfer-Encoding, CMimeTransferEncoding; the
// Content-Disposition, CMimeDisposition; the MIME-Version), the header
// fields the system added, and the place of its bytes in the raw message.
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

#include "foundation/text/binstr.h"
#include "message/content_edit_list.h"
#include "message/mime_header_block.h"
#include "message/mime_part_list.h"
#include "message/mime_content_type.h"
#include "message/mime_disposition.h"
#include "message/mime_segment.h"
#include "message/mime_transfer_encoding.h"
#include "message/mime_value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CEmail;
class CHTMLText;
class CStream;
class CMimeMessage;
class CWordSet;
class CWordTable;
class CHashTable;

// Flags of child parsing (GetFirstPart, GetNextPart, ParseNextPart).
enum MimePartFlag : int {
    kPartsEmbedded = 1,   // message/rfc822 and multipart/report have children
    kPartsExpandTNEF = 8, // an application/ms-tnef child becomes attachment parts
};

// Flags of the display text (WriteDisplayText).
enum MimeDisplayFlag : int {
    kDisplayHTMLFirst = 1,     // an HTML part before a text/plain one
    kDisplayAsHTML = 2,        // keep HTML, and with kDisplayHTMLFirst make plain text HTML
    kDisplayInlineImages = 4,  // add the parts with a Content-ID as inline data
    kDisplayRelated = 16,      // search related multiparts like alternative ones
};

// Flags of the attachment test and searches.
enum MimeAttachmentFlag : int {
    kAttachEmails = 1,         // message/rfc822 parts count
    kAttachInline = 2,         // inline parts and parts with a Content-ID count
    kAttachImages = 4,         // images count; related multiparts are searched
    kAttachDeliveryStatus = 16,
    kAttachSignatures = 32,
};

// Structure types of EnsureMultipart, InsertPart and the part adders.
enum MimeMultipartType : int {
    kMultipartRelated = 1,
    kMultipartAlternative = 2,
    kMultipartMixed = 3,
    kMultipartReport = 4,
    kMultipartRelatedAlternative = 5,  // related, of type multipart/alternative
};

// The tests of IsAutoReply, combined as bits.
enum MimeAutoReplyTest : int {
    kAutoReplySubmitted = 1,   // Auto-Submitted: auto-replied
    kAutoReplyPrecedence = 2,  // Precedence: list or bulk
    kAutoReplySuppress = 4,    // X-Auto-Response-Suppress: DR, NDR, RN, NRN, OOF or AutoReply
};

class CMimePart {
public:
    int32_t active = 1;            // 0: left out when the message is written
    int32_t boundaryCounter = 0;   // boundaries this part has generated
    CMimeContentType contentType{*this};
    CMimeTransferEncoding transferEncoding{*this};
    CMimeDisposition disposition{*this};
    std::unique_ptr<CMimeValue> mimeVersion;  // set by the system only, never parsed
    std::unique_ptr<CMimeSegment> rawSegment; // the whole entity in the source
    // Absolute source position of the body, -1 when there is none. Valid once
    // the header block is parsed.
    int32_t bodyPosition = 0;
    CStream* source = nullptr;     // shared by the message's entities, not owned
    int32_t generated = 0;         // 1: the body is not the raw body of the source
    // The header block: its lines, place, how it was taken and the edits.
    CMimeHeaderBlock headerBlock;
    std::unique_ptr<CMimeSegment> replacedContent;  // null: the raw body is used
    CMimePart* parent = nullptr;   // null for the top level
    // The children, parsed as callers iterate, with the preamble and (at
    // the top level) the count of parts parsed below.
    CMimePartList children;
    // Content edits in ascending order of offset (see CContentEdit).
    CContentEditList contentEdits;

    CMimePart() = default;
    CMimePart(const CMimePart&) = delete;
    CMimePart& operator=(const CMimePart&) = delete;
    virtual ~CMimePart();

    // Gives the entity its data source and raw segment; header values parsed
    // before are dropped, so the entity parses the new segment on first use.
    void SetSource(CStream* stream, int32_t position, int32_t length);

    // Stores a copy of text and marks the entity modified; a value that was
    // a view into a header line cuts that line after its name.
    virtual void SetMimeVersion(const char* text);
    // Marks the entity changed; nothing here (the e-mail class overrides it).
    virtual void SetModified(int modified);
    virtual void SetActive(int flag);
    // How the writer treats the header block (mime_writer.cpp): true when
    // it must be rebuilt rather than copied from the source (a set MIME
    // field or a header edit), and the rebuilt block itself
    // (AppendMimeHeaderBlock). The e-mail class adds its own fields.
    virtual bool HeaderNeedsRewrite();
    virtual void AppendHeaderBlock(CStr& out);

    // Header lookups by name including its colon ("Content-ID:", 11). The
    // first line of that name in the parsed block; only when there is none,
    // the header edits table (the field's value).
    // The whole line ("Name: value"), or null.
    const char* FindHeader(int32_t nameLength, const char* name);
    // The text just after the name (leading blanks included), or null.
    const char* GetHeaderValue(int32_t nameLength, const char* name);
    // The text after the name of the first (last) line with that name,
    // leading blanks, CR, LF and TAB skipped; null when there is none.
    const char* FirstFieldValue(const char* name, int32_t nameLength);
    const char* LastFieldValue(const char* name, int32_t nameLength);

    // Kind tests of the Content-Type and transfer encoding are on
    // contentType and transferEncoding (each classifies first).
    // Kind 4 or 512; with embedded nonzero also 8 and 128.
    int HasParts(int embedded);
    // 1 when one of the asked MimeAutoReplyTest bits holds.
    int IsAutoReply(int tests);
    // Auto-Submitted: auto-generated.
    int IsAutoGenerated();

    // Content-Type "multipart/report; report-type=delivery-status;" with a
    // new boundary.
    void SetDeliveryReportType();
    // Auto-Submitted: auto-replied, Precedence: bulk and
    // X-Auto-Response-Suppress: DR, NDR, RN, NRN, OOF, AutoReply.
    void SetAutoReplyHeaders();

    // Header edits, written after the header lines (see CMimeHeaderEdits);
    // marks the entity modified when the edit changes it. Removing an edit
    // and reading one are on headerBlock (RemoveEdit, EditedValue).
    void SetHeader(const char* name, const char* value);
    void SetHeaderLine(const char* line);

    // "----=_NextPart_000_" with the time and a random number in hexadecimal,
    // "." and the counter in decimal.
    static void MakeBoundary(CStr& out, int32_t counter);

    // Parses the header block once: when there are no header lines yet and
    // the raw segment is not empty. Returns headerBlock.result.
    int ParseHeaderBlock();

    // Child parts (mime_children.cpp). Children are parsed one at a time as
    // callers iterate, within MimeStructureLimits; each is a CMimeMessage
    // over the same source whose Content-Type is parsed at once. Null at the
    // end. Flags are MimePartFlag bits.
    CMimePart* GetFirstPart(int flags);
    CMimePart* GetNextPart(CMimePart* child, int flags);
    // Parses and appends the next child: the rest of the body of an attached
    // e-mail, else the part between this boundary line and the next. The
    // first call keeps the preamble (when shorter than 64 KB). With
    // kPartsExpandTNEF a TNEF child is replaced by the attachment parts made
    // from it and the first of them is returned.
    CMimePart* ParseNextPart(int flags);
    // Levels of parents above this part.
    int32_t Depth() const;
    // The child's index, -1 when it is none of this part's children.
    int32_t IndexOf(const CMimePart* child) const;

    // Content (mime_content.cpp). The content of a leaf is its body: once
    // asked for, the rest of the raw body becomes the replaced-content
    // segment (still read from the source). Content set by the system is
    // held in memory.
    // The content size; a multipart with children has none.
    int32_t GetBodySize();
    // The content bytes (valid until the source reads again), null for a
    // multipart or without content.
    const char* GetBodyData();
    // A copy of length bytes of the content from offset (-1 or too long: to
    // the end) with the content edits merged in; null for nothing. The
    // content of a multipart or attached e-mail, and of a part without a
    // body, is everything after the header block (beginning with the line
    // breaks that end it); reading it leaves the children to parse as they
    // were.
    virtual std::unique_ptr<CStr> GetContent(int32_t offset, int32_t length);
    // The raw segment's length.
    int32_t GetSize() const;
    // The bytes of the line break that ends the raw segment when a boundary
    // line of the enclosing multipart follows right after it (that line
    // break belongs to the boundary line, not to the part): 2 for CR LF, 1
    // for LF alone, 0 when no boundary line follows. An attached e-mail's
    // body ending where its part ends shares the part's line break.
    int32_t BoundaryBreakLength();
    // Writes the decoded content (base64 or quoted-printable as declared)
    // to the file at path. 1, or 0 for an empty path or a file that cannot
    // be written.
    int SaveContent(const char* path);
    // Make bytes the in-memory content: SetBodyText wraps the caller's text
    // in place at 1000 characters and copies it (marking the part modified
    // when it replaces a content), SetBodyData copies, AdoptBody takes over
    // the buffer of body (left empty).
    virtual void SetBodyText(CStr& text);
    virtual void SetBodyData(int32_t length, const char* bytes);
    virtual void AdoptBody(CStr& body);
    // Takes the edit over (edit becomes null) and keeps the edits ordered by
    // offset; nothing for a null edit.
    virtual void AddContentEdit(std::unique_ptr<CContentEdit>& edit);
    virtual void ClearContentEdits();
    // Adds text at the end (AppendToBody) or the start (PrependToBody) of
    // the message's text bodies: a text/plain or text/html part itself; of a
    // multipart/alternative its first two children; of another multipart
    // every child (attached e-mails are not entered). HTML text goes before
    // the last "</body>" (after the first "<body ...>" when prepending),
    // else at the end (start); with htmlBreaks its CR LFs become "<BR>" and
    // it ends with CR LF. Plain text goes after the last visible character
    // (at the start). Only the last 256 bytes (first 16 KB) of a body read
    // from the source are looked at; the change is one content edit, and a
    // base64 body from the source is replaced whole by one edit holding it
    // re-encoded. Marks the part modified; an empty text changes nothing.
    void AppendToBody(const CStr& text, int htmlBreaks);
    void PrependToBody(const CStr& text, int htmlBreaks);

    // Sets the part's content type and transfer encoding by kind
    // (MimeKind, MimeTransferKind) and its content: the body (as
    // SetBodyText) of a text part, the preamble of the built multipart
    // (kMimeReportBuilt), before its children. A null text is empty.
    void SetContent(int32_t contentKind, int32_t transferKind, const char* text);

    // Building structure (mime_build.cpp); each marks the part modified.
    // Turns a single part into a multipart of type text whose one child
    // takes over its Content-Type, encoding, disposition and body; returns
    // that child (null for an empty part without Content-Type).
    CMimePart* ConvertToMultipart(const char* type);
    // Makes the part a multipart of the MimeMultipartType when it is none
    // (and no delivery report); mixed and alternative multiparts become
    // related ones when related is asked for.
    void EnsureMultipart(int type);
    // Converts a single part first, then inserts part at index (-1 appends).
    void InsertPart(int32_t index, std::unique_ptr<CMimeMessage> part, int type);
    // EnsureMultipart(type), then a new child with the Content-Type and
    // transfer encoding (by kind or text) and the body; *out (when given)
    // gets the child. AddPartAdopt takes over the buffer of body. Return 0.
    int AddPartOfKind(int32_t contentKind, int32_t transferKind, const char* text, CMimePart** out,
                      int type);
    int AddPart(const char* contentType, const char* transferEncoding, const char* text,
                CMimePart** out, int type);
    int AddPartAdopt(const char* contentType, const char* transferEncoding, CStr& body,
                     CMimePart** out, int type);
    // Adds the whole serialised email (its read state reset first) as a new
    // message/rfc822 child, declared 7bit, or 8bit when it holds bytes of
    // 0x80 and above. A null email adds nothing. Returns 0.
    int AddEmailPart(CEmail* email);
    // Adds an attachment part holding data (taken over; nothing for empty
    // data): the Content-Type with the name parameter, under a related
    // multipart with "Content-ID: <id>" when contentId is given, else under a
    // mixed one with an attachment disposition. Returns 0.
    int AddAttachment(const char* contentType, const char* transferEncoding, const char* fileName,
                      CStr& data, const char* contentId, CMimePart** out);
    // Adds the bytes of a file, base64 encoded, as a new child of a mixed
    // multipart with an attachment disposition (empty bytes too). A name of
    // printable ASCII without '"' and '\' is the quoted name parameter of
    // the Content-Type and filename parameter of the disposition; any other
    // (UTF-8) name is written as UTF-8 encoded words in name and
    // percent-encoded in filename* (RFC 2231), so that this system's parser
    // and others both read it. An empty contentType is
    // application/octet-stream. Returns the part.
    CMimePart* AddFileAttachment(const char* contentType, const std::string& fileName, std::string_view bytes);
    // Adds a base64 attachment part for every attachment of the TNEF child
    // (not necessarily one of the children yet), typed by its extension.
    // The first part added, or the child when none was.
    CMimePart* ExpandTNEF(CMimePart* tnefChild);

    // Whether the part counts as an attachment under MimeAttachmentFlag
    // flags (mime_attachment.cpp).
    int IsAttachment(int flags);
    // The Content-ID field's value (from the header block, else the header
    // edits), null when there is none.
    const char* GetContentId();

    // Text for analysis (mime_text.cpp): the decoded texts of the parts of
    // kinds in kindMask and transfer kinds in transferMask (a multipart's
    // children in order; attachments left out; a named TNEF part gives its
    // subject, RTF body as text, body, location and attendees), from offset,
    // at most maxLength bytes. With strip, HTML becomes plain text. Null when
    // there is none.
    std::unique_ptr<CStr> GetBodyText(int32_t kindMask, int32_t transferMask, int32_t offset,
                                      int32_t maxLength, int strip);
    // Adds the words of the content (unencoded or quoted-printable in pieces
    // of 128 KB, base64 below 128 KB) to table; words of stopSet and
    // stopTable are left out, and tokens longer than maxTokenLength (-1: no
    // limit) skipped.
    void AddToWordTable(CWordTable& table, const CWordSet* stopSet = nullptr, const CHashTable* stopTable = nullptr,
                        int32_t maxTokenLength = -1);
    // Calls sink with the decoded content (base64 or quoted-printable as
    // declared) in pieces read pieceSize bytes at a time; base64 text cut by
    // a piece edge is carried over to the next piece. Stops when sink
    // returns false. Returns the decoded bytes handed over.
    template <class Sink>
    int64_t ReadDecodedPieces(int32_t pieceSize, Sink&& sink);
    // The whole decoded content (base64 or quoted-printable as declared),
    // null without content.
    std::unique_ptr<CStr> GetDecodedContent();

    // Display text (CMimeDisplayText): the one text part that shows the
    // message, decoded into html (MimeDisplayFlag flags; counter counts the
    // nested alternatives descended into; charset, when given, gets the
    // charset of the part written). 0 when a part was written, else -1; with
    // kDisplayInlineImages the result of adding the inline images (0). The
    // search gives up below 6 levels or once html holds 10 MB.
    virtual int WriteDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset);
    // The same with plain text first and no inline images.
    virtual int WritePlainDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset);
    // The same with HTML first.
    virtual int WriteHTMLDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset);

protected:
    // The content segment of a leaf: made from the body position when there
    // is none yet, up to the line break that belongs to the boundary line
    // after the part (BoundaryBreakLength).
    void TakeBodyAsContent();
    // One piece of decoded content into out; *carried keeps base64 text of
    // an unfinished group for the next piece.
    void DecodePiece(CStr& piece, CStr& carried, CStr& out);

private:
    void EditBody(const CStr& text, int htmlBreaks, bool atEnd);
};

template <class Sink>
int64_t CMimePart::ReadDecodedPieces(int32_t pieceSize, Sink&& sink)
{
    CStr carried;
    int64_t total = 0;
    for (int32_t offset = 0;; offset += pieceSize) {
        std::unique_ptr<CStr> piece = GetContent(offset, pieceSize);
        if (!piece || piece->length <= 0)
            break;
        CStr decoded;
        DecodePiece(*piece, carried, decoded);
        total += decoded.length;
        if (!sink(decoded))
            break;
    }
    return total;
}
