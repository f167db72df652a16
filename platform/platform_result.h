// Result codes of the platform layer: an operation that answers only whether
// it worked answers kPlatformOk (0) or kPlatformFailed (-1); a reader of a
// number answers it as 0 or more, kPlatformNone when there is none. Most of
// the layer answers a bool or a descriptor (-1 when none, as the system
// call's own).
#pragma once

enum : int {
    kPlatformOk = 0,
    kPlatformFailed = -1,
    kPlatformNone = -1,  // no stored number to read
};
