// A holder's claim on a mailbox: while any lease holds it, the mailbox stays
// loaded; the last release saves and unloads it.
#pragma once

#include <cstdint>
#include <string>

class CUserMailbox;

class CMailboxLease {
public:
    CMailboxLease() = default;
    ~CMailboxLease();
    CMailboxLease(const CMailboxLease&) = delete;
    CMailboxLease& operator=(const CMailboxLease&) = delete;

    // No mailbox given, or the one held: the use count grows by 1. Another
    // mailbox: the old one is released and the new one held with count 1.
    // The lease's name becomes name in every case.
    void Acquire(const std::string& name, CUserMailbox* mailbox);
    // 0 without a mailbox, and when the count was 2 or more without force
    // (it drops by 1); otherwise the mailbox is let go (saved, unloaded when
    // the last lease): 1.
    int Release(bool force);
    // Called by the mailbox when it lets every lease go.
    void Detach();
    CUserMailbox* GetMailbox() const { return mailbox; }
    const std::string& GetName() const { return name; }
    int32_t GetUseCount() const { return useCount; }

private:
    std::string name;
    int32_t useCount = 0;
    CUserMailbox* mailbox = nullptr;
};
