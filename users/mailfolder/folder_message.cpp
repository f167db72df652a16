#include "users/mailfolder/folder_message.h"

#include "foundation/mem_stream.h"
#include "message/mime_message.h"
#include "users/mailfolder/mailfolder_result.h"

#include <strings.h>

namespace {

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

uint32_t FolderMessageAttributes(const SFolderMessage& message)
{
    uint32_t attributes = HasCountedAttachment(message) ? uint32_t{kMessageHasAttachment} : 0u;
    if (message.priority == 1)
        attributes |= kMessageHighPriority;
    else if (message.priority == -1)
        attributes |= kMessageLowPriority;
    if (message.sensitivity >= 1 && message.sensitivity <= 3)
        attributes |= static_cast<uint32_t>(message.sensitivity) << kMessageSensitivityShift;
    if (message.reply)
        attributes |= kMessageIsReply;
    else if (message.forward)
        attributes |= kMessageIsForward;
    return attributes;
}
