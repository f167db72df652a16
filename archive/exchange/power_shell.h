// The Exchange Management Shell runner: finds PowerShell and the Exchange
// installation in the registry, writes a command script into the working
// folder, runs the shell on it (an argument vector, never a command
// processor) and returns what the shell printed. One object per task, on
// the caller's thread; runs share fixed file names in the working folder,
// so callers run one at a time.
#pragma once

#include "archive/exchange/power_shell_text.h"
#include "foundation/text/binstr.h"
#include "platform/registry_key.h"

#include <cstdint>
#include <string>
#include <vector>

// Results of the runner and its scripts.
enum PowerShellResult : int {
    kPowerShellOk = 0,
    kPowerShellRefused = -1,       // nothing to act on (or the shell missing, for deletes and moves)
    kPowerShellUnavailable = -2,   // no PowerShell, no Exchange path, no script, or the start failed
    kPowerShellWriteFailed = -4,   // the script file could not be written
    kPowerShellNoRelease = -5,     // the Exchange release has no such script
};

// 1 when PowerShell is installed (its version text in version, optional),
// else 0; the registry findings go to trace (optional).
int GetPowerShellVersion(std::string* version, std::string* trace,
                         const std::string& registryStore = CRegistryKey::kDefaultStore);
// 1 with the folder of the Exchange 2007 or 2010 installation appended to
// path, else 0 (other releases have none).
int GetExchangeInstallPath(std::string& path, std::string* trace,
                           const std::string& registryStore = CRegistryKey::kDefaultStore);

class CPowerShell {
public:
    // The text of the last failure ("Powershell not found (", "Could not
    // get Exchange path (", "Powershell spawn failed (", "Can't load ").
    CStr output;

    explicit CPowerShell(std::string registryStore = CRegistryKey::kDefaultStore);
    ~CPowerShell();

    // Runs command in the Exchange shell: kPowerShellOk once the shell
    // started (its exit code is not examined; what it printed, its
    // UTF-16LE output made ISO-8859-1 and trimmed, in text when given),
    // kPowerShellUnavailable when PowerShell, the Exchange path or the
    // start failed. show shows the outcome in a message box; debug keeps
    // the command line in "pscmd.log" and the output in "logs/ps.log".
    int RunCommand(const char* command, CStr* text, int show, int debug);
    // Writes script ("ps.ps1", with the 2010 shell's connection first) and
    // runs it: RunScriptFile's result, kPowerShellWriteFailed when the file
    // could not be written. A failed script is kept as
    // "logs/failed_<first word>.ps", the one of a debug run as
    // "logs/<first word>.ps" (names made unique).
    int RunExchangeScript(int32_t version, const char* script, CStr* text, int show, int debug);
    // Runs an existing script file with the execution policy lifted for it;
    // kPowerShellUnavailable when the file does not exist.
    int RunScriptFile(int32_t version, const char* file, CStr* text, int show, int debug);

    // The builders: each returns kPowerShellUnavailable without PowerShell,
    // else the result of its last run.
    int SetAnonymousRelay(int32_t version, bool add, const char* connector, CStr* text, int show, int debug);
    int ConfigureJournalMailbox(int32_t version, const char* mailbox, CStr* text, int show, int debug);
    int CreateReceiveConnector(int32_t version, const ReceiveConnectorSpec& spec, CStr* text, int show, int debug);
    // Grants the rights (with grant set) and exports the mailbox; with
    // deleting set (2007), deletes what was exported. kPowerShellNoRelease
    // for releases other than 2007 and 2010.
    int GrantMailboxRights(int32_t version, const MailboxExportSpec& spec, bool grant, bool deleting, CStr* text,
                           int show, int debug);
    // Delete or move the items of the listed folders through the Exchange
    // Web Services scripts in "./ps" (2010 only; other releases: 0).
    // kPowerShellRefused without PowerShell, and for a list that names no
    // single folder ("*" or none): the whole mailbox is never emptied.
    int DeleteItems(int32_t version, const char* mailbox, const std::vector<std::string>* folders, CStr* text,
                    int show, int debug);
    int MoveItems(int32_t version, const char* mailbox, const std::vector<std::string>* folders, const char* target,
                  CStr* text, int show, int debug);

private:
    int RunScripts(int32_t version, const std::vector<std::string>& scripts, CStr* text, int show, int debug);
    int RunFolderItems(int32_t version, const char* scriptName, const char* mailbox,
                       const std::vector<std::string>* folders, const char* target, CStr* text, int show,
                       int debug);

    std::string registryStore_;
};
