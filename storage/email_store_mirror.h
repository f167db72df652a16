// The worker thread ("EmailStore") of a mirrored e-mail store: its first
// pass walks the store's folder and writes a header row for every message
// written after the header database was opened (rows of messages past the
// retention ages get their deleted or purge state at once); afterwards it
// runs a retention pass every 300 seconds, or every 30 seconds while there
// is more to purge.
//
// The store's lock guards the walk of the folder and the settings; the
// header database is called only with that lock released, between messages,
// so the store's other thread is never held up for a whole pass. Messages
// the store adds or takes in while a pass is due or under way are noted
// before their files appear, so the pass never writes a second row for one
// whose row the store writes itself.
#pragma once

#include "foundation/time/clock_source.h"
#include "platform/thread.h"
#include "storage/email_header_row.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_set>

class CEmailHeaderStore;
class CEmailStoreRetention;
class CSyncObject;

// The store's folder as the mirror sees it. Called under the store's lock,
// except ReadRow and RemoveFile.
class CMirrorSource {
public:
    virtual ~CMirrorSource() = default;
    // The first, then the next message whose file time is before the time:
    // the name its file is found by and its file time; false at the end of
    // the folder.
    virtual bool FirstOlderThan(time_t before, std::string& name, time_t& fileTime) = 0;
    virtual bool NextOlderThan(time_t before, std::string& name, time_t& fileTime) = 0;
    // The header row of the named message, from its envelope (the row's
    // name is the message's own); false when it cannot be read.
    virtual bool ReadRow(const std::string& name, EmailHeaderRow& row) = 0;
    // The folder's message count, as counted by the walk.
    virtual void SetCount(int32_t count) = 0;
    // Deletes the named message's file.
    virtual void RemoveFile(const char* name) = 0;
};

// Mirror states.
enum : int32_t {
    kMirrorScanFailed = -1,
    kMirrorIdle = 0,
    kMirrorRunning = 1,
    kMirrorNotStarted = 2,
};

class CEmailStoreMirror : public CThread {
public:
    // All four stay owned by the caller and outlive this object.
    CEmailStoreMirror(CEmailHeaderStore& headers, CEmailStoreRetention& retention, CMirrorSource& source,
                      CSyncObject* storeLock);
    // Stops the thread and waits for it.
    ~CEmailStoreMirror() override;

    // Messages whose files are newer than this are mirrored by the first pass.
    void SetThreshold(time_t time);
    int32_t GetState();
    void SetState(int32_t state);
    // Where the mirror reads "now"; for tests.
    void SetClock(ClockSource reader);
    // The pauses after a retention pass that removed rows, and after one
    // that did not (30000 and 300000 ms).
    void SetPauses(int32_t busyMs, int32_t idleMs);
    // Notes a message whose row the store writes itself; called before its
    // file appears in the folder. Kept only until the pass ends.
    void NoteStored(const std::string& name);

    // The thread step: the mirror pass while one is due, else a retention
    // pass of up to 500 rows and a pause. Always 1.
    int Step() override;

private:
    void MirrorPass(time_t now);
    // Whether the pass must leave the named message alone: its row was
    // there when the pass began, or the store noted it since.
    bool Known(const std::unordered_set<std::string>& rows, const std::string& name);

    CEmailHeaderStore& headers;
    CEmailStoreRetention& retention;
    CMirrorSource& source;
    CSyncObject* lock;  // the store's; not owned
    int32_t state = kMirrorNotStarted;  // guarded by lock
    time_t threshold = -1;              // guarded by lock
    std::unordered_set<std::string> stored;  // noted by the store; guarded by lock
    ClockSource clock = SystemSeconds;
    std::atomic<int32_t> busyPause{30000};
    std::atomic<int32_t> idlePause{300000};
};
