/*
 * Counts one holder's uses of a mailbox and registers the lease with that mailbox, or removes it,
 * when the hold begins or ends.
 */
#include "users/mailbox/mailbox_lease.h"

#include "users/mailbox/user_mailbox.h"

CMailboxLease::~CMailboxLease()
{
    Release(true);
}

void CMailboxLease::Acquire(const std::string& leaseName, CUserMailbox* target)
{
    name = leaseName;
    if (!target || target == mailbox) {
        ++useCount;
        return;
    }
    if (mailbox)
        mailbox->Leases().RemoveLease(this);
    mailbox = target;
    useCount = 1;
    mailbox->Leases().AddLease(this);
}

int CMailboxLease::Release(bool force)
{
    if (!mailbox)
        return 0;
    if (useCount >= 2 && !force) {
        --useCount;
        return 0;
    }
    CUserMailbox* held = mailbox;
    // Cleared before RemoveLease, so the lease already reads as empty while the mailbox lets it
    // go.
    mailbox = nullptr;
    useCount = 0;
    held->Leases().RemoveLease(this);
    return 1;
}

void CMailboxLease::Detach()
{
    mailbox = nullptr;
    useCount = 0;
}
