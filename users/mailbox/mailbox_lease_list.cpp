/*
 * Holds plain pointers to leases it does not own, under the mailbox's own recursive lock, so the
 * mailbox can call in while already holding it. AddLease and RemoveLease form pairs, and the
 * removal that empties the list triggers the unload.
 */
#include "users/mailbox/mailbox_lease_list.h"

#include "users/mailbox/mailbox_lease.h"
#include "users/mailbox/user_mailbox.h"

#include <algorithm>

void CMailboxLeaseList::AddLease(CMailboxLease* lease)
{
    std::lock_guard<std::recursive_mutex> hold(mailbox.mailboxLock);
    leases.push_back(lease);
}

void CMailboxLeaseList::RemoveLease(CMailboxLease* lease)
{
    bool last = false;
    {
        std::lock_guard<std::recursive_mutex> hold(mailbox.mailboxLock);
        auto found = std::find(leases.begin(), leases.end(), lease);
        // A lease that is not in the list, such as one already taken out, causes neither a save
        // nor an unload.
        if (found == leases.end())
            return;
        leases.erase(found);
        last = leases.empty();
    }
    // Runs after the lock's scope has ended, so the address book and rules are written without
    // holding it.
    mailbox.SaveAll();
    if (last)
        mailbox.Unload();
}

void CMailboxLeaseList::ReleaseAllLeases()
{
    std::lock_guard<std::recursive_mutex> hold(mailbox.mailboxLock);
    for (CMailboxLease* lease : leases)
        lease->Detach();
    leases.clear();
}

std::vector<std::string> CMailboxLeaseList::ListLeaseNames()
{
    std::lock_guard<std::recursive_mutex> hold(mailbox.mailboxLock);
    std::vector<std::string> names;
    for (CMailboxLease* lease : leases)
        names.push_back(lease->GetName());
    return names;
}

bool CMailboxLeaseList::IsEmpty()
{
    std::lock_guard<std::recursive_mutex> hold(mailbox.mailboxLock);
    return leases.empty();
}
