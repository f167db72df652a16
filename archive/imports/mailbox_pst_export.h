// One Exchange mailbox exported into a PST file and split into folders of
// ".eml" files, for the Exchange import's shell road. In the PST folder
// each mailbox has a folder of its own ("<pst folder>/<mailbox>/") holding
// "mailbox.pst" while Exchange writes it, "mailbox/folders/" with the
// extractor's output, and "mailbox.done", the extractor's completion file:
// "Completed", or what went wrong.
//
// The shell is asked for the export only while neither the PST file nor a
// completion file is there; the extractor runs while the PST file is there
// without a completion file; a PST file is deleted only once its
// extraction completed, so a failed extraction is tried again from the same
// file at the next visit. Mailbox items are deleted or moved (the named
// include folders' only) only after a completed extraction of an export of
// this visit.
//
// Threads: runs on the import source's thread, pausing through it.
#pragma once

#include "archive/archive_restrictions.h"

#include <cstdint>
#include <string>

class CArchiveImport;
class CExchangeShell;

// Pauses (ms) of an export; the defaults are the service's.
struct PstExportTimings {
    int32_t afterRequestMs = 100;    // after the shell was asked for the export
    int32_t checkMs = 2000;          // between two looks at the growing PST file
    int32_t checks = 7200;           // looks before the export is given up
    int32_t pollMs = 2000;           // between two looks for the completion file
    int64_t extractLimitMs = 3600000;
};

// What one export is asked for.
struct PstExportRequest {
    int32_t version = 0;       // the Exchange release
    std::string pstFolder;     // where the mailboxes' folders are made
    std::string extractorConfig;
    std::string mailbox;
    int64_t from = 0;          // the range exported; 0: open
    int64_t to = 0;
    bool deleteItems = false;  // delete the exported items afterwards
    std::string moveTo;        // else move them into this folder (empty: none)
    bool journal = false;      // the journal mailbox
    ArchiveExportRules rules;
};

struct PstExportOutcome {
    std::string foldersPath;  // the extractor's output, ending in "/"
    std::string donePath;
    std::string errorText;    // empty unless something failed
};

class CMailboxPstExport {
public:
    // source: whose thread pauses, stops and logs; extractor: the
    // program that splits PST files; workingFolder (ending in "/") holds
    // "psdebug.txt", whose presence keeps the PST files.
    CMailboxPstExport(CArchiveImport& source, CExchangeShell& shell, std::string extractor,
                      std::string workingFolder);

    // Exports and extracts as the header says. kArchiveOk when the
    // completion file is there afterwards (the folders are then to be
    // imported), else kArchiveFailed;
    // outcome gets the paths and the failure text.
    int Run(const PstExportRequest& request, PstExportOutcome& outcome);

    PstExportTimings timings;

private:
    // Asks the shell for the export and waits while the PST file grows.
    void Export(const PstExportRequest& request, const std::string& pst, PstExportOutcome& outcome);
    // Runs the extractor; false when it could not start or did not
    // complete, with the failure text set.
    bool Extract(const PstExportRequest& request, const std::string& pst, PstExportOutcome& outcome);
    // Deletes or moves the exported items.
    void Dispose(const PstExportRequest& request);
    bool DebugKept() const;

    CArchiveImport& source;
    CExchangeShell& shell;
    std::string extractor;
    std::string workingFolder;
};

// The first line of a completion file; empty when it cannot be read.
std::string PstCompletionText(const std::string& donePath);
// Whether a completion text reports success: it begins with "Completed",
// without regard to case.
bool PstCompleted(const std::string& text);
