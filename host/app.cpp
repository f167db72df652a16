/*
 * Builds the application object, carries it from its command line to Run and takes it apart again.
 * The constructor registers it as the process's host, which GetApp relies on and the destructor
 * undoes. Main passes a fixed row of checks, from the command line to the instance lock; a stop at
 * one of them returns 0, and a failed start leaves its exit code in commandRun. Components come in
 * through AppendComponent and are taken out singly by RemoveComponentAt, which keep the component
 * list and the verb registry in step.
 */
#include "host/app.h"

#include "foundation/text/binstr.h"
#include "foundation/files/folders.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/temp_file.h"
#include "host/app_statistics.h"
#include "host/command_args.h"
#include "host/run_status.h"
#include "net/network_startup.h"
#include "platform/spawn.h"
#include "core/config/config.h"
#include "core/logs/locked_log.h"
#include "core/logs/message_box.h"
#include "core/xml/xml_document.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

CApp* GetApp()
{
    // The registered host may be a tool's or a test's rather than an
    // application: a question only the run time answers.
    return dynamic_cast<CApp*>(GetAppHost());
}

CApp::CApp(const char* makerName, const char* makerAddress, const char* productName, const char* tagline,
           const char* version, const char* build)
    : CAppComponent(productName ? productName : "", "application"),
      texts(makerName, makerAddress, productName, tagline, version, build),
      config(std::make_unique<CConfig>()),
      descriptor(std::make_unique<CXMLDocument>()),
      statistics(std::make_unique<CAppStatistics>(*this)),
      runStatus(std::make_unique<CRunStatus>(*this))
{
    // The host registered before is kept, so that the destructor can put it back when this
    // application was made inside another host.
    previousHost = SetAppHost(this);
}

CApp::~CApp()
{
    // Parts of derived classes are gone by now, so virtual calls from here reach CApp's own
    // versions. The lock is dropped before StartRunAfterCommand, so a command that starts this
    // program again does not find it taken by this process.
    runStatus->DropInstanceLock();
    commandRun.SetArguments(nullptr);
    statistics->Close();
    runStatus->RemoveRunStatus();
    NetworkCleanup();
    commandRun.StartRunAfterCommand();
    // A running program's file may be removed here; the process keeps its
    // image until it ends.
    if (deleteProgramAtExit && *place.GetProgramPath())
        unlink(place.GetProgramPath());
    // Deleted by hand, ahead of the members: the configuration, the statistics and the host
    // registration still exist while the components' destructors run.
    components.DeleteAll();
    descriptor.reset();
    SetAppHost(previousHost);
}

// A pointer taken from GetConfig earlier dangles after this call, as the assignment deletes the
// old object.
void CApp::SetConfig(std::unique_ptr<CConfig> replacement)
{
    config = std::move(replacement);
}

CLog* CApp::CreateLog()
{
    return new CLockedLog(GetProductName(), 0, 1);
}

int CApp::Main(int argc, char** argv)
{
    // A program its supervisor started to end with it (the archive store
    // beside quarn) must not outlive a supervisor that was killed.
    EndWithParentWhenAsked();
    srand(static_cast<unsigned>(time(nullptr)));
    commandRun.SetArguments(std::make_unique<CSZList>(argc, argv));
    // An argument count of 0 is possible, and then there is no program path to pass.
    place.SetProgramPath(argc > 0 ? argv[0] : nullptr);
    BeforeCommandLine();
    OpenLog();
    if (CommandLine()) {
        if (commandRun.IsQuiet())
            DropLog();
        return 0;
    }
    // Only the first argument is examined here. None at all, or one that IsStartOption accepts,
    // lets the start go on.
    const char* option = ArgumentAt(commandRun.GetArguments(), 1);
    if (option && !IsStartOption(option)) {
        ShowOptions(option);
        DropLog();
        return 0;
    }
    // A start that fails ends with exit code 1, so that systemd and scripts
    // see it.
    if (!WorkingFolderWritable() || NetworkStartup(networkAtStart) != 0 || !CreateBuiltInComponents()) {
        // The tests stop at the first failure: a folder that takes no files leaves the network
        // unstarted and the built-in components unmade.
        commandRun.SetExitCode(1);
        return 0;
    }
    // A true answer covers two cases, a lock held elsewhere and a lock file that could not be
    // opened; InstanceLockOpened tells them apart for the message.
    if (runStatus->IsOtherInstanceRunning()) {
        TellStartFailure(runStatus->InstanceLockOpened()
                             ? "Another instance of this program runs already (its lock is taken)"
                             : "The single-instance lock file in data/ could not be opened");
        // The built-in components exist by now. This virtual call still reaches a derived class's
        // override, which the destructor's DeleteAll would not.
        EndComponents();
        commandRun.SetExitCode(1);
        return 0;
    }
    return Run();
}

void CApp::ShowOptions(const char* option)
{
    // The comparison is exact, so "-HELP" counts as unknown and is answered on standard error.
    const bool asked = strcmp(option, "-help") == 0 || strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0;
    FILE* stream = asked ? stdout : stderr;
    if (!asked)
        fprintf(stream, "%s: unknown option '%s'\n", GetServiceName(), option);
    COptionList list;
    ListOptions(list);
    fprintf(stream, "Usage: %s [option [arguments]]\nWithout an option it runs the service.\n\n%s", GetServiceName(),
            list.Text().c_str());
    fflush(stream);
    commandRun.SetQuiet();
    commandRun.SetExitCode(2);
}

void CApp::TellStartFailure(const char* text)
{
    // Standard error comes first and needs no log; LogFlushed does nothing when none is open.
    fprintf(stderr, "%s: %s\n", GetServiceName(), text);
    fflush(stderr);
    LogFlushed(kLogService, kLogCritical, text);
}

int CApp::WorkingFolderWritable()
{
    CStr probe;
    // This local is a file descriptor and hides the member of the same name. Making a real file
    // tests what later saves need, and the probe is removed at once.
    int descriptor = CreateTempFile(".", &probe);
    if (descriptor >= 0) {
        close(descriptor);
        unlink(probe.data);
        return 1;
    }
    // Saved before the calls below, which may overwrite errno.
    const int error = errno;
    char current[4096];
    CStr text;
    text.Format("The working folder %s does not take new files (%s); nothing could be saved there",
                GetCurrentDir(current, sizeof current) ? current : ".", std::strerror(error));
    TellStartFailure(text.data);
    return 0;
}

void CApp::EndComponents()
{
    // Counting down keeps the remaining indexes valid as the list shrinks, and RemoveComponentAt
    // drops the verbs before the object they call is deleted.
    for (int32_t i = components.count - 1; i >= 0; --i)
        delete RemoveComponentAt(i);
}

void CApp::AppendComponent(CServiceAppComponent* component)
{
    // The list owns the component from here on; index -1 appends.
    components.SetAt(-1, component);
    component->OpenLog();
    if (CAdminVerbSource* source = component->VerbSource())
        source->AddVerbs(adminVerbs);
}

CServiceAppComponent* CApp::RemoveComponentAt(int32_t index)
{
    CServiceAppComponent* component = components.RemoveAt(index);
    if (component) {
        // The verb source may be a separate part of the component with an address of its own, so
        // both keys are removed. This has to happen while the component is alive, since VerbSource
        // and the key lookup both use the object.
        adminVerbs.Remove(*component);
        if (CAdminVerbSource* source = component->VerbSource())
            adminVerbs.Remove(*source);
    }
    return component;
}

void CApp::ReportError(const char* text)
{
    ::ReportError(text);
}

int CApp::ResolveToken(const char* token, CStr& out)
{
    static const char kPrefix[] = "TWK_PRODUCT_";
    if (!token || strncmp(token, kPrefix, sizeof kPrefix - 1) != 0)
        return 0;
    struct ProductWord {
        const char* name;
        VerbMatch match;
        const char* (*text)(CApp& app);
    };
    constexpr VerbMatch kStart = VerbMatch::PrefixWithCase;
    static const ProductWord kWords[] = {
        {"NAME", kStart, [](CApp& app) { return app.GetProductName(); }},
        {"VERSION", kStart, [](CApp& app) { return app.GetTexts().GetVersion(); }},
        {"BUILD", kStart, [](CApp& app) { return app.GetTexts().GetBuild(); }},
    };
    // The 12 characters of the prefix are skipped: "TWK_PRODUCT_VERSION" is looked up as
    // "VERSION". With no match or a null text, out stays untouched.
    const ProductWord* word = FindVerb(kWords, token + sizeof kPrefix - 1);
    const char* text = word ? word->text(*this) : nullptr;
    if (!text)
        return 0;
    out.AppendSz(text);
    return 1;
}

void CApp::WriteAppLog(int type, int level, const char* text)
{
    if (GetLog())
        GetLog()->Write(type, level, text);
}

void CApp::LogFlushed(int type, int level, const char* text)
{
    if (!GetLog())
        return;
    GetLog()->Write(type, level, text);
    GetLog()->Flush(1);
}

CXMLElement* CApp::GetDescriptorRoot() const
{
    return descriptor ? descriptor->root : nullptr;
}
