// Result codes of the mail folder store, its entries, its access-control
// list and the legacy user store. The numbers are those the mail store has
// always answered; callers treat any non-zero result as failure.
#pragma once

#include <cstdint>

enum : int32_t {
    kFolderOk = 0,
    kFolderNotFound = -3,        // no such UID, sequence number or entry
    kFolderStoreOpen = -5,       // the entry store is open already
    kFolderBadArgument = -8,
    kFolderNotCreated = -7,      // the legacy store could not be opened
    kFolderIndexShort = -9,      // "refmap.dat" ended before its counts
    kFolderWriteFailed = -14,    // a message could not be stored or made durable
    kFolderNoEntry = -1,         // no such record or ACL line; ACL rights that cannot be set
};

// Bits of a message's flag byte: the store acts on seen, recent and deleted
// and keeps the others for its callers.
enum : uint8_t {
    kMessageSeen = 1,
    kMessageRecent = 2,
    kMessageDeleted = 4,
    kMessageAnswered = 8,
    kMessageDraft = 16,
    kMessageFlagged = 32,
    kMessageMdnSent = 64,
    kMessageForwarded = 128,
};

// Bits of a message's attribute word.
enum : uint32_t {
    kMessageHasAttachment = 1,
    kMessageLowPriority = 2,
    kMessageHighPriority = 4,
    kMessageSensitivityShift = 3,  // two bits: sensitivity 1 to 3
    kMessageIsReply = 32,
    kMessageIsForward = 64,
};
