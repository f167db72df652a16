// Worker thread that asks the antivirus engine to update itself.
#include "mailcore/antivirus/antivirus_update_thread.h"

#include "core/logs/log.h"
#include "mailcore/antivirus/antivirus_engine.h"

namespace {
// Wakes regularly and runs the engine's update once the interval since the last one has passed.
// Steps do nothing until SetInterval has supplied a first last-update time; fieldLock guards that
// time and the interval.
constexpr int32_t kFirstStepMs = 300000;
constexpr int32_t kStepMs = 60000;
constexpr int64_t kFirstUpdateDelay = 180;
constexpr int64_t kRecentUpdateSeconds = 300;
}  // namespace

CAntiVirusUpdateThread::CAntiVirusUpdateThread(CAntivirusEngine* engine, CLog* log, int64_t intervalSeconds)
    : CThread("CAntiVirusUpdateThread"), engine(engine), log(log), interval(intervalSeconds)
{
    initialDelay = kFirstStepMs;
    stepInterval = kStepMs;
}

CAntiVirusUpdateThread::~CAntiVirusUpdateThread()
{
    // Stopped here, while the fields that Step uses still exist.
    Stop();
}

int CAntiVirusUpdateThread::Step()
{
    const time_t now = time(nullptr);
    {
        std::lock_guard<std::mutex> hold(fieldLock);
        if (lastUpdate == 0 || now - lastUpdate <= interval)
            return 1;
    }
    // Runs without the lock, so callers reading or changing the interval do not wait for an
    // update.
    engine->Update(this);
    std::lock_guard<std::mutex> hold(fieldLock);
    // Taken after the update and whatever its outcome, so a failed one also waits a full interval.
    lastUpdate = time(nullptr);
    return 1;
}

void CAntiVirusUpdateThread::SetInterval(int64_t seconds, time_t now)
{
    std::lock_guard<std::mutex> hold(fieldLock);
    interval = seconds;
    if (lastUpdate != 0)
        return;
    time_t engineTime = 0;
    if (engine->GetLastUpdateTime(&engineTime) == 0 && now - engineTime >= kRecentUpdateSeconds &&
        now - engineTime <= seconds) {
        lastUpdate = engineTime;
        return;
    }
    // With 3600 seconds this gives now - 3420, so the interval is exceeded just after 180 more
    // seconds.
    lastUpdate = now - seconds + kFirstUpdateDelay;
    if (log)
        log->Printf(kLogMessage, kLogDebug, "AV will update at %ld, currently %ld, interval set at %ld",
                    static_cast<long>(lastUpdate), static_cast<long>(now), static_cast<long>(seconds));
}

int64_t CAntiVirusUpdateThread::Interval() const
{
    std::lock_guard<std::mutex> hold(fieldLock);
    return interval;
}

time_t CAntiVirusUpdateThread::LastUpdate() const
{
    std::lock_guard<std::mutex> hold(fieldLock);
    return lastUpdate;
}
