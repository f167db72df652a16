// The in-memory e-mail message: the root MIME entity over the raw message
// and, at the same time, a stored document that the message file stores
// create, load, write and remove.
//
// On top of the MIME entity it keeps the SMTP envelope (HELO name, client
// address, envelope sender and recipients, received time, this server's
// Received: line), cached and editable header fields, named meta values, the
// direction bits and the unique id (the message's name in its store).
//
// Edits never rewrite the raw message: a changed field is kept here with a
// changed flag. Serialising the message (ReadChunk) replaces or appends the
// changed header lines; writing the message file (WriteTo) saves them in
// the envelope after the raw message, so a later load restores them.
//
// Getters parse the header block on first use and cache what they found
// (also a miss). A message is used by one thread at a time.
#pragma once

#include "foundation/codecs/charset_str.h"
#include "foundation/files/stored_document.h"
#include "message/email_address.h"
#include "message/email_address_list.h"
#include "message/mime_message.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDocumentStore;
class CHashTable;
class CLocalDomains;
class CMimeWriter;
class CWordSet;
class CWordTable;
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
    // One named meta value; value is absent for a value set to null.
    struct MetaValue {
        std::string name;
        std::optional<std::string> value;
    };

    int32_t emailType = 0;   // saved in the envelope, never set otherwise
    int32_t direction = 0;   // EmailDirection bits; 0: not yet determined
    CStr clientIP;           // the peer that delivered the message
    // Set by a load whose envelope was present but did not parse (a file
    // cut short or damaged): the message then has its raw data only.
    bool envelopeDamaged = false;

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

    // --- Envelope (email_envelope_fields.cpp) ---

    // Stores the HELO name; the received time becomes time (now for 0).
    void SetHelo(const char* helo, int64_t time);
    const char* GetHelo() const { return helo_.data; }
    // This server's Received: value, built only when the client address is
    // known: "from HELO ([IP]) by host ([hostIP]);" and the received time as
    // an RFC 5322 date with the zone "+0000" on a folded line.
    void BuildReceivedLine(const char* host, const char* hostIP);
    const char* GetReceivedLine() const { return receivedLine_.data; }
    int64_t GetReceivedTime() const { return receivedTime_; }
    void SetReceivedTime(int64_t time) { receivedTime_ = time; }
    // Parses text into the envelope sender (created when absent).
    void SetSender(const char* text);
    // The envelope sender, or null.
    CEmailAddress* GetSender() const { return sender_.get(); }
    // When a sender exists and From is missing or empty, From (and, without
    // one, Reply-To) becomes the old sender; then SetSender(text).
    void ReplaceSender(const char* text);
    // Adds a copy of text unless it is empty or already there (ignoring case).
    void AddRecipient(const char* text);
    // The same for a heap text taken over (freed when not added); true when added.
    bool AddRecipientTaken(char** text);
    // Takes every entry of list in order, then deletes it; marks modified.
    void AddRecipients(std::unique_ptr<CSZList> list);
    int32_t GetRecipientCount() const { return static_cast<int32_t>(recipients_.size()); }
    // The recipient at index, null out of range.
    const char* GetRecipient(int32_t index) const;
    // The index of the first recipient equal to text ignoring case, or -1.
    int32_t FindRecipient(const char* text) const;
    void RemoveRecipient(int32_t index);
    void RemoveRecipientByName(const char* text);
    // Sorts by the text after the first '@' (byte order); recipients
    // without '@' first.
    void SortRecipientsByDomain();
    // "X-Sender: <unwrapped sender>\r\nX-RcptTo: <recipients, ", ">\r\n".
    std::unique_ptr<CStr> GetEnvelopeHeaders();
    // "Subject: ...\r\nFrom: <sender>\r\nTo: <recipients>\r\n\r\n".
    std::unique_ptr<CStr> GetSummary();

    // --- Header fields (email_fields.cpp) ---

    // The Message-ID without angle brackets, or null. Reading it from the
    // header clears the Message-ID changed flag.
    const char* GetMessageID();
    // True when the value changed: it is stored, flagged and the header's
    // first Message-ID: line removed.
    bool SetMessageID(const char* text);
    bool MessageIDChanged() const { return messageIdChanged_; }
    const char* GetReturnPath();
    void SetReturnPath(const char* text);
    // The From address from the header (or as set), or null.
    CEmailAddress* GetFrom();
    const char* GetFromAddress();
    void SetFrom(const char* text);
    // The Reply-To address text, or null.
    const char* GetReplyTo();
    void SetReplyTo(const char* text);
    // Reply-To, else From, else Return-Path, else the envelope sender.
    const char* GetReplyAddress();
    // The raw Subject: value (or as set), or null.
    const char* GetSubject();
    // The subject unfolded, decoded and converted to charset (null:
    // ISO-8859-1); kept until asked in another charset. Null without a
    // subject.
    const char* GetSubjectText(const char* charset);
    // Replace the raw subject value; SetSubject also drops the decoded one.
    void SetSubjectValue(const char* text);
    void SetSubject(const char* text);
    // Puts prefix before the raw and the decoded subject unless they
    // already begin with it.
    void PrefixSubject(const char* prefix);
    // Seconds since 1970 from Date: (a value longer than four characters);
    // when that does not parse and useReceived is set, the earliest date of
    // the Received: lines. -1 when none was found.
    int64_t GetDate(bool useReceived);
    // Sets the date and flags it changed.
    void SetDate(int64_t time);
    // The To and Cc lists from the first To: / Cc: line, built on first use.
    CEmailAddressList* ParseTo();
    CEmailAddressList* ParseCc();
    int32_t GetToCount();
    CEmailAddress* GetTo(int32_t index);
    int32_t GetCcCount();
    CEmailAddress* GetCc(int32_t index);
    // To first, then Cc.
    int32_t GetToCcCount();
    CEmailAddress* GetToCc(int32_t index);
    const char* GetToCcText(int32_t index);
    // Append to the lists (created on first use); no changed flag is set.
    void AddTo(const CEmailAddress& address);
    void AddCc(const CEmailAddress& address);
    void AddToTaken(std::unique_ptr<CEmailAddress>& address);
    void AddCcTaken(std::unique_ptr<CEmailAddress>& address);
    void AddToText(const char* text);
    void AddCcText(const char* text);
    // Index of the first address equal to text ignoring case, or -1.
    int32_t FindTo(const char* text);
    int32_t FindCc(const char* text);
    // Remove the first match (true when one was); the changed flag is set
    // and text leaves the envelope recipients in every case.
    bool RemoveTo(const char* text);
    bool RemoveCc(const char* text);
    // RemoveTo and RemoveCc; when neither removed anything, the recipient.
    void RemoveAddress(const char* text);
    // The removed address, or null out of range.
    std::unique_ptr<CEmailAddress> TakeTo(int32_t index);
    std::unique_ptr<CEmailAddress> TakeCc(int32_t index);
    // Deletes both lists' addresses; the number deleted.
    int32_t ClearToCc();
    void SetToChanged() { toChanged_ = true; }
    void SetCcChanged() { ccChanged_ = true; }
    // Appends the tokens of every line beginning with name (nameLength
    // bytes): the value unfolded and split at blanks and ',' outside quotes.
    bool CollectHeaderValues(int32_t nameLength, const char* name, std::vector<std::string>& out);
    // The Delivered-To: values; the Envelope-To: then X-Envelope-To: values.
    const std::vector<std::string>& GetDeliveredTo();
    const std::vector<std::string>& GetEnvelopeTo();
    // Replaces the first Delivered-To: line by a header edit with name,
    // unless name is empty or already among the values.
    void SetDeliveredTo(const char* name);
    // The first public IPv4 address of the Received: lines, or null.
    const char* GetReceivedIP();
    // Without a pattern the cached value; else the first valid "for"
    // address of the Received: lines that matches the wildcard pattern.
    const char* GetReceivedFor(const char* pattern);
    // Removes the Received: lines (matching pattern when not empty); count.
    int32_t RemoveReceivedLines(const char* pattern);
    int32_t CountReceivedLines();
    int32_t GetHeaderCount();
    const char* GetHeaderLine(int32_t index);
    // -1 low, 1 high, 0 normal (Importance:, X-MSMail-Priority:, X-Priority:).
    int GetPriority();
    // 3 company-confidential, 2 private, 1 personal, else 0.
    int GetSensitivity();

    // --- Direction and meta values (email_meta.cpp) ---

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
    // Sets (or appends) a named value, names compared without case; a null
    // value stores null. Marks the message modified.
    void SetMeta(const char* name, const char* value);
    // The value, or null.
    const char* GetMeta(const char* name) const;
    const std::vector<MetaValue>& MetaValues() const { return meta_; }
    // The kind of system message named by the "systype" meta value
    // (SystemEmailKind, system_email.h); 0 for an ordinary message.
    int GetSystemType() const;
    // Splits the rcptroutes meta value into the route cache once.
    void LoadRecipientRoutes();
    // Appends "recipient:host:port" to the route cache.
    void AddRecipientRoute(const char* recipient, const char* host, int32_t port);
    // Joins the route cache into the rcptroutes meta value.
    void SaveRecipientRoutes();
    // The last route of recipient (ignoring case) with a host; port 25 when
    // the route names none. False when there is none.
    bool GetRecipientRoute(const char* recipient, CStr& host, int32_t* port);

    // --- Serialisation (email_serialise.cpp) ---

    // The next chunk of the serialised message: first the header block with
    // the changed fields, then the body pieces; null at the end.
    virtual std::unique_ptr<CStr> ReadChunk();
    // Appends the header block to out; the number of bytes appended.
    virtual int32_t WriteChangedHeaders(CStr& out);
    // Rewinds ReadChunk to the start, taking in changes made since.
    void ResetRead();

    // --- Message file and envelope (email_envelope.cpp) ---

    // Content write set: the file header, the raw message (at most
    // maxLength bytes of it, then the truncation note) from offset 0. Else,
    // with rewrite, seeks behind the raw message the stream's file holds (0
    // when it holds no message file). Then the envelope's opening elements.
    int WriteData(CStream* stream, int32_t maxLength, int rewrite);
    // The envelope's middle elements; CStoreEmail adds its own. 1.
    virtual int WriteEnvelope(CStream* stream);
    // emailtype, emaildir and the closing tag. 1.
    int WriteEnvelopeEnd(CStream* stream);
    // Applies a parsed envelope to the message.
    virtual void ReadEnvelope(CXMLElement* root);
    // Rewrites the envelope after the raw message in the data source, then
    // releases the data source. 0.
    virtual int SaveToSource();
    // Load from a stream standing at offset 16 of a message file. 1, or 0
    // (nothing attached) when the file is not whole.
    int LoadWithEnvelope(std::unique_ptr<CStream>& stream);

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
    // WriteData with rewrite, the envelope, then the stream cut behind it.
    // 1, or 0 without an open data source or when WriteData fails.
    int WriteTo(CStream* stream, int32_t maxLength) override;
    // Attaches a message file's raw region (envelope not read). 1, or 0 when
    // the length field cannot be read or reaches past the end of the file.
    int AttachData(CStream** stream) override;
    int ReleaseData() override;
    const char* GetId() override { return uniqueId_.data; }
    int Load(CStream** stream) override;

    // True when the parsed header has a line of that name (with its colon).
    bool HasHeaderLine(const char* name);

    // The header block this message serialises (email_serialise.cpp).
    void AppendHeaderBlock(CStr& out) override;
    // True when the header block differs from the raw one.
    bool HeaderNeedsRewrite() override;

private:
    void ReadTrimmedValue(const char* name, int32_t nameLength, CStr& out);
    void MakeUniqueIdFromAddresses();
    void WriteAddressElement(CStream* stream, const char* name, const CEmailAddress* address);
    void WriteMimeStateElements(CStream* stream);
    void DropSource();
    CEmailAddressList* ParseList(std::unique_ptr<CEmailAddressList>& list, const char* name,
                                 int32_t nameLength);
    bool RemoveFrom(std::unique_ptr<CEmailAddressList>& list, bool& changed, const char* text);
    std::unique_ptr<CEmailAddress> TakeFrom(std::unique_ptr<CEmailAddressList>& list, bool& changed,
                                            int32_t index);
    MetaValue* FindMeta(const char* name);

    CCharsetStr decodedSubject_;
    bool subjectDecoded_ = false;
    std::string subjectCharset_;  // the charset decodedSubject_ is in
    CStr uniqueId_;
    CStr messageId_;
    bool messageIdRead_ = false;
    bool messageIdChanged_ = false;
    CStr receivedIP_;
    bool receivedIPRead_ = false;
    CStr receivedFor_;
    bool fromChanged_ = false;
    std::unique_ptr<CEmailAddress> from_;
    bool fromRead_ = false;
    std::unique_ptr<CEmailAddress> sender_;
    CStr helo_;
    bool returnPathChanged_ = false;
    CStr returnPath_;
    bool returnPathRead_ = false;
    bool toChanged_ = false;
    std::unique_ptr<CEmailAddressList> to_;
    bool ccChanged_ = false;
    std::unique_ptr<CEmailAddressList> cc_;
    std::vector<std::string> recipients_;
    bool dateChanged_ = false;
    int64_t date_ = 0;        // 0 not looked up, -1 looked up and not found
    int64_t receivedTime_ = 0;
    CStr receivedLine_;
    bool subjectChanged_ = false;
    std::unique_ptr<CMimeValue> subject_;
    bool subjectRead_ = false;
    bool replyToChanged_ = false;
    std::unique_ptr<CEmailAddress> replyTo_;
    bool replyToRead_ = false;
    std::unique_ptr<std::vector<std::string>> deliveredTo_;
    std::unique_ptr<std::vector<std::string>> envelopeTo_;
    std::vector<MetaValue> meta_;
    std::unique_ptr<std::vector<std::string>> routes_;
    std::unique_ptr<CMimeWriter> reader_;
    bool truncated_ = false;
};

// "%x%x@%s" of the time (now for 0), a random number and the domain;
// without a domain a further random number in hexadecimal takes its place.
std::string MakeMessageID(const char* domain, int64_t time);

// Turns the attached e-mail part into a message of its own in store under
// uniqueId (ExtractEmail results).
int ExtractEmail(CMimePart& part, CDocumentStore* store, const char* uniqueId,
                 std::unique_ptr<CEmail>* email);

// -1 "low", 1 "high" (ignoring case), else 0.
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
