/*
 * Counts sent bytes and adapts the send rate: up a thousandth per send, down a tenth per refusal,
 * within limits taken from maxSendRate.
 */
#include "net/connection_rates.h"

#include <algorithm>

void CConnectionRates::Sent(int32_t count)
{
    totalSent += count;
    sentSinceReset += count;
    currentSendRate = std::min<int64_t>(currentSendRate * 1001 / 1000, maxSendRate);
}

void CConnectionRates::SlowDown()
{
    currentSendRate = std::max<int64_t>(currentSendRate * 9 / 10, maxSendRate / 6);
}

int CConnectionRates::TakeSkip()
{
    if (skipCount <= 0)
        return 0;
    --skipCount;
    return 1;
}
