// The leases held on a mailbox (guarded by the mailbox lock): while any is
// held the mailbox stays loaded; the last one taken out saves and unloads it.
#pragma once

#include <string>
#include <vector>

class CMailboxLease;
class CUserMailbox;

class CMailboxLeaseList {
public:
    explicit CMailboxLeaseList(CUserMailbox& mailbox) : mailbox(mailbox) {}
    CMailboxLeaseList(const CMailboxLeaseList&) = delete;
    CMailboxLeaseList& operator=(const CMailboxLeaseList&) = delete;

    void AddLease(CMailboxLease* lease);
    // Takes the lease out, saves the mailbox, unloads it when no lease remains.
    void RemoveLease(CMailboxLease* lease);
    // Detaches every lease whatever its count.
    void ReleaseAllLeases();
    std::vector<std::string> ListLeaseNames();
    bool IsEmpty();

private:
    CUserMailbox& mailbox;
    std::vector<CMailboxLease*> leases;
};
