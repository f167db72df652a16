// The in-memory e-mail message: the root MIME entity over the raw message
// and, at the same time, a stored document that the message file stores
// create, load, write and remove.
//
// On top of the MIME entity it holds objects of its own: the SMTP envelope
// (CEmailEnvelope), the named meta values (CEmailMetaValues), the address
// fields From, Reply-To, To and Cc, the subject, the Message-ID, the trace
// fields, and the message file form (CEmailFile). It keeps the client
// address, the Date field, the direction bits and the unique id (the
// message's name in its store) itself. Other code reads and edits those
// objects directly; the few methods below that pass on to one of them also
// mark the message modified or take more than one object.
//
// Edits never rewrite the raw message: a changed field is kept here with a
// changed flag. Serialising the message (ReadChunk) replaces or appends the
// changed header lines; writing the message file (WriteTo) saves them in
// the envelope after the raw message, so a later load restores them.
//
// Getters parse the header block on first use and cache what they found
// (also a miss). A message is used by one thread at a time.
#pragma once

#include "foundation/files/stored_document.h"
#include "message/email_address.h"
#include "message/email_address_field.h"
#include "message/email_address_list_field.h"
#include "message/email_envelope.h"
#include "message/email_message_id.h"
#include "message/email_meta_values.h"
#include "message/email_subject.h"
#include "message/email_trace_fields.h"
#include "message/mime_message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDocumentStore;
class CHashTable;
class CLocalDomains;
class CMimeWriter;
class CWordSet;
class CWordTable;
class CSZList;
class CXMLElement;

// Direction bits (GetDirection).
enum EmailDirection : int32_t {
    kDirectionInbound = 1,
    kDirectionOutbound = 2,
    kDirectionRelayed = 4,   // external to external
    kDirectionInternal = 8,
};

// Results of the e-mail's creation and data-source operations.
enum : int {
    kEmailOk = 0,
    kEmailNoData = -2,      // the data could not be prepared or read
    kEmailNoStream = -3,    // no stream was given
    kEmailReadRefused = -5, // the stream's first read reported -5
};

// Results of ExtractEmail.
enum : int {
    kExtractOk = 0,
    kExtractNoContent = -3,      // the part holds no content
    kExtractBadArgument = -4,    // no store, out pointer or unique id
    kExtractNoFile = -7,         // the store made no file for the id
    kExtractNotEmail = -21,      // the part is no attached e-mail
};

// Size of the window read when a source is attached, and of the pieces in
// which raw messages are copied.
inline constexpr int32_t kEmailCopyPiece = 0x20000;

class CEmail : public CMimeMessage, public CStoredDocument {
public:
    int32_t emailType = 0;   // saved in the envelope, never set otherwise
    int32_t direction = 0;   // EmailDirection bits; 0: not yet determined
    CStr clientIP;           // the peer that delivered the message
    // Set by a load whose envelope was present but did not parse (a file
    // cut short or damaged): the message then has its raw data only.
    bool envelopeDamaged = false;

    CEmailEnvelope envelope;
    CEmailMetaValues metaValues;
    CEmailAddressField fromField{*this, "From:"};
    CEmailAddressField replyToField{*this, "Reply-To:"};
    CEmailAddressListField toField{*this, "To:"};
    CEmailAddressListField ccField{*this, "Cc:"};
    CEmailSubject subjectField{*this};
    CEmailMessageId messageIdField{*this};
    CEmailTraceFields traceFields{*this};

    CEmail();
    ~CEmail() override;

    // --- Creation and data source (email.cpp) ---

    // Prepares a new, empty message: time 0 means now; the unique id is
    // "%x%x" of the time and a random number, the Message-ID made by
    // MakeMessageID(domain, time). The file comes from store's CreateFile
    // when a store is given and makes one, else a memory stream holding the
    // placeholder file header. kEmailOk, or kEmailNoData when the length
    // field cannot be written (the message then has no data).
    int Create(CDocumentStore* store, const char* domain, int64_t time);
    // Makes stream (taken over; the caller's pointer is cleared) the data
    // source from its current position: length -1 means all the rest. Every
    // part of the message is moved onto the new source; parsed state is
    // dropped when the raw length changed. kEmailOk, kEmailNoStream, or
    // kEmailNoData when its bytes cannot be read.
    int AttachSource(std::unique_ptr<CStream>& stream, int32_t length);
    // Writes the content length (size minus 26) into the stream's length
    // field, moves to offset 26 and attaches the rest. kEmailOk, or
    // kEmailNoData when the field cannot be written.
    int AttachStream(std::unique_ptr<CStream>& stream);
    // Writes the serialised message (ReadChunk from the start) to the file
    // at path; an empty path does nothing. 1 when written, else 0.
    int SaveAs(const char* path);
    // The unique id, "" when there is none.
    const char* GetName() const { return uniqueId_.data ? uniqueId_.data : ""; }
    // Stores a copy of the unique id and marks the message modified.
    void SetUID(const char* text);
    const char* GetUID() const { return uniqueId_.data; }
    // Sets out to the message's short store key: "%x%x" of the CRC-16 of its
    // name (Crc16, the whole register) and of its date (GetDate without the
    // Received lines; 0 when it has none).
    void FormatStoreKey(CStr& out);

    // --- The envelope (CEmailEnvelope); edits mark the message modified ---

    void SetHelo(const char* helo, int64_t time)
    {
        SetModified(1);
        envelope.SetHelo(helo, time);
    }
    void SetSender(const char* text)
    {
        SetModified(1);
        envelope.SetSender(text);
    }
    // When a sender exists and From is missing or empty, From (and, without
    // one, Reply-To) becomes the old sender; then SetSender(text).
    void ReplaceSender(const char* text);
    // Takes every entry of list in order, then deletes it; marks modified.
    void AddRecipients(std::unique_ptr<CSZList> list);
    // "Subject: ...\r\nFrom: <sender>\r\nTo: <recipients>\r\n\r\n".
    std::unique_ptr<CStr> GetSummary();

    // --- Header fields (email_fields.cpp; the field objects) ---

    void SetFrom(const char* text)
    {
        SetModified(1);
        fromField.Set(text);
    }
    // Reply-To, else From, else Return-Path, else the envelope sender.
    const char* GetReplyAddress();
    // Seconds since 1970 from Date: (a value longer than four characters);
    // when that does not parse and useReceived is set, the earliest date of
    // the Received: lines. -1 when none was found.
    int64_t GetDate(bool useReceived);
    // Sets the date and flags it changed.
    void SetDate(int64_t time);
    // To first, then Cc.
    int32_t GetToCcCount();
    const char* GetToCcText(int32_t index);
    // Remove the first match (true when one was); the list is flagged
    // changed and text leaves the envelope recipients in every case.
    bool RemoveTo(const char* text);
    bool RemoveCc(const char* text);
    // RemoveTo and RemoveCc of the lists in use; when neither removed
    // anything, the recipient.
    void RemoveAddress(const char* text);
    // The removed address (which leaves the envelope recipients), or null
    // out of range.
    std::unique_ptr<CEmailAddress> TakeTo(int32_t index);
    std::unique_ptr<CEmailAddress> TakeCc(int32_t index);
    int32_t GetHeaderCount();
    const char* GetHeaderLine(int32_t index);
    // kImportanceLow, kImportanceHigh or kImportanceNormal (Importance:,
    // X-MSMail-Priority:, X-Priority:).
    int GetPriority();
    // 3 company-confidential, 2 private, 1 personal, else 0.
    int GetSensitivity();

    // --- Direction (email_direction.cpp) and meta values (CEmailMetaValues) ---

    // The direction bits, recomputed when not yet known or force is set
    // (and a table is given); marks the message modified when they change.
    // The sender counts as local when the session that received the message
    // was authenticated (kMetaAuthenticatedUser, session_meta.h), else when
    // the envelope sender's domain is local, else (no envelope sender's
    // domain) when the From domain is. A local sender's recipients are
    // internal when local (no '@', or a local domain), else outbound, and
    // without recipients the bits are 0. Otherwise local recipients are
    // inbound and others relayed, or outbound when the client may relay
    // (kMetaRelayClient); without recipients the bits are inbound.
    int32_t GetDirection(const CLocalDomains* localDomains, bool force);
    // Codes 1 to 4 add the bits 1, 2, 4, 8 and give 0; others give code - 4.
    int AddDirection(int code);
    // CEmailMetaValues::Set, marking the message modified.
    void SetMeta(const char* name, const char* value)
    {
        metaValues.Set(name, value);
        SetModified(1);
    }
    // The kind of system message named by the "systype" meta value
    // (SystemEmailKind, system_email.h); 0 for an ordinary message.
    int GetSystemType() const;
    // CEmailMetaValues::SaveRecipientRoutes, marking the message modified.
    void SaveRecipientRoutes()
    {
        metaValues.SaveRecipientRoutes();
        SetModified(1);
    }

    // --- Serialisation (email.cpp; the header block: CEmailHeaderWriter) ---

    // The next chunk of the serialised message: first the header block with
    // the changed fields, then the body pieces; null at the end.
    virtual std::unique_ptr<CStr> ReadChunk();
    // Rewinds ReadChunk to the start, taking in changes made since.
    void ResetRead();
    // The header block this message serialises.
    void AppendHeaderBlock(CStr& out) override;
    // True when the header block differs from the raw one.
    bool HeaderNeedsRewrite() override;

    // --- Message file and envelope (CEmailFile) ---

    // The envelope's middle elements (CEmailFile::WriteEnvelope); CStoreEmail
    // adds its own. 1.
    virtual int WriteEnvelope(CStream* stream);
    // Applies a parsed envelope to the message (CEmailFile::ReadEnvelope).
    virtual void ReadEnvelope(CXMLElement* root);
    // Rewrites the envelope after the raw message in the data source, then
    // releases the data source. 0.
    virtual int SaveToSource();

    // --- Summaries (email_list_entry.cpp, email_words.cpp) ---

    // Appends the message's list entry to out: one "eml" element with the
    // unique id, stored time, size, client address and envelope recipients
    // as attributes, then from, sndr, subj and the meta values (less the
    // spam blocker's working values, ipcode and processed) as children,
    // ending with a line break. With text, the plain companion (each value
    // followed by ',') is appended to it. Returns 1.
    virtual int WriteListEntry(CStr& out, CStr* text);
    // Counts the header words the statistical matcher learns: into
    // headerTable the Content-Type, Content-Transfer-Encoding, From name
    // and domain and the hour sent; into textTable the subject's words in
    // three forms and its first and last word as "twss_" and "twse_"
    // tokens. Either table may be null; words of stopSet and stopTable are
    // left out.
    void AddHeaderWords(CWordTable* textTable, CWordTable* headerTable, const CWordSet* stopSet,
                        const CHashTable* stopTable);
    // AddHeaderWords, then into textTable the words of the message's text:
    // its own body when it is text/plain or HTML, else those of its direct
    // text/plain and HTML children (tokens longer than maxTokenLength
    // skipped; -1 no limit). Returns 0.
    int AddAllWords(CWordTable* textTable, CWordTable* headerTable, const CWordSet* stopSet,
                    const CHashTable* stopTable, int32_t maxTokenLength);

    // --- Imports (email_import.cpp) ---

    // Turns a plain RFC 822 message from the stream's position into a
    // message with an envelope rebuilt from its headers and a unique id
    // that is safe as a file name. modifiedTime and size describe its file
    // (0 when unknown). 1.
    virtual int ImportRaw(int64_t modifiedTime, int64_t size, std::unique_ptr<CStream>& stream);
    // ImportRaw with the time and length of the file stream's path.
    virtual int AttachFile(std::unique_ptr<CStream>& file);

    // --- The MIME entity's and the document's operations ---

    int IsEmail() override { return 1; }
    void SetModified(int flag) override { CStoredDocument::modified = flag; }
    std::unique_ptr<CStr> GetContent(int32_t offset, int32_t length) override
    {
        return CMimeMessage::GetContent(offset, length);
    }
    // The raw message's length.
    int32_t GetSize() override { return CMimePart::GetSize(); }
    // CEmailFile::WriteTo.
    int WriteTo(CStream* stream, int32_t maxLength) override;
    // CEmailFile::AttachData.
    int AttachData(CStream** stream) override;
    int ReleaseData() override;
    const char* GetId() override { return uniqueId_.data; }
    // CEmailFile::Load of the stream taken over.
    int Load(CStream** stream) override;

private:
    friend class CEmailFile;
    friend class CEmailHeaderWriter;

    void DropSource();
    // A unique id made from the first address of From, the envelope sender
    // and To, and the time.
    void MakeUniqueIdFromAddresses();

    CStr uniqueId_;
    bool dateChanged_ = false;
    int64_t date_ = 0;        // 0 not looked up, -1 looked up and not found
    std::unique_ptr<CMimeWriter> reader_;
};

// "%x%x@%s" of the time (now for 0), a random number and the domain;
// without a domain a further random number in hexadecimal takes its place.
std::string MakeMessageID(const char* domain, int64_t time);

// Turns the attached e-mail part into a message of its own in store under
// uniqueId (ExtractEmail results).
int ExtractEmail(CMimePart& part, CDocumentStore* store, const char* uniqueId,
                 std::unique_ptr<CEmail>* email);

// An e-mail's importance, as GetPriority and ParseImportance answer it.
enum : int {
    kImportanceLow = -1,
    kImportanceNormal = 0,
    kImportanceHigh = 1,
};
// kImportanceLow for "low", kImportanceHigh for "high" (ignoring case),
// else kImportanceNormal.
int ParseImportance(const char* text);
// 3, 2, 1 for texts beginning "Company-Confidential", "private", "personal".
int ParseSensitivity(const char* text);
// The direction code of one sender and recipient: 1 without a table; a
// local sender 4 for a local recipient, 2 otherwise; an external sender 1
// for a local recipient, 3 otherwise.
int GetDirectionOf(const CLocalDomains* localDomains, const char* sender, const char* recipient);
// Replaces every byte of the set @:!<>/\|$%^&*()}{][;'~#,.? the double
// quote and 0xA3 by '_' (unique ids made from addresses and Message-IDs).
void ReplaceIdChars(std::string& text);
