#include "host/app.h"

#include "foundation/text/binstr.h"
#include "foundation/system/command_line.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"
#include "foundation/text/search.h"
#include "foundation/files/std_file.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/temp_file.h"
#include "host/command_args.h"
#include "net/network_startup.h"
#include "platform/shared_mutex.h"
#include "platform/sleep_ms.h"
#include "platform/spawn.h"
#include "core/config/config.h"
#include "core/logs/locked_log.h"
#include "core/logs/message_box.h"
#include "core/statistics/statistics.h"
#include "core/xml/xml_document.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Process-wide: the fault handler releases the single-instance lock without the application.
std::atomic<CSharedMutex*> theInstanceLock{nullptr};

// Replaces the text of field with a copy of text (null: empty).
void SetAppText(CStr& field, const char* text)
{
    field.Set(0, "");
    if (text)
        field.AppendSz(text);
}

}  // namespace

CApp* GetApp()
{
    // The registered host may be a tool's or a test's rather than an
    // application: a question only the run time answers.
    return dynamic_cast<CApp*>(GetAppHost());
}

void ReleaseSingleInstanceLock()
{
    CSharedMutex* lock = theInstanceLock.exchange(nullptr);
    if (lock)
        lock->Unlock();
}

CApp::CApp(const char* makerName, const char* makerAddress, const char* productName, const char* tagline,
           const char* version, const char* build)
    : CAppComponent(productName ? productName : "", "application"),
      makerName(makerName),
      makerAddress(makerAddress),
      productName(productName),
      tagline(tagline),
      version(version),
      build(build && *build ? build : "1-1-1"),
      config(std::make_unique<CConfig>()),
      descriptor(std::make_unique<CXMLDocument>())
{
    previousHost = SetAppHost(this);
}

CApp::~CApp()
{
    if (theInstanceLock.load() == instanceLock.get())
        ReleaseSingleInstanceLock();
    instanceLock.reset();
    arguments.reset();
    statisticsManager.reset();
    if (runStatusFile) {
        CStr path;
        BuildRunStatusPath(path);
        RemoveFileIfExists(path.data);
        runStatusFile.reset();
    }
    NetworkCleanup();
    StartRunAfterCommand();
    // A running program's file may be removed here; the process keeps its
    // image until it ends.
    if (deleteProgramAtExit && programPath.length > 0)
        unlink(programPath.data);
    components.DeleteAll();
    descriptor.reset();
    SetAppHost(previousHost);
}

void CApp::SetConfig(std::unique_ptr<CConfig> replacement)
{
    config = std::move(replacement);
}

void CApp::SetProgramFolder(const char* folder)
{
    SetAppText(programFolder, folder);
}

CLog* CApp::CreateLog()
{
    return new CLockedLog(GetProductName(), 0, 1);
}

void CApp::SetProgramPath(const char* path)
{
    std::string full = path ? path : "";
    SetAppText(programPath, full.c_str());
    size_t slash = full.find_last_of("/\\");
    std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    SetAppText(serviceName, name.c_str());

    std::string folder;
    if (slash != std::string::npos) {
        folder = full.substr(0, slash);
        const char* release = MemFindLastNoCase(folder.data(), static_cast<int32_t>(folder.size()), "Release", 7);
        if (release && release > folder.data() && (release[-1] == '/' || release[-1] == '\\'))
            folder.resize(release - folder.data() - 1);
    } else {
        char current[4096];
        if (GetCurrentDir(current, sizeof current))
            folder = current;
    }
    SetAppText(programFolder, folder.c_str());
}

int CApp::Main(int argc, char** argv)
{
    // A program its supervisor started to end with it (the archive store
    // beside quarn) must not outlive a supervisor that was killed.
    EndWithParentWhenAsked();
    srand(static_cast<unsigned>(time(nullptr)));
    arguments = std::make_unique<CSZList>(argc, argv);
    SetProgramPath(argc > 0 ? argv[0] : nullptr);
    BeforeCommandLine();
    OpenLog();
    if (CommandLine()) {
        if (quietOption)
            DropLog();
        return 0;
    }
    const char* option = ArgumentAt(arguments.get(), 1);
    if (option && !IsStartOption(option)) {
        ShowOptions(option);
        DropLog();
        return 0;
    }
    // A start that fails ends with exit code 1, so that systemd and scripts
    // see it.
    if (!WorkingFolderWritable() || NetworkStartup(networkAtStart) != 0 || !CreateBuiltInComponents()) {
        SetExitCode(1);
        return 0;
    }
    if (IsOtherInstanceRunning()) {
        TellStartFailure(instanceLock && instanceLock->IsCreated()
                             ? "Another instance of this program runs already (its lock is taken)"
                             : "The single-instance lock file in data/ could not be opened");
        EndComponents();
        SetExitCode(1);
        return 0;
    }
    return Run();
}

void CApp::ShowOptions(const char* option)
{
    const bool asked = strcmp(option, "-help") == 0 || strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0;
    FILE* stream = asked ? stdout : stderr;
    if (!asked)
        fprintf(stream, "%s: unknown option '%s'\n", GetServiceName(), option);
    COptionList list;
    ListOptions(list);
    fprintf(stream, "Usage: %s [option [arguments]]\nWithout an option it runs the service.\n\n%s", GetServiceName(),
            list.Text().c_str());
    fflush(stream);
    quietOption = 1;
    SetExitCode(2);
}

void CApp::TellStartFailure(const char* text)
{
    fprintf(stderr, "%s: %s\n", GetServiceName(), text);
    fflush(stderr);
    LogFlushed(kLogService, kLogCritical, text);
}

int CApp::WorkingFolderWritable()
{
    CStr probe;
    int descriptor = CreateTempFile(".", &probe);
    if (descriptor >= 0) {
        close(descriptor);
        unlink(probe.data);
        return 1;
    }
    const int error = errno;
    char current[4096];
    CStr text;
    text.Format("The working folder %s does not take new files (%s); nothing could be saved there",
                GetCurrentDir(current, sizeof current) ? current : ".", std::strerror(error));
    TellStartFailure(text.data);
    return 0;
}

int CApp::IsOtherInstanceRunning()
{
    if (!singleInstanceCheck)
        return 0;
    if (!instanceLock)
        instanceLock = std::make_unique<CSharedMutex>(0, GetServiceName());
    if (!instanceLock->IsCreated())
        return 1;
    if (!instanceLock->Lock(30))
        return 1;
    theInstanceLock.store(instanceLock.get());
    return 0;
}

void CApp::EndComponents()
{
    for (int32_t i = components.count - 1; i >= 0; --i)
        delete RemoveComponentAt(i);
}

void CApp::AppendComponent(CServiceAppComponent* component)
{
    components.SetAt(-1, component);
    component->OpenLog();
    if (CAdminVerbSource* source = component->VerbSource())
        source->AddVerbs(adminVerbs);
}

CServiceAppComponent* CApp::RemoveComponentAt(int32_t index)
{
    CServiceAppComponent* component = components.RemoveAt(index);
    if (component) {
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
        {"VERSION", kStart, [](CApp& app) { return app.GetVersion(); }},
        {"BUILD", kStart, [](CApp& app) { return app.GetBuild(); }},
    };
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

void CApp::BuildRunStatusPath(CStr& path) const
{
    path.Set(0, "");
    path.AppendSz(TextOf(serviceName));
    path.AppendSz("run.status");
}

void CApp::SetRunAfterCommand(const char* command)
{
    SetAppText(runAfterCommand, command);
}

void CApp::StartRunAfterCommand()
{
    if (runAfterCommand.length == 0)
        return;
    CSZList words;
    if (SplitCommandLine(runAfterCommand.data, &words) == 0)
        return;
    std::vector<const char*> argv(words.items, words.items + words.count);
    argv.push_back(nullptr);
    SleepMs(500);
    SpawnOptions options;
    pid_t child = 0;
    SpawnDetached(argv[0], argv.data(), options, &child);
}
