/*
 * Runs each Exchange task on a CPowerShell built for that call alone and turns what the run leaves
 * behind into a result code and one error text. Each task method hands its arguments to the
 * matching runner method together with a CStr for the shell's text, then passes both to
 * ShellOutcome. Only the name of the registry store lives from one call to the next.
 */
#include "archive/exchange/power_shell_exchange_shell.h"

#include "archive/exchange/power_shell.h"

namespace {

std::string ShellText(const CStr& text)
{
    // Goes by length, not by a terminator, so null bytes inside the text are kept; null data gives
    // an empty string.
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : std::string();
}

// The outcome of one run: error is the runner's failure text, else what
// the shell printed, when the run failed.
int ShellOutcome(int result, const CPowerShell& shell, const CStr& said, std::string& error)
{
    // Cleared first, so that a text left in the caller's string does not look like a failure after
    // a good run.
    error.clear();
    if (result != kPowerShellOk) {
        error = ShellText(shell.output);
        if (error.empty())
            error = ShellText(said);
        // The last resort, so that a failed run never returns an empty error.
        if (error.empty())
            error = result == kPowerShellRefused ? "no single folder named" : "failed (" + std::to_string(result) + ")";
    }
    return result;
}

}  // namespace

bool CPowerShellExchangeShell::IsInstalled()
{
    return GetPowerShellVersion(nullptr, nullptr, registryStore_) != 0;
}

int CPowerShellExchangeShell::ConfigureJournalMailbox(int32_t version, const std::string& mailbox, std::string& error)
{
    CPowerShell shell(registryStore_);
    CStr said;
    // shell and said go in by reference, so ShellOutcome reads them only after the run has filled
    // them.
    return ShellOutcome(shell.ConfigureJournalMailbox(version, mailbox.c_str(), &said, 0, 0), shell, said, error);
}

int CPowerShellExchangeShell::ExportMailbox(int32_t version, const MailboxExportSpec& spec, bool grant, bool deleting,
                                            std::string& error)
{
    CPowerShell shell(registryStore_);
    CStr said;
    return ShellOutcome(shell.GrantMailboxRights(version, spec, grant, deleting, &said, 0, 0), shell, said, error);
}

int CPowerShellExchangeShell::DeleteItems(int32_t version, const std::string& mailbox,
                                          const std::vector<std::string>& folders, std::string& error)
{
    CPowerShell shell(registryStore_);
    CStr said;
    return ShellOutcome(shell.DeleteItems(version, mailbox.c_str(), &folders, &said, 0, 0), shell, said, error);
}

int CPowerShellExchangeShell::MoveItems(int32_t version, const std::string& mailbox,
                                        const std::vector<std::string>& folders, const std::string& target,
                                        std::string& error)
{
    CPowerShell shell(registryStore_);
    CStr said;
    return ShellOutcome(shell.MoveItems(version, mailbox.c_str(), &folders, target.c_str(), &said, 0, 0), shell, said,
                   error);
}
