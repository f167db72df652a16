// The service layer of the command line: installing, removing and
// controlling the service, talking to a running instance, and the network
// tools. Unknown options go on to the tools layer.
#include "host/service_app.h"

#include "foundation/files/file_info.h"
#include "foundation/files/file_replace.h"
#include "foundation/files/folders.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/verb_table.h"
#include "net/cert_tools.h"
#include "net/network_startup.h"
#include "platform/environment_number.h"
#include "platform/sleep_ms.h"
#include "host/command_args.h"
#include "host/command_tools.h"
#include "host/main_loop.h"
#include "host/service_control.h"
#include "host/service_host.h"
#include "core/logs/log.h"
#include "core/logs/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <strings.h>

namespace {

// How long the installer steps leave the service manager between steps;
// tests of the whole program shorten it (QUARN_SERVICE_CONTROL_DELAY_MS).
int32_t ServiceControlDelayMs()
{
    // The static local is set at the first call, so a change of the variable later in the process
    // has no effect.
    static const int32_t delay = PositiveEnvironmentNumber("QUARN_SERVICE_CONTROL_DELAY_MS", 5000);
    return delay;
}

// The caller owns the log. Each handler below keeps it in a local and flushes it between steps, so
// it closes when the handler returns.
std::unique_ptr<CLog> OpenInstallLog()
{
    return std::make_unique<CLog>("install", 0, 1, 1);
}

}  // namespace

// One option of the service layer: what it does (0 done, non-zero failed),
// the option named in the closing line it logs (null: none), and its line
// in the option list.
struct CServiceApp::ServiceOption {
    const char* name;
    // Decides both whether the option is listed and whether it runs: CommandLine treats an option
    // of a group that is not offered as unknown.
    OptionGroup group;
    VerbMatch match;
    // Gets the option as typed, because some rows share one handler that tells them apart by it,
    // and "-powershell" takes a prefix whose remainder the handler needs.
    int (*run)(CServiceApp& app, const char* option);
    // Null suppresses only the closing line of this layer; the handler may still log on its own.
    const char* logged;
    const char* usage;
    const char* summary;
};

// The table is a function-local static, so the returned span stays valid for the rest of the
// process. The handlers capture nothing, which lets them convert to plain function pointers;
// whatever state they need comes through app.
std::span<const CServiceApp::ServiceOption> CServiceApp::ServiceOptions()
{
    constexpr VerbMatch kWhole = VerbMatch::Whole;
    // Installs, then adds the firewall exception (-install) or starts the
    // service (-installstart).
    constexpr auto install = [](CServiceApp& app, const char* option) {
        std::unique_ptr<CLog> installLog = OpenInstallLog();
        int outcome = app.GetServiceControl().InstallService(installLog.get());
        // AfterInstall runs only on a result of 0, and it writes to the same install log, so it
        // must come before the flush.
        if (outcome == 0)
            app.AfterInstall(installLog.get());
        installLog->Flush(1);
        // The "-install" branch does not depend on the outcome and leaves it alone: the returned
        // value is that of InstallService, whatever the firewall step did.
        if (VerbMatches(option, "-install")) {
            app.GetServiceControl().AddFirewallException(installLog.get());
            installLog->Flush(1);
        } else if (outcome == 0) {
            // Gives the service manager time to take in the new unit before it is asked to start
            // it. A failed "-installstart" skips both the wait and the start and returns the
            // install's result.
            app.GetMainLoop().Sleep(ServiceControlDelayMs());
            outcome = app.GetServiceControl().StartServiceControl(0);
        }
        return outcome;
    };
    // Stops the service before an upgrade or a removal (-uninstall also
    // removes it).
    constexpr auto uninstall = [](CServiceApp& app, const char* option) {
        app.WriteAppLog(kLogService, kLogVerbose, "Closing running administration tools is not available on this platform");
        // Comes before the stop, while the service may still be running.
        app.BeforeUninstall();
        // This result counts only for "-upgradestop". For "-uninstall" the removal overwrites it:
        // a stop that returns 1 followed by a removal that returns 0 ends as 0, so the exit code
        // stays 0.
        int outcome = app.GetServiceControl().StopServiceControl();
        if (VerbMatches(option, "-uninstall")) {
            // A service that does not run needs no stop; the removal decides.
            if (const char* gaps = app.UninstallGaps())
                app.WriteAppLog(kLogService, kLogGeneral, gaps);
            outcome = app.GetServiceControl().RemoveService();
            app.AfterRemove();
        }
        return outcome;
    };
    constexpr auto start = [](CServiceApp& app, const char* option) {
        app.GetMainLoop().Sleep(ServiceControlDelayMs());
        // The comparison becomes the argument: true for "-restart", false for "-start". The
        // install handlers pass 0, so they ask for the same plain start as "-start".
        return app.GetServiceControl().StartServiceControl(VerbMatches(option, "-restart"));
    };
    static const ServiceOption kOptions[] = {
        {"-install", OptionGroup::Running, kWhole, install, "-install", "-install", "install as a systemd service (unit, user, enabled)"},
        {"-installstart", OptionGroup::Running, kWhole, install, nullptr, "-installstart", "install as a systemd service and start it"},
        {"-upgradeinstall", OptionGroup::Running, kWhole,
         [](CServiceApp& app, const char*) {
             std::unique_ptr<CLog> installLog = OpenInstallLog();
             // Nothing is taken from this step into the outcome; the start below alone decides
             // whether "-upgradeinstall" counts as done.
             app.UpgradeInstall(installLog.get());
             installLog->Flush(1);
             app.GetMainLoop().Sleep(ServiceControlDelayMs());
             return app.GetServiceControl().StartServiceControl(0);
         },
         nullptr, "-upgradeinstall", "install again after an upgrade and start"},
        {"-upgradestop", OptionGroup::Running, kWhole, uninstall, "-upgradestop", "-upgradestop", "stop the service before an upgrade"},
        {"-uninstall", OptionGroup::Running, kWhole, uninstall, "-uninstall", "-uninstall", "stop the service and remove it"},
        {"-remove", OptionGroup::Running, kWhole,
         [](CServiceApp& app, const char*) {
             // Unlike "-uninstall", this removes without asking for a stop first. The result is
             // kept in a local so that AfterRemove can run before it is returned.
             int outcome = app.GetServiceControl().RemoveService();
             app.AfterRemove();
             return outcome;
         },
         "-remove", "-remove", "remove the service"},
        {"-start", OptionGroup::Running, kWhole, start, nullptr, "-start", "start the service through systemd"},
        {"-restart", OptionGroup::Running, kWhole, start, nullptr, "-restart", "stop and start the service"},
        {"-stop", OptionGroup::Running, kWhole,
         [](CServiceApp& app, const char*) {
             app.GetMainLoop().Sleep(ServiceControlDelayMs());
             return app.GetServiceControl().StopServiceControl();
         },
         "-stop", "-stop", "stop the service"},
        {"-action", OptionGroup::Administration, VerbMatch::Prefix,
         [](CServiceApp& app, const char*) {
             // A client, often run in the service's own folder: nothing of it
             // goes into the service's log, and it makes no logs folder.
             app.DropLog();
             app.GetCommandRun().SetQuiet();
             return app.GetServiceControl().RemoteAction();
         },
         nullptr, "-action<VERB> [-host<h>:<p>] [-params<..>]", "send an administration verb, print the reply"},
        {"-requestcert", OptionGroup::Administration, kWhole, [](CServiceApp&, const char*) { return RunRequestCertTool(); }, "-requestcert",
         "-requestcert", "make a certificate request"},
        {"-createcert", OptionGroup::Administration, kWhole, [](CServiceApp&, const char*) { return RunCreateCertTool(); }, "-createcert",
         "-createcert", "make a self-signed certificate"},
        {"-mxlookup", OptionGroup::TestsAndTools, kWhole,
         [](CServiceApp& app, const char*) {
             // Index 1 is the option itself, so its own words begin at 2: "-mxlookup example.org
             // out.txt" gives the domain at 2 and the file at 3.
             const char* domain = ArgumentAt(app.GetCommandRun().GetArguments(), 2);
             const char* outputFile = ArgumentAt(app.GetCommandRun().GetArguments(), 3);
             if (!domain) {
                 // On standard output, where its answer goes too.
                 printf("Usage: -mxlookup <hostname>\n");
                 fflush(stdout);
                 app.GetCommandRun().SetQuiet();
                 return 1;
             }
             std::string text;
             // A lookup without hosts still fills the text ("No results"), so it is written or
             // shown below in either case, while the outcome makes the exit code 1.
             int outcome = MXLookupText(domain, text);
             if (outputFile) {
                 // A failed write turns a successful lookup into a failure; a good write never
                 // clears a failed lookup.
                 if (WriteFileReplace(outputFile, static_cast<int32_t>(text.size()), text.data()) <= 0)
                     outcome = 1;
             } else {
                 ShowMessageBox(nullptr, kBoxInformation, "Command Line", text.c_str(), nullptr);
             }
             return outcome;
         },
         nullptr, "-mxlookup <domain> [file]", "print the mail hosts of a domain"},
        {"-testproxy", OptionGroup::TestsAndTools, kWhole,
         [](CServiceApp& app, const char*) {
             // Raised before the first line is written, so that the whole test, including what
             // TestProxyTool logs, runs at debug level.
             if (app.GetLog())
                 app.GetLog()->SetLevel(kLogDebug);
             app.WriteAppLog(kLogMessage, kLogGeneral, "-testproxy commandline option called");
             const CSZList* arguments = app.GetCommandRun().GetArguments();
             ProxyTestSettings settings;
             // The settings hold plain pointers and own no text, so the argument list has to stay
             // in place until TestProxyTool returns. An option that is not given leaves its
             // pointer null.
             settings.url = ValueAfterOption(arguments, "-url");
             settings.user = ValueAfterOption(arguments, "-user");
             settings.password = ValueAfterOption(arguments, "-pass");
             settings.host = ValueAfterOption(arguments, "-host");
             settings.port = ValueAfterOption(arguments, "-port");
             settings.type = ValueAfterOption(arguments, "-type");
             // A bare switch: its presence is the whole setting, so no value is read after it.
             settings.testHeaders = HasOption(arguments, "-testheaders");
             return TestProxyTool(settings, app.GetLog());
         },
         nullptr, "-testproxy [-url <u>] ...", "test fetching a page through the proxies"},
        {"-resizeimages", OptionGroup::TestsAndTools, kWhole,
         [](CServiceApp& app, const char*) {
             const char* source = ArgumentAt(app.GetCommandRun().GetArguments(), 2);
             const char* target = ArgumentAt(app.GetCommandRun().GetArguments(), 3);
             const char* size = ArgumentAt(app.GetCommandRun().GetArguments(), 4);
             // Both folders are required. PrintUsage returns a failure and makes the run quiet, so
             // CommandLine sets exit code 1.
             if (!source || !target)
                 return app.GetCommandRun().PrintUsage("-resizeimages <source folder> <target folder> [size]");
             // Without a size, 16 is passed. atoi yields 0 for a word that is no number, such as
             // "big".
             return app.ResizeImages(source, target, size ? atoi(size) : 16);
         },
         nullptr, "-resizeimages <from> <to> [size]", "make thumbnails of a folder's images"},
        {"-ui", OptionGroup::WindowsOnly, kWhole,
         [](CServiceApp& app, const char*) { return app.GetServiceControl().ShowServiceUI(); }, "-ui", "-ui",
         "show the service's window (not available here)"},
        {"-noui", OptionGroup::WindowsOnly, kWhole,
         [](CServiceApp& app, const char*) { return app.GetServiceControl().HideServiceUI(); }, "-noui", "-noui",
         "hide the service's window"},
        {"-powershell", OptionGroup::WindowsOnly, VerbMatch::PrefixWithCase,
         [](CServiceApp& app, const char* option) { return app.RunPowerShellTools(option); },
         nullptr, "-powershell...", "Exchange shell tools"},
    };
    return kOptions;
}

// Applies the same group test as CommandLine, so what is listed here is what would run. The help
// line has no row in the table and is added by hand, and the lower layers append theirs last.
void CServiceApp::ListOptions(COptionList& out)
{
    for (const ServiceOption& option : ServiceOptions())
        if (OffersOptions(option.group))
            out.Add(option.group, option.usage, option.summary);
    out.Add(OptionGroup::Running, "-help, --help, -h", "print this list");
    CApp::ListOptions(out);
}

// Returns 1 when an option was handled, even if it failed; failure shows only in the exit code. An
// option unknown here goes to CApp::CommandLine, whose 0 means that no layer took it.
int CServiceApp::CommandLine()
{
    const char* option = ArgumentAt(commandRun.GetArguments(), 1);
    if (!option)
        return CApp::CommandLine();
    // The DNS resolver is made by the first lookup of a tool that asks one,
    // so the other tools leave no server file behind.
    NetworkStartup(0);

    // A match in a group that is not offered is dropped, so the option goes on to the tools layer
    // just like an unknown word.
    const ServiceOption* known = FindVerb(ServiceOptions(), option);
    if (known && !OffersOptions(known->group))
        known = nullptr;
    // The option's outcome: 0 done, non-zero failed.
    const int outcome = known ? known->run(*this, option) : 0;
    // Stored whatever the outcome, so the command is kept even after a failed option. It is only
    // remembered here; StartRunAfterCommand launches it.
    if (const char* command = ValueAfterOption(commandRun.GetArguments(), "-runafter"))
        commandRun.SetRunAfterCommand(command);
    if (!known) {
        // The lower layer sets the exit code for its own failures, so only the finished flag is
        // left to do here, and only when something was handled.
        int handled = CApp::CommandLine();
        if (handled)
            GetServiceHost().GetRunFlags().SetFinished(1);
        return handled;
    }
    // Handlers report failure as 1, as a negative value or as another non-zero number; the
    // process's exit code is 1 for all of them.
    if (outcome != 0)
        commandRun.SetExitCode(1);
    // The log is asked for again after the handler has run, since a handler can drop it, as
    // "-action" does. The line names the table's text, not the typed word.
    if (known->logged && GetLog()) {
        GetLog()->Printf(kLogService, kLogGeneral, "Command line option '%s' executed, application exited.",
                         known->logged);
        GetLog()->Flush(1);
    }
    GetServiceHost().GetRunFlags().SetFinished(1);
    return 1;
}
