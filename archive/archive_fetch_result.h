// What became of a fetch of one archived message from the archive store:
// its named results and the reason each failure gives in logs and replies.
#pragma once

#include <cstdint>

enum ArchiveFetchResult : int32_t {
    kArchiveFetchOk = 0,
    kArchiveFetchBadReference,  // not 1 to 19 digits: nothing was asked
    kArchiveFetchNoAnswer,      // the store could not be reached or did not answer
    kArchiveFetchNotFound,      // the store keeps no message of that reference
    kArchiveFetchRefused,       // the store answered another error
    kArchiveFetchTooLarge,      // the answer passes what a fetch reads into memory
    kArchiveFetchCut,           // the answer holds less of the message than it announced
    kArchiveFetchUnreadable,    // the answer does not read as a fetched message
    kArchiveFetchNotWritten,    // the message could not be written where it was asked
};

// The reason of a failure, a phrase without a full stop ("no archived
// message has that reference"); "" for kArchiveFetchOk.
const char* ArchiveFetchReason(ArchiveFetchResult result);
