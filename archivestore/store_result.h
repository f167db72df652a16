// Result codes of the archive store's own operations.
#pragma once

enum StoreResult : int {
    kStoreOk = 0,
    kStoreRefused = -1,    // a file outside its input folder or not regular
    kStoreNoSpace = -2,    // the data folder is below its reserve
    kStoreIOError = -3,    // a read, write or sync failed
    kStoreCorrupt = -4,    // stored bytes fail their check
    kStoreMalformed = -5,  // a request or file that cannot be read
    kStoreNotFound = -6,
    kStoreTimedOut = -7,   // a query ran past its time limit
    kStoreTooLarge = -8,   // a file larger than the store takes
};

// The answer of a reader of a count, a size or a version, or of an opener
// of a file descriptor, that has none to give; whatever it reads is 0 or
// more.
enum : int {
    kStoreUnread = -1,
};
