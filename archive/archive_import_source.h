// An archive import source as the Archiver drives it: a named worker that
// reads mail from somewhere (folders of other mail servers, Exchange, the
// per-user mailboxes, PST files) and hands it to the Archiver. The Archiver
// chooses, sets up, schedules, starts and deletes the sources; deleting one
// stops its thread and waits for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The kinds of source, with the configuration's word for each.
enum ArchiveSourceKind : int32_t {
    kSourceMDaemon,   // "mdaemon"
    kSourceIMail,     // "imail"
    kSourceHMail,     // "hmail"
    kSourceMailDir,   // "maildir"
    kSourceExchange,  // "exchange"
    kSourceTarnwick,  // "tarnwick": the server's own mailboxes
    kSourcePstScan,   // the PST-folder import, beside any of the others
    kSourceKindCount
};

// Flags of a folder source's set-up.
enum : int32_t {
    kSourceMailDirNew = 128,  // maildir: the "new" folders too, besides "cur"
};

// Everything a source may be given; each kind reads its own part.
// The PST extractor's time limit per file, in minutes, unless set.
inline constexpr int32_t kDefaultExtractMinutes = 360;

struct ArchiveSourceSetUp {
    // Folder sources.
    std::vector<std::string> folders;
    int32_t flags = 0;
    // Exchange.
    std::string machine;
    std::string administrator;
    std::string administratorPassword;
    std::string journalMailbox;
    int mailboxes = 1;
    int deleteJournal = 1;
    int deleteMoved = 0;  // "Delete" chosen for the mailboxes' messages
    std::string moveTo;
    std::string restrictionsFile;  // "pst.cfg", or "pstscan.cfg" for the PST scan
    std::string uncPath;
    // The server's own mailboxes.
    std::string mailRoot;
    // PST scan.
    std::string scanFolder;   // "pstscan"
    std::string queueFolder;  // "pstqueue"
    std::string pstPath;
    int deleteFiles = 0;
    int restrict = 0;
    int32_t extractMinutes = kDefaultExtractMinutes;  // the extractor's time limit per PST file
};

class CArchiveImportSource {
public:
    // Set-up results that make the Archiver give the source up.
    enum : int32_t {
        kSetUpOk = 0,
        kSetUpBadArgument = -4,
        kSetUpRefused = -7,
        kSetUpUnavailable = -8,
    };

    virtual ~CArchiveImportSource() = default;

    // The source's (and its thread's) name: "MailDirImport", "PSTImport" ...
    virtual const char* Name() const = 0;
    // Takes a new set-up; kSetUpOk or a negative result, with ErrorText
    // saying why.
    virtual int32_t SetUp(const ArchiveSourceSetUp& setUp) = 0;
    virtual const char* ErrorText() const = 0;
    // How often it runs: continuously or every intervalMs, slowed by nice.
    virtual void SetSchedule(int continuous, int64_t intervalMs, int32_t nice) = 0;
    // Starts the thread (after its first delay).
    virtual void Start() = 0;
    // Makes its list of mailboxes to read (at the component's start).
    virtual void SetUpMailboxList() = 0;
    // Asks the thread to stop; returns at once.
    virtual void RequestStop() = 0;
    // Forgets how far the source has read (ARCHIVERIMPORTRESET), so that
    // its next run starts from the beginning; a source without progress
    // keeps nothing to forget.
    virtual void ResetProgress() {}
};
