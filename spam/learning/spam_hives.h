// The spam blocker's honeypot hives: the local hive that honeypot mail
// teaches and the global one the checks also ask, made while the honeypot is
// on, and the local hive's saves and merges.
#pragma once

#include "spam/learning/spam_hive.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CAppComponent;

class CSpamHives {
public:
    // Seconds a save waits after the last one before it saves again.
    static constexpr time_t kSavePeriod = 200;

    // maker makes each hive (null: the honeypot has none); log (which
    // outlives the hives) gets their save and merge lines.
    CSpamHives(SpamHiveMaker maker, CAppComponent& log);
    ~CSpamHives();

    // While on: the local hive of "data/hive" and the global one of
    // "data/hive/global" made the first time, later the local hive saved
    // (logged); both then never learn from excludedIPs. Off: both deleted.
    void Configure(bool on, const std::vector<std::string>& excludedIPs);
    // The local and the global hive; null while the honeypot is off.
    CSpamHive* Local() const { return local.get(); }
    CSpamHive* Global() const { return global.get(); }

    // Saves the local hive when there is one and more than kSavePeriod
    // seconds passed since the last save (logging "Saved honeypot hive" when
    // it was written, a warning when that failed): the hive's save result
    // (see CSpamHive::Save), or kSpamNotDue when there is no hive or the last
    // save is too recent.
    int32_t Save(time_t now);
    // Merges the hive kept in folder into the local hive and logs the
    // result; without a local hive, logs that no honeypot is active.
    void Merge(const char* folder);

private:
    const SpamHiveMaker maker;
    CAppComponent& log;
    std::unique_ptr<CSpamHive> local;
    std::unique_ptr<CSpamHive> global;
    time_t lastSave = 0;
};
