// Filing a mail source (a maildir tree, an mbox file) into a mailbox.
#include "users/mailbox/mail_root.h"
#include "users/mailbox/mailbox_lease.h"
#include "users/mailbox/mailbox_result.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/mailfolder_result.h"

#include "message/email.h"
#include "message/mail_source.h"

int32_t CUserMailbox::DeliverSource(CMailSource& source)
{
    int32_t filed = 0;
    for (std::unique_ptr<CMailSourceFolder> from = source.FirstFolder(); from; from = source.NextFolder()) {
        CMailFolderStore* folder = GetFolder(from->GetName());
        // When creating fails, the name is looked up once more, which still finds a folder added
        // since the first lookup. Only a null after that ends the whole import.
        if (!folder && CreateFolder(from->GetName(), &folder, false, true) != kMailboxOk)
            folder = FindFolder(from->GetName());
        if (!folder)
            return kMailboxNotCreated;
        int flags = 0;
        for (std::unique_ptr<CEmail> email = from->FirstMessage(&flags); email; email = from->NextMessage(&flags)) {
            const bool unseen = (flags & kMailSourceUnseen) != 0;
            const int64_t received = email->envelope.GetReceivedTime();
            // A message the folder refuses is left out of the count, and the loop goes on with the
            // next one.
            if (folder->Messages().AddEmail(static_cast<time_t>(received > 0 ? received : 0), email.get(),
                                 unseen ? 0 : kMessageSeen, true, !unseen) == kFolderOk)
                ++filed;
        }
    }
    // The lock is taken here just for the counter, which rises by the whole batch at once.
    std::lock_guard<std::recursive_mutex> hold(mailboxLock);
    deliveries += filed;
    return filed;
}

int32_t CMailRoot::DeliverSource(const std::string& address, CMailSource& source)
{
    CMailboxLease lease;
    {
        // The root lock covers finding or creating the mailbox and taking the lease, but not the
        // import itself, which may be long. The lease is taken before the lock is let go, so the
        // mailbox is already marked as in use when other threads get the lock. Release runs under
        // the lock again.
        std::lock_guard<std::recursive_mutex> hold(rootLock);
        CUserMailbox* mailbox = OpenMailbox(address);
        if (!mailbox && createOnDelivery && CreateMailboxByAddress(address) == kMailboxOk)
            mailbox = OpenMailbox(address);
        if (!mailbox)
            return kMailboxNotFound;
        lease.Acquire("Import", mailbox);
    }
    const int32_t result = lease.GetMailbox()->DeliverSource(source);
    std::lock_guard<std::recursive_mutex> hold(rootLock);
    lease.Release(true);
    return result;
}
