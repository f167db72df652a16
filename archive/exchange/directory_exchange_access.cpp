/*
 * Carries the general Exchange access calls to the directory configuration, the registry version
 * lookup and the PowerShell runner, and brings their results to one form: 0, or a failure code
 * with a text in error. A directory call turns its target into connection data, runs on the shared
 * config_, and passes the result and collected messages through Outcome. The version arguments of
 * the smart host and binding calls are ignored. Version detection and the relay rights bypass
 * config_ and build their own error texts.
 */
#include "archive/exchange/directory_exchange_access.h"

#include "archive/exchange/power_shell.h"
#include "archive/archive_result.h"

namespace {

// Filled by position, so the values must follow the member order of ExchangeDirectory; the domain
// is left empty.
ExchangeDirectory DirectoryOf(const ExchangeTarget& target)
{
    return {"", target.machine, target.account, target.password};
}

// An operation's result with its messages as the error of a failure.
int Outcome(int result, const std::string& messages, std::string& error)
{
    // On success error keeps what it held before. A result of 5 without messages reads "Exchange
    // directory access failed (5)".
    if (result != 0)
        error = messages.empty() ? "Exchange directory access failed (" + std::to_string(result) + ")" : messages;
    return result;
}

}  // namespace

int CDirectoryExchangeAccess::Load(std::string& error)
{
    return Outcome(config_.Load(), "", error);
}

int CDirectoryExchangeAccess::GetServerVersion(const ExchangeTarget& target, std::string& versionText,
                                               int32_t* version, std::string& error)
{
    std::string messages;
    // Outcome takes messages by reference, so it sees the text the inner call wrote, whatever
    // order the arguments are evaluated in; passed by value, it could be copied while still empty.
    return Outcome(config_.GetServerVersion(DirectoryOf(target), target.exchangeInstance, &versionText, version,
                                            &messages),
                   messages, error);
}

int CDirectoryExchangeAccess::GetSmartHost(const ExchangeTarget& target, int32_t, int32_t* type, std::string& host,
                                           std::string& error)
{
    std::string messages;
    // Starts at 0 because *type is assigned on failure as well.
    int found = 0;
    int result = config_.GetSmartHost(DirectoryOf(target), target.exchangeInstance, target.smtpInstance, &found,
                                      &host, &messages);
    *type = found;
    return Outcome(result, messages, error);
}

int CDirectoryExchangeAccess::SetSmartHost(const ExchangeTarget& target, int32_t, const std::string& host,
                                           std::string& error)
{
    std::string messages;
    return Outcome(config_.SetSmartHost(DirectoryOf(target), target.exchangeInstance, 2, target.smtpInstance, host,
                                        &messages),
                   messages, error);
}

int CDirectoryExchangeAccess::GetBindings(const ExchangeTarget& target, int32_t, std::vector<std::string>& bindings,
                                          std::string& error)
{
    std::string messages;
    return Outcome(config_.GetSMTPBindings(DirectoryOf(target), target.exchangeInstance, target.smtpInstance,
                                           &bindings, &messages),
                   messages, error);
}

int CDirectoryExchangeAccess::SetBindings(const ExchangeTarget& target, int32_t, const std::string& bindings,
                                          std::string& error)
{
    std::string messages;
    return Outcome(config_.SetSMTPBindings(DirectoryOf(target), target.exchangeInstance, target.smtpInstance,
                                           bindings, &messages),
                   messages, error);
}

int32_t CDirectoryExchangeAccess::VersionFromSerial(const std::string& versionText)
{
    return ExchangeVersionFromSerial(versionText);
}

int CDirectoryExchangeAccess::DetectInstalledVersion(int32_t* version, std::string& error)
{
    std::string trace;
    if (GetExchangeVersion(version, &trace))
        return 0;
    // The trace of the lookup is appended, so the error shows what was tried.
    error = "Exchange registry entries not present:\n" + trace;
    return kArchiveFailed;
}

int CDirectoryExchangeAccess::SetAnonymousRelay(int32_t version, bool add, const std::string& pattern,
                                                 std::string& output, std::string& error)
{
    CPowerShell shell;
    CStr text;
    int result = shell.SetAnonymousRelay(version, add, pattern.c_str(), &text, 0, 0);
    // Copied before the result is looked at, so the caller gets the command's text on failure too.
    // Null data must come with length 0, as assign reads that many characters.
    output.assign(text.data ? text.data : "", static_cast<size_t>(text.length));
    if (result == kPowerShellOk)
        return 0;
    // The shell's own output explains the failure; the fixed text is used only when there is none.
    error = shell.output.data && shell.output.length > 0 ? std::string(shell.output.data, shell.output.length)
                                                         : std::string("Powershell not present");
    return kArchiveFailed;
}

std::unique_ptr<CExchangeAccess> MakeDirectoryExchangeAccess()
{
    return std::make_unique<CDirectoryExchangeAccess>();
}
