/*
 * Turns an e-mail into the record a folder stores and works out that record's attribute word.
 * FolderMessageOf drains the e-mail's chunks into raw text and reads the envelope and subject.
 * FolderMessageAttributes needs only the finished record: it parses the raw text again to look for
 * attachments and adds bits from the other fields.
 */
#include "users/mailfolder/folder_message.h"

#include "foundation/text/ascii_case.h"
#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "message/header_text.h"
#include "message/mime_message.h"
#include "users/mailfolder/mailfolder_result.h"

#include <strings.h>

namespace {

// The stream points the parser at the raw text, so message must outlive the parse. One attachment
// that passes both tests settles the answer; an attachment without a file name can still count.
bool HasCountedAttachment(const SFolderMessage& message)
{
    CMemStream stream;
    stream.buffer.Set(static_cast<int32_t>(message.raw.size()), message.raw.data());
    CMimeMessage top;
    top.SetSource(&stream, 0, static_cast<int32_t>(message.raw.size()));
    for (CMimeMessage* part = top.FindFirstAttachment(kAttachEmails); part;
         part = top.FindNextAttachment(part, kAttachEmails)) {
        const char* fileName = part->GetFileName();
        if (fileName && strcasestr(fileName, "winmail.dat"))
            continue;
        if (!part->FindHeader(11, "Content-ID:"))
            return true;
    }
    return false;
}

}  // namespace

SFolderMessage FolderMessageOf(CEmail& email)
{
    SFolderMessage message;
    email.ResetRead();
    for (std::unique_ptr<CStr> chunk = email.ReadChunk(); chunk; chunk = email.ReadChunk())
        message.raw.append(chunk->data ? chunk->data : "", static_cast<size_t>(chunk->length));
    email.ResetRead();
    if (const CEmailAddress* sender = email.envelope.GetSender())
        message.sender = sender->GetAddress(true) ? sender->GetAddress(true) : "";
    message.priority = email.GetPriority();
    message.sensitivity = email.GetSensitivity();
    const char* subject = email.subjectField.Get();
    // The prefix stripper moves the pointer it is given, so it gets a copy; subject must still
    // point at the first prefix for the "fw" test.
    const char* stripped = subject;
    if (StripSubjectPrefixes(&stripped)) {
        // Reply prefixes come first; a subject whose only prefix is a
        // forward one is a forward.
        bool forwardOnly = AsciiCompareNoCaseN(subject, "fw", 2) == 0;
        message.reply = !forwardOnly;
        message.forward = forwardOnly;
    }
    return message;
}

uint32_t FolderMessageAttributes(const SFolderMessage& message)
{
    uint32_t attributes = HasCountedAttachment(message) ? uint32_t{kMessageHasAttachment} : 0u;
    if (message.priority == 1)
        attributes |= kMessageHighPriority;
    else if (message.priority == -1)
        attributes |= kMessageLowPriority;
    // The range check keeps other values from spilling into neighbouring bits; 0 adds nothing.
    if (message.sensitivity >= 1 && message.sensitivity <= 3)
        attributes |= static_cast<uint32_t>(message.sensitivity) << kMessageSensitivityShift;
    if (message.reply)
        attributes |= kMessageIsReply;
    else if (message.forward)
        attributes |= kMessageIsForward;
    return attributes;
}
