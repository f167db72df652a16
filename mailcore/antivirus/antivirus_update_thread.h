// Worker thread that asks the antivirus engine to update itself once per
// update interval.
#pragma once

#include "platform/thread.h"

#include <cstdint>
#include <ctime>
#include <mutex>

class CAntivirusEngine;
class CLog;

class CAntiVirusUpdateThread : public CThread {
public:
    // First step after 300000 ms, then one every 60000 ms; the interval is
    // intervalSeconds until SetInterval changes it; no last-update time yet.
    CAntiVirusUpdateThread(CAntivirusEngine* engine, CLog* log, int64_t intervalSeconds);
    ~CAntiVirusUpdateThread() override;

    // Runs the engine's update when a last-update time is set and more than
    // the interval has passed since it; then the last-update time is now.
    int Step() override;
    // Takes the interval. Without a last-update time yet, the engine's last
    // update time is used when it lies between 300 seconds and one interval
    // in the past; otherwise the first update is due 180 seconds from now.
    void SetInterval(int64_t seconds, time_t now);

    int64_t Interval() const;
    // 0 while none is set.
    time_t LastUpdate() const;

private:
    CAntivirusEngine* engine;  // not owned
    CLog* log;                 // not owned
    mutable std::mutex fieldLock;
    int64_t interval;
    time_t lastUpdate = 0;
};
