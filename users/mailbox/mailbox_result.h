// Result codes of the per-user mail store: the mail root and its mailboxes.
// The numbers are those the mail store has always answered.
#pragma once

#include <cstdint>

enum : int32_t {
    kMailboxOk = 0,
    kMailboxNoEntry = -1,          // no address-book entry at that place or of that address
    kMailboxExists = -2,
    kMailboxNotFound = -3,
    kMailboxNotOpen = -5,          // root not open, or a mailbox directory missing
    kMailboxNotCreated = -7,       // a directory could not be created or copied
    kMailboxBadArgument = -8,
    kMailboxNoDefaultFolder = -12,
    kMailboxBusy = -13,            // in use, or a folder is being compacted
    kMailboxNoFolder = -1,         // no folder of that name
    kMailboxAll = -1,              // CompactMailbox of every mailbox: no single result
};
