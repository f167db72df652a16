/*
 * Reduces each Message-ID to a bare lower-case key and looks it up in a map built by scanning the
 * default folder on first use. Ask before the message is stored there, or that first scan finds
 * the message itself.
 */
#include "users/mailbox/mailbox_message_ids.h"

#include "foundation/text/ascii_case.h"
#include "message/email.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/mailfolder_result.h"

std::string CMailboxMessageIds::MessageIdKey(const char* id)
{
    std::string text = id ? id : "";
    // " <AbC@x>\r\n" gives first 2 and last 6, hence "abc@x". For "<>" first is 1 and last 0, so
    // the length is 0 and the key is empty.
    size_t first = text.find_first_not_of(" \t\r\n<");
    size_t last = text.find_last_not_of(" \t\r\n>");
    return first == std::string::npos ? std::string() : AsciiLowerCopy(text.substr(first, last - first + 1));
}

int CMailboxMessageIds::IsDuplicateMessageID(CEmail& email)
{
    std::string id = MessageIdKey(email.messageIdField.Get());
    if (id.empty())
        return 0;
    time_t now = time(nullptr);
    if (!messageIds) {
        messageIds = std::make_unique<std::unordered_map<std::string, time_t>>();
        messageIds->reserve(1024);
        bool met = false;
        CMailFolderStore* inbox = mailbox.GetDefaultFolder();
        int32_t count = inbox ? inbox->Index().GetCount() : 0;
        for (int32_t seq = 1; seq <= count; ++seq) {
            std::unique_ptr<CMessageCacheEntry> entry;
            if (inbox->Messages().GetEntry(seq, entry) != kFolderOk)
                continue;
            CStr text;
            std::unique_ptr<CTextBuffer> headers = entry->ParseHeaders(text);
            const char* value = headers ? headers->GetItem("Message-ID:", 11, CTextBuffer::kFindFirst) : nullptr;
            if (!value)
                continue;
            // The value found starts at the header name, whose 11 characters are skipped.
            std::string stored = MessageIdKey(value + 11);
            if (stored.empty())
                continue;
            // The scan goes on after a match so that the map is complete for later calls.
            met = met || stored == id;
            messageIds->emplace(stored, now);
        }
        if (met)
            return 1;
    }
    if (messageIds->count(id))
        return 1;
    messageIds->emplace(id, now);
    return 0;
}

int64_t CMailboxMessageIds::GetMemorySize() const
{
    return messageIds ? static_cast<int64_t>(messageIds->size() * 64) : 0;
}
