// What an import source needs of the Archiver: the hand-over of Input to
// the archive store, the store's readiness, the restriction tests, the
// move of a finished message file into Input, the working folder and the
// component's log. The Archiver answers through CArchiverImportHost; tests
// give a host of their own.
#pragma once

#include "archive/archive_restrictions.h"

#include <cstdint>
#include <string>

class CEmail;
class CThread;

class CImportHost {
public:
    virtual ~CImportHost() = default;

    // Hands up to one batch of Input to the archive store; thread (the
    // importing one) ends it early on a stop request. Non-zero when a batch
    // went.
    virtual int QueueInputForIndex(CThread* thread) = 0;
    // 1 when the store can take more now.
    virtual int IsArchiveStoreReady() = 0;
    // The restriction tests: 1 pass, 0 refuse.
    virtual int CheckMailbox(const char* mailbox) = 0;
    virtual int CheckFolder(const char* folder) = 0;
    virtual int CheckMessage(CEmail& email) = 0;
    // The rules a mailbox export outside the system is restricted by; none
    // unless the host has rules.
    virtual ArchiveExportRules ExportRules() { return {}; }
    // Moves the message file at path into Input under its own name: 1 done,
    // 0 failed (the file stays where it was).
    virtual int AddFileToInput(const char* path) = 0;
    // The bytes of the largest message file the archive store takes, as it
    // last said; 0 while unknown.
    virtual int64_t StoreFileLimit() { return 0; }
    // The working folder, ending in "/".
    virtual std::string WorkingFolder() = 0;
    // One line of the component's log (kLog types and levels).
    virtual void LogText(int type, int level, const std::string& text) = 0;
};
