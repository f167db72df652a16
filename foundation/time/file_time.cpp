// Windows file times: 100-nanosecond intervals since 1601-01-01 UTC.
#include "foundation/time/file_time.h"

namespace {

constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr uint64_t kTicksPerSecond = 10000000;

}  // namespace

void TimeToFileTime(int64_t time, uint64_t* fileTime)
{
    // Checked first because an earlier time would wrap to a huge unsigned count below.
    if (time < -kSecondsFrom1601To1970) {
        *fileTime = 0;
        return;
    }
    // A negative time wraps in the cast and the addition wraps it back: -1 gives 11644473599.
    uint64_t seconds = static_cast<uint64_t>(time) + kSecondsFrom1601To1970;
    *fileTime = seconds > UINT64_MAX / kTicksPerSecond ? UINT64_MAX : seconds * kTicksPerSecond;
}

int64_t FileTimeToTime(uint64_t fileTime)
{
    if (fileTime == 0 || fileTime >= (uint64_t{1} << 63))
        return 0;
    // The quotient of a value below 2^63 fits the signed type.
    int64_t time = static_cast<int64_t>(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
    return time < 0 ? 0 : time;
}
