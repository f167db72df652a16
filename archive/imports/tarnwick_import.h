// The import of the server's own mailboxes ("TarnwickImport"): every folder
// of every mailbox of the per-user mail store, message by message, with the
// sender kept beside each message and the mailbox's address as recipient.
// Mail reaches the archive by SMTP archiving from the first start of the
// source on (the state file "started" remembers when that was), so this
// source takes only mail received before it. It never ends by itself.
#pragma once

#include "archive/imports/archive_import.h"

#include <memory>

class CMailFolderStore;
class CMailRoot;
class CUserMailbox;

class CTarnwickImport : public CArchiveImport {
public:
    static constexpr const char* kLeaseName = "Quarn";
    static constexpr int32_t kCompactionWaitMs = 2000;

    explicit CTarnwickImport(std::unique_ptr<CImportHost> host, ClockSource clock = SystemSeconds);
    // Stops the thread before the mail root goes.
    ~CTarnwickImport() override;

    // Opens the mail store at setUp.mailRoot the first time (none for an
    // empty path; a later path takes effect at the next start), then
    // SetupMailRoot with it. kSetUpRefused when the store cannot be opened.
    int32_t SetUp(const ArchiveSourceSetUp& setUp) override;
    // Takes the mail root (not owned; null: none) and the set-up of the base
    // ("data/tarnwickboxes/", "archive/tarnwick/"); then toDate from the
    // state file "started", written with now when missing.
    int32_t SetupMailRoot(CMailRoot* root, int32_t flags);
    // The passes go on for ever: continuous is always on.
    void SetSchedule(int continuous, int64_t intervalMs, int32_t nice) override;
    // One pass step while there is a mail root; 1.
    int Step() override;

protected:
    // Every mailbox of the mail root as user@domain; kImportNoMailboxes
    // (logged) without a mail root.
    int32_t FindMailboxes() override;
    // Imports every folder the rules allow from its own line (else from)
    // up to to, holding a lease on the mailbox; each folder's line becomes
    // the newest message date imported. completed: 0 when stopped, else
    // toDate (or the newest date, or the start). kImportDone.
    int32_t ImportMailbox(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state) override;

private:
    // Imports one folder's messages dated from from up to to; latest gets
    // the newest message date seen. false when a message could not be
    // handed over or prepared (the folder's line then stays).
    bool ImportFolder(CMailFolderStore& folder, const std::string& mailbox, int64_t from, int64_t to,
                      CStatFile& state, int64_t& latest);

    std::unique_ptr<CMailRoot> ownedRoot;
    CMailRoot* mailRoot = nullptr;
};
