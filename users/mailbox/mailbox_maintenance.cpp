/*
 * Drives the mail root's compaction pass by pass; the destructor stops the thread while Step can
 * still be called.
 */
#include "users/mailbox/mailbox_maintenance.h"

#include "users/mailbox/mail_root.h"

CMailboxMaintenance::CMailboxMaintenance(CMailRoot& mailRoot) : CThread("EmailBoxMaintenance"), root(mailRoot) {}

CMailboxMaintenance::~CMailboxMaintenance()
{
    Stop();
}

int CMailboxMaintenance::Step()
{
    root.CompactAll(this, false);
    Wait(kPassIntervalMs);
    return IsStopRequested() ? 0 : 1;
}
