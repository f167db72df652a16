// The Message-IDs a mailbox has met, for telling a message delivered twice:
// those of the default folder's messages, read on first use, and those of
// the messages asked about since. Dropped when the mailbox unloads.
//
// Thread safety: none; for the main loop thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

class CEmail;
class CUserMailbox;

class CMailboxMessageIds {
public:
    explicit CMailboxMessageIds(CUserMailbox& mailbox) : mailbox(mailbox) {}
    CMailboxMessageIds(const CMailboxMessageIds&) = delete;
    CMailboxMessageIds& operator=(const CMailboxMessageIds&) = delete;

    // 1 when the e-mail's Message-ID was met before in the default folder or
    // by an earlier call (it is then remembered), else 0. No Message-ID: 0.
    int IsDuplicateMessageID(CEmail& email);
    void Unload() { messageIds.reset(); }
    int64_t GetMemorySize() const;

private:
    CUserMailbox& mailbox;
    std::unique_ptr<std::unordered_map<std::string, time_t>> messageIds;

    static std::string MessageIdKey(const char* id);
};
