// Result codes of the contact formats (reading, writing and opening files).
#pragma once

#include <cstdint>

enum ContactResult : int32_t {
    kContactOk = 0,
    kContactNotOffered = -1,   // the operation does nothing on this platform or format
    kContactNotOpen = -2,      // the address book (or contact list) is not there
    kContactReadFailed = -3,   // the address book could not be listed
    kContactNothing = -4,      // nothing was read or written
    kContactNoWriter = -5,     // this format object does not write
    kContactNotFormat = -21,   // the text is not of this format
    kContactNoIndex = -1,      // an index look-up of a field that finds none
    kContactNoFolder = -1,     // a folder that cannot be listed
};
