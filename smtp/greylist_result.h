// The answers of the greylist: what a check decides for a recipient, and
// how loading and saving the data file went.
#pragma once

// CGreylist::Check and CGreylistEntry::Check.
enum : int {
    kGreylistDefer = -1,        // answer the recipient with a temporary failure
    kGreylistPass = 1,          // the triplet is let through
    kGreylistNotScheduled = 3,  // greylisting is off this hour: let the recipient through
};

// CGreylist::Load, Save and Configure.
enum : int {
    kGreylistOk = 0,
    kGreylistFileError = -4,  // the data file could not be opened, read or written
};
