/*
 * Turns a command line into one run of the Exchange shell and shows the outcome in a message box.
 * PowerShellTool first answers the presence query, which needs no Exchange, and for anything else
 * requires PowerShell, a known Exchange release and a sub-command. The sub-command picks a method
 * of a single CPowerShell, with the option helpers filling the spec it takes. All branches leave
 * their result and text in the same two variables, so failures are reported in one place at the
 * end.
 */
#include "archive/exchange/power_shell_tool.h"

#include "archive/exchange/power_shell.h"
#include "core/logs/message_box.h"
#include "foundation/containers/sz_list.h"
#include "foundation/system/system_services.h"
#include "host/command_args.h"
#include "mailcore/exchange/exchange_config.h"

#include <cstdlib>
#include <cstring>

namespace {

void Show(const std::string& text, const char* caption = nullptr)
{
    ShowMessageBox(nullptr, kBoxInformation, nullptr, text.c_str(), caption);
}

// Null data gives an empty string; otherwise length decides, not a terminator.
std::string Text(const CStr& text)
{
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : "";
}

// A comma-separated option as a list; null when the option is not given.
const std::vector<std::string>* ListOption(const CSZList* arguments, const char* name, std::vector<std::string>& list)
{
    // The pointer returned is to the caller's own list, which must therefore outlive its use.
    // "a,,b" gives a and b, and an option with an empty value gives an empty list, not null.
    const char* value = ValueAfterOption(arguments, name);
    if (!value)
        return nullptr;
    for (const char* at = value; *at;) {
        const char* comma = std::strchr(at, ',');
        size_t length = comma ? static_cast<size_t>(comma - at) : std::strlen(at);
        if (length > 0)
            list.emplace_back(at, length);
        // Steps over the comma, or on to the terminator after the last part, which ends the loop.
        at += length + (comma ? 1 : 0);
    }
    return &list;
}

int64_t NumberOption(const CSZList* arguments, const char* name, int64_t fallback = 0)
{
    const char* value = ValueAfterOption(arguments, name);
    // The fallback stands in only for a missing option: text that is no number gives 0, and "12x"
    // gives 12.
    return value ? std::strtoll(value, nullptr, 10) : fallback;
}

std::string TextOption(const CSZList* arguments, const char* name, const char* fallback = "")
{
    const char* value = ValueAfterOption(arguments, name);
    return value ? value : fallback;
}

}  // namespace

int PowerShellTool(const CSZList* arguments, const std::string& registryStore)
{
    const char* option = ArgumentAt(arguments, 1);
    std::string version;
    const bool present = GetPowerShellVersion(&version, nullptr, registryStore) != 0;
    // Compares only the length of the option name, so an argument with more text after it matches
    // too.
    if (option && std::strncmp(option, "-powershellpresent", std::strlen("-powershellpresent")) == 0) {
        int wow64 = 0;
        IsWow64(&wow64);
        Show(std::string(present ? "Powershell present" : "Powershell not present:\n") + (wow64 ? "64bit\n" : "32bit\n") +
             version);
        return present ? 0 : 1;
    }
    int32_t release = kExchangeUnknown;
    if (!present || !GetExchangeVersion(&release, nullptr, registryStore)) {
        Show("Powershell not present\n");
        return 1;
    }
    const char* command = ArgumentAt(arguments, 2);
    if (!command) {
        Show("Powershell missing argument\n");
        return 1;
    }
    const int show = HasOption(arguments, "-show") ? 1 : 0;
    const int debug = HasOption(arguments, "-debug") ? 1 : 0;
    // A prefix test that minds case: "anonymous" and "anonymous1" both match, "Anonymous" does
    // not. command is known not to be null from here on.
    auto begins = [command](const char* name) { return std::strncmp(command, name, std::strlen(name)) == 0; };
    // Declared outside the branches because its output is still read after them, when the run has
    // failed.
    CPowerShell shell(registryStore);
    CStr output;
    int result = kPowerShellOk;
    if (begins("anonymous")) {
        const char* connector = ArgumentAt(arguments, 3);
        // Without a third argument the connector name is empty, not null.
        result = shell.SetAnonymousRelay(release, true, connector ? connector : "", &output, show, debug);
        if (result == kPowerShellOk)
            Show(Text(output), "Test");
    } else if (begins("ExportMailbox")) {
        // spec holds pointers to these lists, so they must live until the run below has returned.
        std::vector<std::string> subjectsIn, subjectsOut, foldersIn, foldersOut;
        MailboxExportSpec spec;
        spec.mailbox = TextOption(arguments, "-name");
        // "-before" is the end of the range and "-after" its start, both in seconds since 1970; a
        // missing one gives 0, an open end.
        spec.end = static_cast<time_t>(NumberOption(arguments, "-before"));
        spec.start = static_cast<time_t>(NumberOption(arguments, "-after"));
        spec.maximumSize = NumberOption(arguments, "-max");
        spec.minimumSize = NumberOption(arguments, "-min");
        spec.subjectIncludes = ListOption(arguments, "-subj+", subjectsIn);
        spec.subjectExcludes = ListOption(arguments, "-subj-", subjectsOut);
        spec.folderIncludes = ListOption(arguments, "-fldr+", foldersIn);
        spec.folderExcludes = ListOption(arguments, "-fldr-", foldersOut);
        spec.pstPath = TextOption(arguments, "-pst");
        result = shell.GrantMailboxRights(release, spec, true, HasOption(arguments, "-delete"), &output, show, debug);
    } else if (begins("recvconnector")) {
        ReceiveConnectorSpec spec;
        // The options left out fall back to a connector on the local machine that accepts only
        // local senders, on port 2500.
        spec.name = TextOption(arguments, "-name", "TarnwickConnector");
        spec.bindingAddress = TextOption(arguments, "-bindings", "127.0.0.1");
        spec.port = static_cast<int32_t>(NumberOption(arguments, "-port", 2500));
        spec.remoteRanges = TextOption(arguments, "-acceptips", "127.0.0.1");
        spec.fqdn = TextOption(arguments, "-fqdn");
        spec.server = TextOption(arguments, "-server");
        spec.trusted = HasOption(arguments, "-bypass");
        result = shell.CreateReceiveConnector(release, spec, &output, show, debug);
    } else {
        // Any other sub-command is itself the text handed over as the script.
        result = shell.RunExchangeScript(release, command, &output, show, debug);
    }
    if (result != kPowerShellOk) {
        // The runner's own text comes first; what the command printed is shown only when there is
        // none.
        Show(shell.output.length > 0 ? Text(shell.output) : Text(output));
        return 1;
    }
    return 0;
}
