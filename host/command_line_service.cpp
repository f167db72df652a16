// The service layer of the command line: installing, removing and
// controlling the service, talking to a running instance, and the network
// tools. Unknown options go on to the tools layer.
#include "host/service_app.h"

#include "foundation/files/file_info.h"
#include "foundation/files/file_replace.h"
#include "foundation/files/folders.h"
#include "foundation/containers/sz_list.h"
#include "net/cert_tools.h"
#include "net/network_startup.h"
#include "platform/sleep_ms.h"
#include "host/command_args.h"
#include "host/command_tools.h"
#include "host/main_loop.h"
#include "core/logs/log.h"
#include "core/logs/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// How long the installer steps leave the service manager between steps.
constexpr int32_t kServiceControlDelayMs = 5000;

std::unique_ptr<CLog> OpenInstallLog()
{
    return std::make_unique<CLog>("install", 0, 1, 1);
}

}  // namespace

void CServiceApp::ListOptions(CStr& out)
{
    static const char* const kService[][2] = {
        {"-install", "install as a systemd service (unit, user, enabled)"},
        {"-installstart", "install as a systemd service and start it"},
        {"-upgradeinstall", "install again after an upgrade and start"},
        {"-upgradestop", "stop the service before an upgrade"},
        {"-uninstall", "stop the service and remove it"},
        {"-remove", "remove the service"},
        {"-start", "start the service through systemd"},
        {"-restart", "stop and start the service"},
        {"-stop", "stop the service"},
        {"-action<VERB> [-host<h>:<p>] [-params<..>]", "send an administration verb, print the reply"},
        {"-requestcert", "make a certificate request"},
        {"-createcert", "make a self-signed certificate"},
        {"-mxlookup <domain> [file]", "print the mail hosts of a domain"},
        {"-testproxy [-url <u>] ...", "test fetching a page through the proxies"},
        {"-resizeimages <from> <to> [size]", "make thumbnails of a folder's images"},
        {"-ui", "show the service's window (not available here)"},
        {"-noui", "hide the service's window"},
        {"-powershell...", "PowerShell tools (not available here)"},
        {"-help, --help, -h", "print this list"},
    };
    for (const auto& option : kService)
        AppendOptionLine(out, option[0], option[1]);
    CApp::ListOptions(out);
}

int CServiceApp::CommandLine()
{
    const char* option = ArgumentAt(arguments.get(), 1);
    if (!option)
        return CApp::CommandLine();
    // The DNS resolver is made by the first lookup of a tool that asks one,
    // so the other tools leave no server file behind.
    NetworkStartup(0);

    // The option's outcome: 0 done, non-zero failed.
    int outcome = 0;
    bool matched = true;
    // The closing line of the options that log one.
    const char* executed = nullptr;
    auto is = [option](const char* name) { return strcasecmp(option, name) == 0; };

    if (is("-install") || is("-installstart")) {
        std::unique_ptr<CLog> installLog = OpenInstallLog();
        outcome = InstallService(installLog.get());
        if (outcome == 0)
            AfterInstall(installLog.get());
        installLog->Flush(1);
        if (is("-install")) {
            AddFirewallException(installLog.get());
            installLog->Flush(1);
            executed = "-install";
        } else if (outcome == 0) {
            GetMainLoop().Sleep(kServiceControlDelayMs);
            outcome = StartServiceControl(0);
        }
    } else if (is("-upgradeinstall")) {
        std::unique_ptr<CLog> installLog = OpenInstallLog();
        UpgradeInstall(installLog.get());
        installLog->Flush(1);
        GetMainLoop().Sleep(kServiceControlDelayMs);
        outcome = StartServiceControl(0);
    } else if (is("-upgradestop") || is("-uninstall")) {
        WriteAppLog(kLogService, kLogVerbose,
                    "Closing running administration tools is not available on this platform");
        BeforeUninstall();
        outcome = StopServiceControl();
        executed = "-upgradestop";
        if (is("-uninstall")) {
            // A service that does not run needs no stop; the removal decides.
            if (!strcasestr(GetServiceName(), "ostrel"))
                WriteAppLog(kLogService, kLogGeneral,
                            "Uninstalling the archive-store service and the uninstall survey page are not "
                            "available on this platform");
            outcome = RemoveService();
            AfterRemove();
            executed = "-uninstall";
        }
    } else if (is("-resizeimages")) {
        const char* source = ArgumentAt(arguments.get(), 2);
        const char* target = ArgumentAt(arguments.get(), 3);
        const char* size = ArgumentAt(arguments.get(), 4);
        if (source && target) {
            outcome = ResizeImages(source, target, size ? atoi(size) : 16);
        } else {
            outcome = PrintUsage("-resizeimages <source folder> <target folder> [size]");
        }
    } else if (strncmp(option, "-powershell", 11) == 0) {
        const char* text = strncmp(option, "-powershellpresent", 18) == 0
                               ? "Powershell not present:\nnot available on this platform\n"
                               : "Powershell not present\n";
        WriteAppLog(kLogService, kLogGeneral, "PowerShell is not available on this platform");
        ShowMessageBox(nullptr, kBoxInformation, nullptr, text, nullptr);
        outcome = 1;
    } else if (is("-remove")) {
        outcome = RemoveService();
        AfterRemove();
        executed = "-remove";
    } else if (is("-ui")) {
        outcome = ShowServiceUI();
        executed = "-ui";
    } else if (is("-noui")) {
        outcome = HideServiceUI();
        executed = "-noui";
    } else if (is("-start") || is("-restart")) {
        GetMainLoop().Sleep(kServiceControlDelayMs);
        outcome = StartServiceControl(is("-restart"));
    } else if (is("-stop")) {
        GetMainLoop().Sleep(kServiceControlDelayMs);
        outcome = StopServiceControl();
        executed = "-stop";
    } else if (strncasecmp(option, "-action", 7) == 0) {
        outcome = RemoteAction();
    } else if (is("-requestcert")) {
        outcome = RunRequestCertTool();
        executed = "-requestcert";
    } else if (is("-createcert")) {
        outcome = RunCreateCertTool();
        executed = "-createcert";
    } else if (is("-mxlookup")) {
        const char* domain = ArgumentAt(arguments.get(), 2);
        const char* outputFile = ArgumentAt(arguments.get(), 3);
        if (!domain) {
            // On standard output, where its answer goes too.
            printf("Usage: -mxlookup <hostname>\n");
            fflush(stdout);
            quietOption = 1;
            outcome = 1;
        } else {
            std::string text;
            outcome = MXLookupText(domain, text);
            if (outputFile) {
                if (WriteFileReplace(outputFile, static_cast<int32_t>(text.size()), text.data()) <= 0)
                    outcome = 1;
            } else {
                ShowMessageBox(nullptr, kBoxInformation, "Command Line", text.c_str(), nullptr);
            }
        }
    } else if (is("-testproxy")) {
        if (GetLog())
            GetLog()->SetLevel(kLogDebug);
        WriteAppLog(kLogMessage, kLogGeneral, "-testproxy commandline option called");
        ProxyTestSettings settings;
        settings.url = ValueAfterOption(arguments.get(), "-url");
        settings.user = ValueAfterOption(arguments.get(), "-user");
        settings.password = ValueAfterOption(arguments.get(), "-pass");
        settings.host = ValueAfterOption(arguments.get(), "-host");
        settings.port = ValueAfterOption(arguments.get(), "-port");
        settings.type = ValueAfterOption(arguments.get(), "-type");
        settings.testHeaders = HasOption(arguments.get(), "-testheaders");
        outcome = TestProxyTool(settings, GetLog());
    } else {
        matched = false;
    }

    if (const char* command = ValueAfterOption(arguments.get(), "-runafter"))
        SetRunAfterCommand(command);
    if (!matched) {
        int handled = CApp::CommandLine();
        if (handled)
            SetFinished(1);
        return handled;
    }
    if (outcome != 0)
        SetExitCode(1);
    if (executed && GetLog()) {
        GetLog()->Printf(kLogService, kLogGeneral, "Command line option '%s' executed, application exited.",
                         executed);
        GetLog()->Flush(1);
    }
    SetFinished(1);
    return 1;
}
