/*
 * Keeps a local and a global honeypot hive while the honeypot is on and drops both when it is off.
 * Configure has to make them first; until then Save answers kSpamNotDue and Merge only logs a
 * warning. Saves and merges concern the local hive alone.
 */
#include "spam/learning/spam_hives.h"

#include "core/logs/log.h"
#include "core/service/component.h"

namespace {

constexpr time_t kNeverSaved = 0;

}  // namespace

CSpamHives::CSpamHives(SpamHiveMaker hiveMaker, CAppComponent& logTo) : maker(hiveMaker), log(logTo) {}

CSpamHives::~CSpamHives() = default;

void CSpamHives::Configure(bool on, const std::vector<std::string>& excludedIPs)
{
    if (!on) {
        local.reset();
        global.reset();
        return;
    }
    if (local) {
        log.Log(kLogMessage, kLogDebug, "Saving honeypot hive");
        local->Save();
    } else if (maker) {
        local = maker("data/hive");
        global = maker("data/hive/global");
    }
    for (CSpamHive* hive : {local.get(), global.get()})
        if (hive)
            hive->SetExcludedIPs(excludedIPs);
}

int32_t CSpamHives::Save(time_t now)
{
    // After a save at 1000, a call at 1200 is still too early and one at 1201 saves.
    if (!local || (lastSave != kNeverSaved && now - lastSave <= kSavePeriod))
        return kSpamNotDue;
    const int32_t result = local->Save();
    if (result == kSpamOk)
        log.Log(kLogMessage, kLogDebug, "Saved honeypot hive");
    else if (result < 0)
        log.Log(kLogWarning, kLogGeneral, "Could not save honeypot hive");
    // Also set after a failed save, so the retry waits as well.
    lastSave = now;
    return result;
}

void CSpamHives::Merge(const char* folder)
{
    if (!local) {
        log.Log(kLogWarning, kLogGeneral, "HiveMerge failed, no honeypot is active");
        return;
    }
    const std::string result = local->Merge(folder);
    log.Log(kLogMessage, kLogFull, "HiveMerge: %s", result.c_str());
}
