// The service application: the generic application (app.h) with what a
// service adds: the administration server, the built-in Web UI and Reports
// components, the main loop (main_loop.h), the service host with its run
// flags (service_host.h), the reconfiguration with the configuration lock
// (reconfiguration.h), the listening servers waiting for a bind retry
// (bind_retry_list.h) and the fault handler.
//
// RunService is the body of the service: start-up, then the processing
// loop (the mail server's) when the administration server listens, then the
// components are stopped and deleted. The main loop, the service host, the
// reconfiguration and the service control (service_control.h) are reached
// through their accessors; what stays here are the hooks the products and
// the tests override, which those objects call.
#pragma once

#include "host/app.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CAdminReply;
class CAdminServer;
class CBindRetryList;
class CHTTPFileCacheUpdater;
class CHTTPRequest;
class CIPLocation;
class CLog;
class CMainLoop;
class CMultiplexedServer;
class CMultiplexer;
class CReconfiguration;
class CServiceControl;
class CServiceHost;
class CXSZList;

class CServiceApp : public CApp {
public:
    // The administration server is made only for a port above 1024: by the
    // installed administration server factory, else a CServiceServer.
    CServiceApp(int adminPort, const char* makerName, const char* makerAddress, const char* productName,
                const char* tagline, const char* version, const char* build);
    ~CServiceApp() override;

    // The mail server application configures its stores and settings here;
    // this layer has nothing to configure and answers 0.
    int Configure(CConfig* config, CXMLElement* root, int flag) override { return 0; }
    int64_t GetOwnMemoryUsage() override { return 308; }
    // Stops every component (StopComponents), then deletes them, last first.
    void EndComponents() override;
    int CreateBuiltInComponents() override;
    // Starts the service host's dispatcher (CServiceHost::StartDispatcher);
    // returns after the service has ended. 1.
    int Run() override;
    // The application's part, then the service's: processor affinity, the
    // administration server, the IP locator. Under the configuration lock.
    int ServiceSettings(CConfig* config, CXMLElement* root) override;

    // Appends to the component list, opens the component's log, makes this
    // its application and gives it the file-cache updater.
    virtual void AddComponent(CServiceAppComponent* component);
    // Hooks of the products around installing, upgrading and removing the
    // service.
    virtual void AfterInstall(CLog* installLog) {}
    virtual void UpgradeInstall(CLog* installLog) {}
    virtual void BeforeUninstall() {}
    // What "-uninstall" would also remove on the original platform and
    // cannot here, logged as it runs; null (the default) when nothing.
    virtual const char* UninstallGaps() const { return nullptr; }
    virtual void AfterRemove() {}
    // The processing loop; returns after a stop. Here it only runs the
    // main loop's steps (RunStep, PollNetwork); the mail server application
    // adds its mail flow.
    virtual int ProcessingLoop();
    // The product's work on a quiet pass that no component took.
    virtual void PeriodicWork(int idlePasses) {}
    // The process's entry through the application object: calls Main.
    virtual int CallMain(int argc, char** argv) { return Main(argc, argv); }
    // The service layer of the command line (install, remove, start, stop,
    // remote actions, network tools), then the tools layer. Non-zero when an
    // option was handled; a failed option sets the exit code.
    int CommandLine() override;
    // The service layer's options, then those of the layers below.
    void ListOptions(COptionList& out) override;
    // "-resizeimages" (ResizeImagesTool) where the product draws images;
    // here it says the program does not, and fails (kServiceFailed).
    virtual int ResizeImages(const char* source, const char* target, int32_t size);
    // "-powershellpresent" and "-powershell <sub-command> ..." where the
    // product drives the Exchange shell; here they say PowerShell is not
    // present. 0 when the tool ran, else non-zero.
    virtual int RunPowerShellTools(const char* option);
    // A server of the product that listens whether or not the configuration
    // file names its section, and its standard ports (0: none).
    struct StandardListener {
        const char* section;
        int32_t port;
        int32_t sslPort;
    };
    // The product's servers that listen unless the configuration turns them
    // off; none at this layer.
    virtual std::vector<StandardListener> StandardListeners() const { return {}; }
    // The administration port used when no descriptor can be read.
    int defaultAdminPort = 0;
    // Hooks of the products when the service stops, continues and pauses.
    virtual void OnStopping() {}
    virtual void OnContinue() {}
    virtual void OnPause() {}
    // Whether every network pass goes on while paused, for a product whose
    // pause stops only its own background work (OnPause); 0, the default:
    // only the administration server is served while paused.
    virtual int ServesWhilePaused() { return 0; }
    // Builds the multiplexer list the network step polls: the Web UI
    // server's while the Web UI component is enabled (else it is stopped).
    // The mail server application adds its own after this.
    virtual void RegisterMultiplexers();

    // Retries the servers that failed to bind, offers the pass to the
    // components, else runs PeriodicWork. 1 when a component used it.
    int IdleWork(int idlePassCount) override;
    // The application's log, the administration server's and every
    // component's (CAppComponent::FlushLogsDue); the main loop's timer.
    void FlushLogsDue() override;
    // Binds the server's ports and reports them; 1 when it counts as
    // started (also when it has no port at all).
    int StartServer(CMultiplexedServer* server);
    // As StartServer; a server that does not start is retried when idle.
    int StartListeningServer(CMultiplexedServer* server);
    // Writes a listener's outcome to the application log and serverLog. A
    // port that listens is said with its address ("<name> listening on port
    // <port> at <host>", every address for an empty host) at level General
    // when the named listener listened elsewhere (or not at all) before,
    // else at Verbose; failures are Critical errors.
    void ReportListening(CMultiplexedServer* server, const char* host, int32_t port, int result,
                         CXSZList* owners, CLog* serverLog, const char* name);

    // 1 while a new configuration waits to be applied.
    virtual int HasPendingConfig();
    // 1 when the configuration file was saved more than 5 seconds after the
    // last load and its checksum changed; its text is then pending.
    virtual int CheckConfigFile();
    // Applies the pending configuration: a text becomes the configuration
    // file (the old one kept as ".backup") with the service version and the
    // update time in "Default", then every component is set up again. 1.
    virtual int Reconfigure();
    // 1 when the file-cache updater refreshed a file since the last call
    // (its pending flags are cleared).
    virtual int FileCacheRefreshed();
    // Lets the Reports component publish the reports that are due.
    virtual void PublishDueReports() {}

    // An authenticated administration command, run from the application's
    // verbs (GetAdminVerbs): the built-in verbs and the directory verbs,
    // added first, then those the products and the components add. A
    // result code of admin_result.h, kAdminNotHandled for an unknown verb.
    // Tests stand in for the whole table here.
    virtual int32_t Command(const char* verb, CHTTPRequest* request, CAdminReply* reply);

    // After Main returns: stops the service when it still runs and waits
    // until it has finished. 0.
    virtual int Exit();
    // The log of the first component whose section or display name is name
    // (exact case); the application's own for an empty name, its own
    // names, or no match.
    virtual CLog* GetComponentLog(const char* name);

    // Made by CreateBuiltInComponents while their switches are set: the Web
    // UI component with its built-in pages, and the Reports component with
    // its report list. The web library's product overrides these; null here.
    virtual CServiceAppComponent* NewWebUIComponent() { return nullptr; }
    virtual CServiceAppComponent* NewReportsComponent() { return nullptr; }
    // The multiplexer of the Web UI component's server, or null.
    virtual CMultiplexer* GetWebUIMultiplexer() { return nullptr; }
    // Loads the IP-to-country table from path into the application's
    // locator (CIPLocation::Load); 0 on success.
    virtual int LoadIPLocator(const char* path);
    // The application's IP-to-country table: empty until a load succeeds.
    CIPLocation* GetIPLocator() { return ipLocator.get(); }

    // Start-up, processing loop, end; the finished flag is clear meanwhile.
    void RunService();
    // Installs the fault handler.
    void SetUpHandlers();
    // Saves the statistics, then calls every component's Stop in list order.
    void StopComponents();

    // The objects the service is made of, owned here.
    CAdminServer* GetAdminServer() const { return adminServer.get(); }
    CServiceAppComponent* GetWebUI() const { return webUI; }
    CServiceAppComponent* GetReports() const { return reports; }
    CMainLoop& GetMainLoop() const { return *mainLoop; }
    CServiceHost& GetServiceHost() const { return *serviceHost; }
    CReconfiguration& GetReconfiguration() const { return *reconfiguration; }
    CBindRetryList& GetBindRetryList() const { return *bindRetries; }
    CServiceControl& GetServiceControl() const { return *serviceControl; }

    int reportsSwitch = 1;
    // Set by the mail server application when it wants the Web UI.
    int webUISwitch = 0;

protected:
    // Owned by the component list.
    CServiceAppComponent* reports = nullptr;
    CServiceAppComponent* webUI = nullptr;
    // Given to every component added, which hand it their cached files
    // during set-up; built with the application, its thread runs while the
    // main loop does, and it is deleted at stop (null from then on).
    CHTTPFileCacheUpdater* fileCacheUpdater = nullptr;

private:
    // Says why the administration server does not listen: a Critical line
    // of the application log, and standard error when not a service.
    void TellAdminServerFailure();
    // The service layer's command-line options, in the order they are
    // listed (command_line_service.cpp).
    struct ServiceOption;
    static std::span<const ServiceOption> ServiceOptions();

    std::unique_ptr<CHTTPFileCacheUpdater> ownedFileCacheUpdater;  // fileCacheUpdater
    std::unique_ptr<CAdminServer> adminServer;
    std::unique_ptr<CMainLoop> mainLoop;
    std::unique_ptr<CServiceHost> serviceHost;
    std::unique_ptr<CServiceControl> serviceControl;
    std::unique_ptr<CReconfiguration> reconfiguration;
    std::unique_ptr<CBindRetryList> bindRetries;
    std::unique_ptr<CIPLocation> ipLocator;
    // Listener name to the "<host>:<port>" it was last said to listen on,
    // so that a reconfiguration that keeps it says so only in detail.
    std::map<std::string, std::string> announcedListeners;
    // Whether the administration server has listened since the start.
    bool adminServerListened = false;
};

// The service application of the process, or null: the registered
// application (core/service/app_host.h) when it is a CServiceApp.
CServiceApp* GetServiceApp();
// The service application the component was added to, or null.
CServiceApp* ServiceAppOf(const CServiceAppComponent& component);
