// The Exchange import: archives an Exchange server's mail in two streams,
// the journal mailbox (into which Exchange copies every message) and, when
// set, every user mailbox, but only for mail older than the journal's
// coverage (toDate). The installed release picks the road: 2007 and 2010
// ("expshell") export each mailbox into a PST file through the Exchange
// shell and import the extractor's ".eml" folders as the PST scan does;
// every other release ("exoledb") reads mailbox folders message by message
// from the Exchange store.
//
// Journal first: while a journal mailbox is known, each step serves the
// journal when its state file is older than the interval, and only steps
// in which the journal needed nothing go on to the user mailboxes. toDate
// starts from the journal's state file and is then lowered to the earliest
// journal message (exoledb) or set once to the time of the first journal
// export (expshell).
//
// Mailbox items are deleted or moved only when the Archiver's include
// folder rule names folders (never with "*" or "/" alike), and only those
// folders' items.
//
// Threads: the import runs on the source's thread; the Archiver sets it up
// from the main loop. The account texts, the PST folder, the modes and the
// mailbox list are kept under the source's lock.
#pragma once

#include "archive/exchange/exchange_organisation.h"
#include "archive/exchange/exchange_shell.h"
#include "archive/exchange/exchange_store.h"
#include "archive/imports/mailbox_pst_export.h"
#include "archive/imports/pst_import.h"

#include <memory>
#include <string>

// What the import reads Exchange through.
struct ExchangeImportServices {
    std::unique_ptr<CExchangeOrganisation> organisation;
    std::unique_ptr<CExchangeStore> store;
    std::unique_ptr<CExchangeShell> shell;
};

class CExchangeImport : public CPSTImport {
public:
    static constexpr int32_t kFirstDelayMs = 60000;
    static constexpr int32_t kJournalBatch = 512;   // journal messages a step while toDate is known
    static constexpr int32_t kFailureWaitMs = 1000;
    static constexpr int32_t kNoDateWaitMs = 200;

    // extractor: the program that splits PST files.
    CExchangeImport(std::unique_ptr<CImportHost> host, std::string extractor, ExchangeImportServices services,
                    ClockSource clock = SystemSeconds);

    // The Archiver's set-up: Setup, with ErrorText saying why it failed.
    int32_t SetUp(const ArchiveSourceSetUp& setUp) override;
    // kSetUpOk; kSetUpUnavailable without Exchange, without the extractor
    // or its configuration file; kSetUpBadArgument for a PST folder that is
    // missing, unusable or cannot be written (shell road only). error gets
    // the failure's text.
    int32_t Setup(const ArchiveSourceSetUp& setUp, std::string& error);
    // Stores the account and the journal mailbox; toDate becomes the
    // journal's completed time when its state file exists (exoledb's
    // first, else expshell's).
    void SetAccount(const std::string& machine, const std::string& adminUser, const std::string& adminPassword,
                    const std::string& journalMailbox);
    // Starts the thread after kStartDelayMs.
    void Start() override;
    int Init() override { return 1; }
    // The journal, else a step of the user mailboxes; 1.
    int Step() override;

    // The folder's name within its mailbox: in exoledb mode what follows
    // the mailbox ("/MBX/<mailbox>/"), else (or without "/MBX/") unchanged.
    std::string FolderRelative(const std::string& folder);
    // Imports the messages of an opened folder whose received date d
    // satisfies (from 0 or d >= from) and (to 0 or d < to), at most maxCount
    // (-1: all); earliest and latest get the range of the dates seen (0:
    // none); with deleteItems each imported message is deleted from the
    // store. 1 when the rows ended or nothing was imported, else 0.
    int ImportRows(CExchangeFolderRows& rows, int64_t from, int64_t to, CStatFile& state, int64_t& earliest,
                   int64_t& latest, bool deleteItems, int32_t maxCount);

    std::string JournalMailbox();
    bool ShellMode();
    // The export's pauses, for tests.
    PstExportTimings& ExportTimings() { return exporter.timings; }

protected:
    int32_t FindMailboxes() override;
    int32_t ImportMailbox(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state) override;

private:
    ExchangeDirectory Directory();
    // The journal's step in either mode; true when the journal was worked.
    bool StepJournalStore(const std::string& journal, CStatFile& state);
    bool StepJournalShell(const std::string& journal, CStatFile& state);
    int32_t ImportMailboxStore(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state);
    int32_t ImportMailboxShell(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state);
    // An export of the mailbox with the set-up's folders and the
    // Archiver's rules.
    int Export(const std::string& mailbox, int64_t from, int64_t to, bool deleteItems, const std::string& moveTo,
               bool journal, PstExportOutcome& outcome);
    // Deletes the completion file and the extracted folders.
    void ClearExtraction(const PstExportOutcome& outcome);
    void LogFolderFilters(int32_t version);

    ExchangeImportServices services;
    CMailboxPstExport exporter;
    std::string extractorPath;

    // Under the lock.
    std::string machine;
    std::string adminUser;
    std::string adminPassword;
    std::string journalMailbox;
    bool installed = false;
    int32_t exchangeVersion = kExchangeUnknown;
    bool shellMode = false;
    std::string pstDir;
    std::string pstConfig;
    bool deleteMode = false;
    std::string moveTo;
    bool mailboxes = true;
    bool deleteJournal = true;
    bool foldersLogged = false;
};
