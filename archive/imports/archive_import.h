// The common base of the import sources: a named worker thread that walks a
// list of mailboxes, imports from each the messages whose dates fall into
// the range still to be archived, writes each as a message file into its
// private folder and moves it into the Archiver's Input. Progress is kept per
// mailbox in a state file (CStatFile) under "data/<kind>/", so that a
// restarted service imports nothing twice and a later pass looks only at
// new mail.
//
// A message counts as imported only once it is in Input: a folder one of
// whose messages could not be handed over keeps its old state line, and the
// next pass takes it again (the archive store keeps one copy of a message
// archived twice).
//
// Threads: the source's own thread runs the passes; configuration (main
// loop) sets the schedule, the set-up and toDate under the source's lock.
// The lock is never held while the host (the Archiver) is called.
#pragma once

#include "archive/archive_import_source.h"
#include "archive/imports/import_host.h"
#include "archive/imports/import_store.h"
#include "archive/imports/stat_file.h"
#include "foundation/time/clock_source.h"
#include "platform/thread.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CStream;

class CStr;

class CArchiveImport : public CThread, public CArchiveImportSource {
public:
    static constexpr int32_t kStoreLimit = 1024;      // most message files waiting in the private folder
    static constexpr int32_t kHandOverEvery = 512;    // imports between two hand-overs of Input
    static constexpr int32_t kStartDelayMs = 5000;    // before the first step, when the Archiver starts it
    static constexpr int32_t kNotReadyWaitMs = 30000; // while the archive store cannot take more

    // Results of the import steps.
    enum : int32_t {
        kImportOk = 0,
        kImportDone = 1,          // a folder or mailbox imported completely
        kImportNoName = -1,       // no mailbox name
        kImportEmptyList = -2,    // no root folder, or no maildir found
        kImportNotUsed = -3,
        kImportNoStateName = -5,
        kImportStoreFull = -6,    // the private folder holds kStoreLimit messages
        kImportUnreadable = -7,   // the mailbox's folder cannot be read
        kImportNoMailboxes = -8,
        kImportFileNotRead = -9,  // a message file could not be read: passed over
        kImportNotQueued = -10,   // a message was prepared but did not reach Input
    };
    // Results of QueueEmail.
    enum QueueResult : int {
        kQueueFailed = -1,  // written, but not moved into Input (removed again)
        kNotArchived = 0,   // the system's own mail, refused by a restriction or too large for the store
        kQueued = 1,
    };

    // name: the source's and its thread's ("MailDirImport" ...); continuous:
    // start a new pass after the last mailbox. The initial delay is 30 s.
    CArchiveImport(CImportHost& host, const char* name, int continuous, ClockSource clock = SystemSeconds);
    // The same with a host the source owns.
    CArchiveImport(std::unique_ptr<CImportHost> host, const char* name, int continuous,
                   ClockSource clock = SystemSeconds);
    // Stops the thread and waits for it.
    ~CArchiveImport() override;

    // --- The Archiver's view ---
    const char* Name() const override { return name.c_str(); }
    const char* ErrorText() const override { return errorText.c_str(); }
    // Under the lock: continuous; the pauses after a mailbox, a folder that
    // gave mail and a message are nice*200/100, nice*100/100 and
    // nice*10/100 ms; the re-visit interval intervalMs.
    void SetSchedule(int continuous, int64_t intervalMs, int32_t nice) override;
    // Starts the thread after kStartDelayMs.
    using CThread::Start;
    void Start() override;
    void SetUpMailboxList() override { SetupMailboxes(); }
    void RequestStop() override { CThread::RequestStop(); }

    // --- Set-up ---
    // Under the lock: flags; the state folder "data/<kind>/" (made 0700 when
    // missing); the private folder "archive/<storeKind>/" (whole messages a
    // crash left there are handed to Input); toDate 0; the pass starts anew.
    // kImportOk, or kImportUnreadable when a folder cannot be made.
    int32_t Setup(const std::string& kind, const std::string& storeKind, int32_t flags);
    // Logs and builds the mailbox list (FindMailboxes).
    void SetupMailboxes();
    void SetToDate(time_t to);
    time_t GetToDate();
    // Deletes every state file: the next pass imports everything again.
    void ResetProgress() override;
    // Whether the Archiver's restriction rules apply (1, the default).
    void SetRestrict(int on);

    // --- The pass ---
    // One step: a mailbox of the list (see the source file); 0 when a
    // pass without continuous has ended, else 1. visited counts the
    // mailboxes imported.
    int RunPass(int& visited);
    int Step() override;
    int Init() override { return 1; }

    // --- For the sources ---
    // The mailbox's state: kImportNoStateName for an empty name, else
    // kImportOk with state loaded.
    int32_t LoadStat(const std::string& mailbox, CStatFile& state);
    // A new message's name from the state's mailbox name, a (a file time or
    // the folder's start time) and b (a running counter); kImportStoreFull
    // while the private folder holds kStoreLimit messages.
    int32_t NewMessage(const CStatFile& state, int64_t a, int64_t b, std::string& name);
    // Hands one message (raw: its text with CR LF line ends, taken) to the
    // Archiver: with a sender, the envelope gets the sender and the
    // recipients (split at ',', CR and LF outside quotes, a leading "smtp:"
    // taken off) and the header "X-TarnwickArchiverSrc:" sourceText. The
    // system's own mail (a "systype" value, "X-TarnwickArchiver:" or
    // "X-TWK-AutoGenerated:") and, with restrict, mail the restriction rules
    // refuse is not archived; nor is a message file larger than the store
    // takes (the host's StoreFileLimit), which is logged as an error.
    QueueResult QueueEmail(const std::string& messageName, CStr& raw, const std::string& sourceText,
                           const std::string& sender, const std::string& recipients);
    // The same with the text in a stream read from its start (taken), so
    // that a large message is held whole in memory once, when its message
    // file is written.
    QueueResult QueueEmail(const std::string& messageName, std::unique_ptr<CStream> raw,
                           const std::string& sourceText, const std::string& sender, const std::string& recipients);
    // A new path in the private folder for a message's text while it is
    // read in; the caller removes the file (one a crash leaves goes at the
    // next set-up).
    std::string NewTextFilePath();
    // 1 when the folder may be imported (restrict off, or the folder rules
    // pass); else logged and 0.
    virtual int FolderAllowed(const std::string& folder);

    // The recipient texts of a recipient list, as QueueEmail splits them.
    static std::vector<std::string> SplitRecipients(const std::string& text);

    // Pauses; 1 when a stop was requested.
    int PauseAfterMessage() { return PauseFor(messagePause); }
    int PauseAfterFolder() { return PauseFor(folderPause); }
    int PauseAfterMailbox() { return PauseFor(mailboxPause); }
    // The re-visit interval (ms), read under the lock.
    int64_t IntervalMs();
    // Hands Input over while the host takes batches (up to a stop).
    void DrainInput();
    time_t Now() const { return clock(); }
    int32_t Flags();
    const std::string& DataDir() const { return dataDir; }
    std::vector<std::string> Mailboxes();
    void Log(int type, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));

protected:
    // Fills the mailbox list: kImportOk, kImportNoMailboxes, or another
    // negative result. The base finds nothing.
    virtual int32_t FindMailboxes() { return kImportOk; }
    // Imports one mailbox from from to to: kImportOk when it is not done
    // (visit it again), any other value when done for this pass.
    virtual int32_t ImportMailbox(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state) = 0;
    void SetMailboxes(std::vector<std::string> list);
    // A copy of field read under the lock, for the fields configuration sets.
    template <class T>
    T ReadLocked(const T& field)
    {
        std::lock_guard held(lock);
        return field;
    }

    std::unique_ptr<CImportHost> ownedHost;
    CImportHost& host;
    std::recursive_mutex lock;  // the fields below that configuration sets
    std::string errorText;

private:
    // Waits the pause (read under the lock); 1 when a stop was requested.
    int PauseFor(const int32_t& pause);

    std::string name;
    ClockSource clock;
    int continuous;
    std::string dataDir;
    CImportStore store;
    int restrict = 1;
    bool passDone = false;
    int32_t mailboxPause = 200;
    int32_t folderPause = 100;
    int32_t messagePause = 10;
    int64_t interval = 900000;
    time_t toDate = 0;
    int32_t flags = 0;
    std::vector<std::string> mailboxes;
    size_t current = 0;
    CStatFile state;
};
