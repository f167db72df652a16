/*
 * Runs a service from start-up to its end: the constructor builds the objects the service is made
 * of, Run hands control to the service host's dispatcher, and RunService is the body with
 * start-up, processing loop and teardown. ServiceSettings applies the configuration under the
 * reconfiguration lock and fails a start whose administration server cannot listen. Components
 * added through AddComponent share one file-cache updater, so RunService ends them before it
 * deletes the updater. Several other methods just pass the call to the main loop, the service host
 * or the reconfiguration object.
 */
#include "host/service_app.h"

#include "foundation/system/system_services.h"
#include "foundation/text/verb_table.h"
#include "net/file_cache_user.h"
#include "net/http_file_cache_updater.h"
#include "net/ip_location.h"
#include "net/multiplexer.h"
#include "net/socket_set.h"
#include "net/tls_config.h"
#include "platform/single_lock.h"
#include "host/admin_server.h"
#include "host/app_statistics.h"
#include "host/bind_retry_list.h"
#include "host/builtin_verbs.h"
#include "host/command_front.h"
#include "host/main_loop.h"
#include "host/reconfiguration.h"
#include "host/service_control.h"
#include "host/service_host.h"
#include "host/service_server.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/logs/message_box.h"
#include "core/statistics/statistics.h"
#include "host/host_result.h"

#include <cstring>

CServiceApp* GetServiceApp()
{
    // The registered host may be an application without the service side,
    // or a tool's: a question only the run time answers.
    return dynamic_cast<CServiceApp*>(GetAppHost());
}

CServiceApp::CServiceApp(int adminPort, const char* makerName, const char* makerAddress, const char* productName,
                         const char* tagline, const char* version, const char* build)
    : CApp(makerName, makerAddress, productName, tagline, version, build),
      mainLoop(std::make_unique<CMainLoop>(*this)),
      serviceHost(std::make_unique<CServiceHost>(*this)),
      serviceControl(std::make_unique<CServiceControl>(*this)),
      reconfiguration(std::make_unique<CReconfiguration>(*this)),
      bindRetries(std::make_unique<CBindRetryList>()),
      ipLocator(std::make_unique<CIPLocation>())
{
    ownedFileCacheUpdater = std::make_unique<CHTTPFileCacheUpdater>();
    fileCacheUpdater = ownedFileCacheUpdater.get();
    defaultAdminPort = adminPort;
    AddBuiltinVerbs(*this, adminVerbs);
    AddDirectoryVerbs(*this, adminVerbs);
    // For port 1024 or below adminServer stays null, so code that uses it has to test it first;
    // RunService then shows the first-time message instead of entering the loop.
    if (adminPort > 1024) {
        AdminServerFactory factory = GetAdminServerFactory();
        adminServer.reset(factory ? factory(adminPort, this) : new CServiceServer(adminPort, this));
        if (adminServer)
            adminServer->OpenLog();
    }
}

CServiceApp* ServiceAppOf(const CServiceAppComponent& component)
{
    // A component may have been added to a host that is no service
    // application (a tool's, a test's): a question only the run time answers.
    return dynamic_cast<CServiceApp*>(component.GetApp());
}

int32_t CServiceApp::Command(const char* verb, CHTTPRequest* request, CAdminReply* reply)
{
    return adminVerbs.Run(verb, request, reply);
}

int CServiceApp::LoadIPLocator(const char* path)
{
    return ipLocator->Load(path);
}

CServiceApp::~CServiceApp()
{
    // The server may have been listed as a component too; it is owned here.
    for (int32_t i = components.count - 1; adminServer && i >= 0; --i) {
        // Members are destroyed before the CApp base, so an entry left in the list would point to
        // a deleted server while the base is torn down. Walking down keeps the indexes still to be
        // visited valid after a removal.
        if (components.GetAt(i) == adminServer.get())
            RemoveComponentAt(i);
    }
}

void CServiceApp::AddComponent(CServiceAppComponent* component)
{
    AppendComponent(component);
    component->SetApp(this);
    // Null from a component that takes no updater. The updater itself is null once RunService has
    // ended, hence the second test.
    CFileCacheUser* user = component->FileCacheUser();
    if (user && fileCacheUpdater)
        user->SetFileCacheUpdater(fileCacheUpdater);
}

void CServiceApp::EndComponents()
{
    // The stop pass covers the whole list before the base class deletes the components, so no
    // component is stopped after another one is already gone.
    StopComponents();
    CApp::EndComponents();
    // Both pointed to components that the list owned and that are deleted by now; null also lets
    // CreateBuiltInComponents make new ones.
    webUI = nullptr;
    reports = nullptr;
}

void CServiceApp::StopComponents()
{
    if (CStatistics* manager = GetStatistics().GetManager())
        manager->Save(1);
    for (int32_t i = 0; i < components.count; ++i) {
        CServiceAppComponent* component = components.GetAt(i);
        if (GetLog())
            GetLog()->Printf(kLogMessage, kLogDebug, "Stopping %s...", component->GetDisplayName());
        component->Stop();
    }
}

int CServiceApp::CreateBuiltInComponents()
{
    // The Web UI follows its switch both ways: repeated calls add no second one, and switching it
    // off removes it. Reports is added when its switch is on but is not removed here when the
    // switch goes off.
    if (webUISwitch) {
        if (!webUI) {
            webUI = NewWebUIComponent();
            if (webUI)
                AddComponent(webUI);
        }
    } else if (webUI) {
        // RemoveComponentAt takes the entry off the list without deleting the component, which is
        // why the delete follows the loop.
        for (int32_t i = components.count - 1; i >= 0; --i) {
            if (components.GetAt(i) == webUI)
                RemoveComponentAt(i);
        }
        delete webUI;
        webUI = nullptr;
    }
    if (reportsSwitch && !reports) {
        reports = NewReportsComponent();
        if (reports)
            AddComponent(reports);
    }
    serviceHost->UpdateStatusText(nullptr);
    return 1;
}

void CServiceApp::RunService()
{
    serviceHost->GetRunFlags().SetFinished(0);
    // A failed start does not return early: it sets exit code 1 and still goes through the
    // teardown below, as the two branches without a running administration server do.
    if (!CApp::Run()) {
        LogFlushed(kLogService, kLogFull, "Failed to start.");
        commandRun.SetExitCode(1);
    } else if (adminServer && adminServer->IsListening()) {
        SetUpHandlers();
        RegisterMultiplexers();
        if (fileCacheUpdater)
            fileCacheUpdater->Start(nullptr, 0);
        // Set just around the loop: a stop request can wake the socket set through this event
        // while the loop waits there, and the null afterwards takes the event back before the
        // teardown.
        serviceHost->GetStopWake().Set(mainLoop->GetSocketSet()->WakeEvent());
        ProcessingLoop();
        serviceHost->GetStopWake().Set(nullptr);
        if (fileCacheUpdater)
            fileCacheUpdater->Stop();
    } else if (adminServer) {
        TellAdminServerFailure();
        commandRun.SetExitCode(1);
    } else {
        // The help files are not part of this program, so there is nothing
        // to open on yes.
        ShowMessageBox(nullptr, kBoxQuestion, nullptr,
                       "Service Error: Please refer to the help files on Configuring this product for the first "
                       "time and getting started.\nWould you like to open this helpfile now?",
                       nullptr);
    }
    EndComponents();
    // The components that handed it their files are gone.
    fileCacheUpdater = nullptr;
    // The raw pointer is cleared before its owner deletes the object, since AddComponent and
    // FileCacheRefreshed test the raw pointer.
    ownedFileCacheUpdater.reset();
    // Comes last because Exit waits for the service to have finished; set earlier, the wait could
    // end while components are still being deleted.
    serviceHost->GetRunFlags().SetFinished(1);
}

void CServiceApp::TellAdminServerFailure()
{
    // Both callers, RunService and ServiceSettings, have checked that adminServer is not null.
    CStr text;
    text.Format("The service configuration and control server could not be started (%s), the application will "
                "exit. Please check your host bind settings (%s)",
                adminServer->GetErrorText(), adminServer->GetHost());
    LogFlushed(kLogService, kLogCritical, text.data);
    ShowMessageBox(nullptr, kBoxError, nullptr, text.data, nullptr);
}

int CServiceApp::FileCacheRefreshed()
{
    return fileCacheUpdater && fileCacheUpdater->AnyPending();
}

int CServiceApp::ServiceSettings(CConfig* settings, CXMLElement* root)
{
    // Held until the method returns, so the base class's settings and the administration server's
    // are changed under the same lock.
    CSingleLock hold(reconfiguration->GetLock(), 1);
    CApp::ServiceSettings(settings, root);
    CLog* log = GetLog();
    if (log)
        log->Write(kLogConfig, kLogGeneral, "Initializing Service...");

    int32_t cpuCount = 1;
    int32_t firstCpu = 1;
    settings->GetInt(root, ConfigKey("service:cpuaffinity"), &cpuCount);
    settings->GetInt(root, ConfigKey("service:cpuid"), &firstCpu);
    // A count of 0 or less leaves the process affinity untouched. With a count of 1 a success is
    // not logged, but a failure is.
    if (cpuCount > 0) {
        if (SetProcessorAffinity(cpuCount, firstCpu)) {
            if (cpuCount != 1 && log)
                log->Printf(kLogConfig, kLogDebug, "Running with %ld CPUs", static_cast<long>(cpuCount));
        } else if (log) {
            log->Printf(kLogConfig, kLogDebug, "Affinity setting for %ld CPUs unsuccessful ",
                        static_cast<long>(cpuCount));
        }
    }

    // Every TLS context made from here on, the servers' and the clients',
    // takes the installation's TLS settings.
    ConfigureTLS(*settings, root);

    if (adminServer) {
        adminServer->Configure(settings, root, 0);
        // Taken before StartListening so that a first start can be told from a reconfiguration. On
        // a first start with the port in use, StartListening gives 0, listened is 0 and
        // adminServerListened is false, so the method returns 0. The same failure later finds
        // adminServerListened true, and the service goes on running.
        const int listened = adminServer->IsListening();
        // Without its administration port the service cannot be run, so a
        // start ends here, before any other server takes mail.
        if (!adminServer->StartListening() && !listened && !adminServerListened) {
            TellAdminServerFailure();
            return 0;
        }
        // Stays true once set, even when a later reconfiguration leaves the server without its
        // port.
        adminServerListened = adminServerListened || adminServer->IsListening();
    }

    if (log)
        log->Write(kLogMessage, kLogDebug, "Initializing IP locator");
    // A non-zero result costs a warning and nothing more: the service starts without the table.
    if (LoadIPLocator("data/iplocation.dat") != 0 && log)
        log->Write(kLogWarning, kLogDebug, "IP locator read failed");
    return 1;
}

void CServiceApp::RegisterMultiplexers()
{
    // The list is rebuilt from empty, as a second call would otherwise add the Web UI's
    // multiplexer again.
    mainLoop->ClearMultiplexers();
    CMultiplexer* webServer = webUI ? GetWebUIMultiplexer() : nullptr;
    if (!webServer)
        return;
    if (webUI->IsEnabled())
        mainLoop->AddMultiplexer(webServer);
    else
        webServer->Stop();
}

CLog* CServiceApp::GetComponentLog(const char* name)
{
    // The application's own names are compared first, so they win over a component that has the
    // same name.
    if (!name || !*name || strcmp(name, GetSectionName()) == 0 || strcmp(name, GetDisplayName()) == 0)
        return GetLog();
    for (int32_t i = 0; i < components.count; ++i) {
        CServiceAppComponent* component = components.GetAt(i);
        if (strcmp(name, component->GetSectionName()) == 0 || strcmp(name, component->GetDisplayName()) == 0)
            return component->GetLog();
    }
    return GetLog();
}

int CServiceApp::ProcessingLoop()
{
    // RunStep decides whether the loop goes on: when it answers 0, no further network poll is
    // made.
    while (mainLoop->RunStep())
        mainLoop->PollNetwork(0);
    return 0;
}

int CServiceApp::IdleWork(int idlePassCount)
{
    return mainLoop->IdleWork(idlePassCount);
}

void CServiceApp::FlushLogsDue()
{
    CAppComponent::FlushLogsDue();
    if (adminServer)
        adminServer->FlushLogsDue();
    for (int32_t i = 0; i < GetComponentCount(); ++i)
        GetComponent(i)->FlushLogsDue();
}

int CServiceApp::Exit()
{
    return serviceHost->Exit();
}

int CServiceApp::Run()
{
    // The answer is 1 however the service ended; a failed start shows in the exit code that
    // RunService sets.
    serviceHost->StartDispatcher();
    return 1;
}

int CServiceApp::RunPowerShellTools(const char* option)
{
    // The option changes just the wording. The answer is non-zero in both cases, which tells the
    // caller that the tool did not run.
    const char* text = VerbMatches(option, "-powershellpresent", VerbMatch::PrefixWithCase)
                           ? "Powershell not present:\nnot available on this platform\n"
                           : "Powershell not present\n";
    WriteAppLog(kLogService, kLogGeneral, "PowerShell is not available on this platform");
    ShowMessageBox(nullptr, kBoxInformation, nullptr, text, nullptr);
    return 1;
}

int CServiceApp::ResizeImages(const char* source, const char* target, int32_t size)
{
    // The arguments are not used, as the call fails before any image would be read.
    CStr text;
    text.Format("%s draws no images: -resizeimages is not available in it", GetServiceName());
    ReportError(text.data);
    return kServiceFailed;
}

int CServiceApp::HasPendingConfig()
{
    return reconfiguration->HasPending();
}

int CServiceApp::CheckConfigFile()
{
    return reconfiguration->CheckConfigFile();
}

int CServiceApp::Reconfigure()
{
    return reconfiguration->Apply();
}

