// The Exchange Management Shell as the Exchange import uses it: whether
// the shell is there, the journal mailbox's set-up, a mailbox's export
// into a PST file, and the removal (deletion or move) of a mailbox's
// exported items. CPowerShellExchangeShell runs them through CPowerShell;
// tests give shells of their own.
#pragma once

#include "archive/exchange/power_shell_text.h"

#include <cstdint>
#include <string>
#include <vector>

class CExchangeShell {
public:
    virtual ~CExchangeShell() = default;

    // Whether the shell is installed.
    virtual bool IsInstalled() = 0;
    // Each returns 0 on success, else a negative PowerShellResult with
    // error saying why (error is emptied first).
    //
    // Makes mailbox the organisation's journal mailbox.
    virtual int ConfigureJournalMailbox(int32_t version, const std::string& mailbox, std::string& error) = 0;
    // Exports spec.mailbox into spec.pstPath; grant first gives the service
    // account the rights it needs; deleting (2007) deletes what was
    // exported.
    virtual int ExportMailbox(int32_t version, const MailboxExportSpec& spec, bool grant, bool deleting,
                              std::string& error) = 0;
    // Deletes, or moves into target, the items of the named folders; a list
    // that names no single folder (empty, or "*") is refused with
    // kPowerShellRefused: a whole mailbox is never emptied.
    virtual int DeleteItems(int32_t version, const std::string& mailbox, const std::vector<std::string>& folders,
                            std::string& error) = 0;
    virtual int MoveItems(int32_t version, const std::string& mailbox, const std::vector<std::string>& folders,
                          const std::string& target, std::string& error) = 0;
};
