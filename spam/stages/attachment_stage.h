// The attachment stage of the per-message spam check: the text and names
// inside attachments (PDF, zip and RAR archives, documents) against the
// check lists and downloaded phrases, image attachments, the attachments of
// attached messages, large images, and messages that are little but an
// attachment.
#pragma once

#include "spam/checks/archive_attachment.h"
#include "spam/spam_check_state.h"
#include "spam/spam_content_values.h"

class CEmail;
class CEmailProcess;
class CMimeMessage;
class CSpamBlockerSettings;
class CSpamCheck;
class CSpamCheckLists;
class CSpamContext;
class CSpamWordLists;
class CStr;
struct SpamCheckParts;

// What the attachment stage works with, each outliving the stage.
struct SpamAttachmentStageParts {
    const CSpamBlockerSettings& settings;
    CSpamContext& context;
    const CSpamCheckLists& lists;
    const CSpamWordLists& words;
    CEmailProcess& process;  // the log

    // Those of the blocker's parts.
    static SpamAttachmentStageParts Of(const SpamCheckParts& parts);
};

class CSpamAttachmentStage {
public:
    explicit CSpamAttachmentStage(const SpamAttachmentStageParts& parts);

    // Runs the tests on the blocker's context with what the content tests
    // found (values gains the attachment kinds, images and their area).
    void Run(CEmail& email, SpamCheckState& state, SpamContentValues& values) const;

    // The downloaded content phrases, while their action applies, on text
    // found at place (for the reason).
    void ContentPhrases(SpamCheckState& state, const CStr& text, const char* place) const;

    // Bytes of an attachment's decoded body that are examined.
    static constexpr int32_t kExaminedBytes = 131072;

private:
    // The text and names inside each attachment while a list may still
    // judge them; the "Attachment" list on each file name.
    void AttachmentTexts(CEmail& email, SpamCheckState& state, SpamContentValues& values) const;
    void PdfAttachment(SpamCheckState& state, CStr& body) const;
    void ZipAttachment(SpamCheckState& state, CStr& body) const;
    void RarAttachment(SpamCheckState& state, CStr& body) const;
    // The first entry of a zip or RAR body into entry; false (the word
    // "xtwgxbadzip" counted) when the body is no readable archive.
    bool ReadFirstEntry(ArchiveKind kind, const CStr& body, ArchiveEntry& entry, bool& readWhole) const;
    void DocumentAttachment(SpamCheckState& state, const char* extension, CStr& body) const;
    void ImageAttachments(CEmail& email, SpamCheckState& state, SpamContentValues& values) const;
    void AttachedEmails(CEmail& email, SpamCheckState& state) const;
    void AttachmentOnly(SpamCheckState& state, const SpamContentValues& values) const;
    // Adds an attachment's text to the message word table.
    void AddAttachmentWords(const CStr& text) const;
    // The "Attachment" list when it exists and has an allow list or an
    // action that still applies; else null.
    CSpamCheck* JudgingList() const;
    bool Applies(int32_t action) const;

    const SpamAttachmentStageParts parts;
    CSpamContext& context;
    const CSpamBlockerSettings& settings;
};
