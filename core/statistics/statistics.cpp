/*
 * Takes the statistics through their life: opening names the files and reads where each statistic
 * lies, loading fills in the stored values, and saving writes values and names back. Opening has
 * to come before statistics are registered, since rings are sized by the slot counts it hands to
 * the period files. An audit statistic is one entry in the name index but has a block in each of
 * the four files. The lock must be re-entrant, because a load that imports the legacy file calls
 * Roll and Save while holding it.
 */
#include "core/statistics/statistics.h"

#include "foundation/files/file_info.h"
#include "foundation/files/folders.h"
#include "platform/critical_section.h"
#include "platform/single_lock.h"

#include <cstring>
#include <utility>
#include <vector>

// Members are initialised in the order of their declaration, so clock_ must stay declared ahead of
// the period files, whose initialisers call it.
CStatistics::CStatistics(ClockSource clock)
    : clock_(clock ? clock : SystemSeconds),
      lock_(std::make_unique<CCriticalSection>()),
      totals_(clock_()),
      minute_(clock_()),
      hour_(clock_()),
      day_(clock_())
{
}

CStatistics::~CStatistics() = default;

CSyncObject* CStatistics::Lock() const
{
    return lock_.get();
}

int CStatistics::Open(const char* folder, const char* baseName)
{
    CSingleLock hold(Lock(), 1);
    if (opened_)
        return 0;
    opened_ = 1;
    folder_.SetSz(folder ? folder : "");
    if (!FileReadable(folder_.data))
        CreateDirectoryTree(folder_.data, 0);
    AddTrailingBackslash(folder_);
    basePath_.SetSz(folder_.data);
    basePath_.AppendSz(baseName);

    const int64_t now = clock_();
    struct Ending {
        CStatPeriodFile* file;
        const char* ending;
        int32_t slots;
        int32_t period;
    } endings[] = {
        {&totals_, ".dat", 0, 0},
        {&minute_, "min.dat", 288, 300},
        {&hour_, "hour.dat", 168, 3600},
        {&day_, "day.dat", 120, 86400},
    };
    // This has to precede ReadNames, which checks blocks against the slot counts set here. 288
    // slots of 300 seconds make 86400 seconds, one day.
    for (const Ending& ending : endings) {
        CSZBuf path(basePath_.data);
        path.AppendSz(ending.ending);
        ending.file->Init(path.data, ending.slots, ending.period, now);
    }
    namesPath_.SetSz(basePath_.data);
    namesPath_.AppendSz("meta.dat");
    ReadNames();
    // Taken after the listed statistics are placed and before GetStat adds new ones, so it is the
    // layout that the names file describes.
    for (CStatPeriodFile* file : {&totals_, &minute_, &hour_, &day_})
        file->recordedSize = file->layoutSize;
    namesChanged_ = 0;
    return 0;
}

CStatistic* CStatistics::Find(const char* name) const
{
    CSingleLock hold(Lock(), 1);
    return index_.Find(name);
}

// The new object is neither placed nor indexed yet; the caller does both. An unknown kind gives
// null.
CCounterStatistic* CStatistics::NewStatistic(int32_t kind, const char* name)
{
    CCounterStatistic* stat = nullptr;
    if (kind == kStatCounter)
        stat = new CCounterStatistic(name);
    else if (kind == kStatAudit)
        stat = new CAuditStatistic(name);
    if (stat)
        stat->SetLock(lock_.get());
    return stat;
}

void CStatistics::Place(CStatistic* stat)
{
    // An audit statistic's own block holds just its total, 4 bytes as for a counter; its rings go
    // into the other files.
    totals_.AddStatAtEnd(stat);
    if (stat->kind == kStatAudit) {
        auto* audit = static_cast<CAuditStatistic*>(stat);
        minute_.AddStatAtEnd(&audit->minute);
        hour_.AddStatAtEnd(&audit->hour);
        day_.AddStatAtEnd(&audit->day);
    }
}

int CStatistics::GetStat(int32_t kind, const char* name, CStatistic** stat)
{
    CSingleLock hold(Lock(), 1);
    *stat = nullptr;
    if (!name || !*name || std::strpbrk(name, ":\r\n"))
        return 0;
    if (CStatistic* found = index_.Find(name)) {
        *stat = found;
        return 0;
    }
    CCounterStatistic* created = NewStatistic(kind, name);
    if (!created)
        return 0;
    namesChanged_ = 1;
    Place(created);
    index_.Add(created);
    *stat = created;
    return 0;
}

void CStatistics::Load(const char* applicationName)
{
    CSingleLock hold(Lock(), 1);
    if (loaded_)
        return;
    loaded_ = 1;
    // Components started ahead of Load may have counted already; the files
    // would overwrite those counts, and a ring that changed would not read
    // its history at all.
    std::vector<std::pair<CCounterStatistic*, int32_t>> early;
    index_.ForEach([&](CStatistic* stat) {
        // The index holds counters and audit statistics only.
        auto* counted = static_cast<CCounterStatistic*>(stat);
        if (const int32_t amount = counted->TakeCounted())
            early.emplace_back(counted, amount);
    });
    const int64_t now = clock_();
    bool found = false;
    for (CStatPeriodFile* file : {&totals_, &minute_, &hour_, &day_}) {
        // Rolling after the read clears the slots for the time that passed since the file was
        // written.
        if (file->Load(now, problems_)) {
            found = true;
            file->Roll(now);
        } else {
            file->Align(now);
        }
    }
    // One file with data is enough to rule out the import, which would replace totals just read.
    if (!found)
        ImportLegacy(applicationName, now);
    // Added once the rings stand at now, so early counts fall into the current slots: 100 stored
    // and 5 counted early give 105.
    for (auto [stat, amount] : early)
        stat->Add(amount);
}

void CStatistics::Roll(int64_t now)
{
    CSingleLock hold(Lock(), 1);
    minute_.Roll(now);
    hour_.Roll(now);
    day_.Roll(now);
}

void CStatistics::Save(int force)
{
    CSingleLock hold(Lock(), 1);
    for (CStatPeriodFile* file : {&totals_, &minute_, &hour_, &day_})
        file->Save(force);
    // A failed write leaves namesChanged_ as it was, so added statistics are tried again at the
    // next save.
    if ((force || namesChanged_) && WriteNames())
        namesChanged_ = 0;
}
