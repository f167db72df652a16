// A connection's byte counters and rate limits: what went each way in all
// and since the rate clocks were last reset, the send rate that adapts to
// what the socket takes, the receive limit, and the passes it sits out.
#pragma once

#include <cstdint>
#include <ctime>

class CConnectionRates {
public:
    static constexpr int64_t kInitialRate = 32768;  // bits per second until the owner's share
    // A rate no connection reaches, for a limit that is off: a second's
    // worth is more than a pass moves, and the rate arithmetic (a rise by a
    // thousandth, bytes times 8) stays far from overflowing.
    static constexpr int64_t kUnlimitedRate = int64_t{1} << 50;

    int64_t totalSent = 0;
    int64_t totalReceived = 0;
    int64_t sentSinceReset = 0;
    int64_t receivedSinceReset = 0;
    time_t sendRateClock = 0;
    time_t receiveRateClock = 0;
    int64_t maxSendRate = kInitialRate;
    int64_t currentSendRate = kInitialRate;
    int64_t receiveLimit = kInitialRate;
    int32_t skipCount = 0;    // passes the connection sits out

    // count bytes went out: the counters and the send rate move on.
    void Sent(int32_t count);
    // The socket took nothing: the send rate eases off.
    void SlowDown();
    // Uses up one pass to sit out; 1 when there was one.
    int TakeSkip();
};
