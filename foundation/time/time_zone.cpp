// The local time-zone bias and the rule that reads numeric dates month first.
#include "foundation/time/time_zone.h"

#include "foundation/text/binstr.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace {

// Marks a bias not read yet; it lies far outside real zone offsets.
constexpr int32_t kUnknownBias = INT32_MIN;
// Process-wide: the system's time zone is the process's; atomic.
std::atomic<int32_t> cachedBias{kUnknownBias};

int32_t ReadBias()
{
    // localtime_r need not load the TZ setting itself, so a changed TZ is picked up here.
    tzset();
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (!localtime_r(&now, &local))
        return 0;
    // tm_gmtoff counts seconds east of UTC, so the sign is turned: -18000 gives a bias of 300.
    return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

}  // namespace

int32_t GetTimeZoneBias()
{
    int32_t bias = cachedBias.load(std::memory_order_relaxed);
    // Threads arriving together may each read the bias; the value stands alone, so relaxed order
    // is enough.
    if (bias == kUnknownBias) {
        bias = ReadBias();
        cachedBias.store(bias, std::memory_order_relaxed);
    }
    return bias;
}

void RefreshTimeZoneBias()
{
    cachedBias.store(ReadBias(), std::memory_order_relaxed);
}

bool IsUSTimeZone()
{
    int32_t bias = GetTimeZoneBias();
    return bias >= 180 && bias <= 540;
}

int32_t AppendZoneOffset(int32_t bias, CBinStr& text)
{
    text.AppendChar(bias <= 0 ? '+' : '-');
    // Widened first, since INT32_MIN has no positive counterpart in 32 bits. A bias of -330 gives
    // "+0530".
    int64_t minutes = bias < 0 ? -int64_t{bias} : bias;
    return text.AppendFormat("%02d%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
}

int32_t AppendLocalZoneOffset(CBinStr& text)
{
    return AppendZoneOffset(GetTimeZoneBias(), text);
}
