// Result codes of the archive library's own steps: the export target, the
// Exchange journal fetch and directory access, the Exchange mailbox and the
// mailbox export to PST (a fetch from the archive store answers the codes of
// archive_fetch_result.h). 0 is success; a failure's reason goes beside it
// where the caller asks for one.
#pragma once

enum : int {
    kArchiveOk = 0,
    kArchiveFailed = -1,            // a folder or file not made, a stream not read, a shell that failed
    kArchiveSkipped = -1,           // a fetched message that is not to be kept, or cannot be read
    kArchiveNotFound = -1,          // the size of a file that is missing
    kArchiveNoMailbox = -8,         // an Exchange mailbox address without a local part or a domain
    kArchiveStoreUnavailable = -5,  // the Exchange store cannot be reached here
};
