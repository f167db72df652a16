// The greylist: defers the first delivery attempt of every unknown triplet
// of client address, envelope sender and recipient, and lets the triplet
// through once its sender retries after a delay. The triplets live in two
// sorted lists (the bulk, and the few added since the last merge) and are
// kept across restarts in the data file "data/greylist/root.dat" (format in
// greylist_file.h), which every save replaces whole, so that a failed or
// interrupted save leaves the previous file in place. The file's bytes stay
// in memory between saves (greylist_image.h), so that a save writes them
// with what changed patched in, rather than encoding every entry again.
//
// Used by the SMTP server's main loop thread alone; takes no lock.
#pragma once

#include "foundation/containers/extendible_list.h"
#include "foundation/time/clock_source.h"
#include "foundation/time/week_schedule.h"
#include "smtp/greylist_entry.h"
#include "smtp/greylist_image.h"
#include "smtp/greylist_result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAtomicFile;
class CLog;
class CThread;
class CSZList;

class CGreylist {
public:
    static constexpr const char* kDefaultPath = "data/greylist/root.dat";
    // Main-list size above which a merge sweeps out expired entries; also
    // the most entries a load takes from the file. A test hook,
    // QUARN_GREYLIST_ENTRY_LIMIT in the environment when the greylist is
    // made, sets another, so that tests reach the limit with few entries.
    static constexpr int32_t kEntryLimit = 200000;
    // Recent-list size above which an addition merges it into the main list.
    static constexpr int32_t kRecentLimit = 750;
    // Seconds that must pass between two sweeps that are not forced.
    static constexpr int64_t kSweepInterval = 60;

    // Delay 1800 s, unpassed lifetime 18000 s, passed lifetime 36 days, the
    // whole address counts, no hour scheduled, clean and empty.
    CGreylist();
    CGreylist(const CGreylist&) = delete;
    CGreylist& operator=(const CGreylist&) = delete;
    // Saves when dirty (a failed save is lost with the object), then frees
    // every entry.
    ~CGreylist();

    // Sets the delay, both lifetimes and the leading octets of an address
    // that identify a client (1 to 3; anything else means all four); makes
    // the data file's folder when missing; loads the schedule from
    // scheduleItems ("Mon9" and the like: a day name and an hour; consumed,
    // *scheduleItems nulled). When the octets differ from the previous
    // value, every entry is keyed again under the new mask. kGreylistOk.
    int Configure(int32_t delaySeconds, int32_t passedLifetimeSeconds, int32_t unpassedLifetimeSeconds,
                  int32_t octets, CSZList** scheduleItems);

    // Adds the data file's entries to the main list (at most the entry limit,
    // keyed under the current mask), up to a record cut short; then the
    // greylist is clean and a forced sweep runs. A file that does not begin
    // with the magic is taken for damaged: it is renamed aside under a
    // dated name ("<path>.bad-YYYYMMDD-HHMMSS"), which the log tells, and
    // nothing is loaded. kGreylistOk when the file was opened,
    // kGreylistFileError (lists unchanged) when it could not be.
    int Load();
    // Writes the merged main list to a new file that replaces the data file
    // once complete and synced. kGreylistOk when the greylist was clean or
    // everything was written; kGreylistFileError when any step failed: the
    // data file is then as it was and the greylist stays dirty.
    int Save();

    // The decision for one recipient: kGreylistNotScheduled (nothing looked
    // up or changed) outside the scheduled hours; else the triplet of the
    // client address text (null or unreadable: no address), the sender
    // (null: none) and the recipient is looked up without regard to ASCII
    // case: known, its entry decides (CGreylistEntry::Check); unknown, it is
    // added and kGreylistDefer answered.
    int Check(const char* ipText, const char* sender, const char* recipient);

    // Merges the recent list, then writes the text dump (greylist_dump.h)
    // of the main list to the data file's path with ".txt" appended;
    // nothing when the list is empty. kGreylistOk, or kGreylistFileError
    // when the dump could not be written.
    int WriteText();

    // The object itself, its path, the file's bytes kept between saves,
    // and 30 bytes plus the text lengths of every entry and of the look-up
    // probe.
    int64_t GetMemoryUsage() const;

    // The entry of a triplet (as Check would find it) without changing
    // anything; null when unknown.
    const CGreylistEntry* Lookup(const char* ipText, const char* sender, const char* recipient);

    // The data file (kDefaultPath, relative to the working folder, unless
    // set); '\' separators are taken as '/'.
    void SetPath(const char* path);
    const std::string& Path() const { return path; }
    // Where "now" comes from (the thread's cached clock unless set).
    void SetClock(ClockSource source) { clock = source; }
    // Where a damaged data file is reported; not owned, null for nowhere.
    void SetLog(CLog* target) { log = target; }

    bool IsDirty() const { return dirty; }
    int32_t MainCount() const { return mainList.count; }
    int32_t RecentCount() const { return recentList.count; }

private:
    // Fills the probe with a triplet under the current mask.
    void FillProbe(const char* ipText, const char* sender, const char* recipient);
    // The entry equal to the probe: the recent list first, then the main list.
    CGreylistEntry* FindProbe();
    // Adds the probe's triplet as new at now.
    void Add(int64_t now);
    // Moves the recent list into the main list, sweeping when the main list
    // then holds more than the entry limit; the main list ends sorted.
    void Merge();
    // Removes the expired entries of the main list; unless forced, only when
    // more than kSweepInterval seconds passed since the last sweep.
    void Expire(bool force);
    // Keys every entry again under the current mask and sorts both lists.
    void Rekey();
    // Writes the data file's bytes to file: the image with the records of
    // the entries added since appended, or, while it is stale, every entry
    // encoded (which makes it fresh again). false when a write failed.
    bool WriteFile(CAtomicFile& file);
    // Whether the schedule's slot of now's local day and hour is set; the
    // slot is remembered until the local hour ends.
    bool IsScheduled(int64_t now);
    // Renames a damaged data file aside and logs where it went.
    void SetAside();
    // Closes fd (the replaced file, whose blocks are freed at its close) on
    // a thread of its own, so that a save does not wait for the freeing.
    void CloseAside(int fd);
    void SortList(CExtendibleList<CGreylistEntry>& list) const;

    std::string path = kDefaultPath;
    const int32_t entryLimit;
    bool dirty = false;
    int64_t lastSweep = 0;
    int32_t unpassedLifetime = 18000;
    int32_t passedLifetime = 3110400;
    int32_t delay = 1800;
    uint32_t mask = 0xFFFFFFFF;
    int32_t octets = 4;
    CExtendibleList<CGreylistEntry> mainList;
    CExtendibleList<CGreylistEntry> recentList;
    // The data file's bytes as the last save wrote them, and the entries
    // added since (kept only while the image is fresh).
    CGreylistImage image;
    std::vector<CGreylistEntry*> unplaced;
    // The keys of the main list in its order, while mainKeysFresh.
    std::vector<int32_t> mainKeys;
    bool mainKeysFresh = false;
    CGreylistEntry probe;
    CWeekSchedule schedule;
    // The hour whose slot was last read: [slotFrom, slotUntil) and its value.
    int64_t slotFrom = 0;
    int64_t slotUntil = 0;
    bool slotOn = false;
    ClockSource clock;
    CLog* log = nullptr;  // not owned
    std::unique_ptr<CThread> closing;  // the last CloseAside's thread
};
