// The application object: one per process, made before main runs and
// destroyed after it returns. CApp is the generic application (a component
// of section "application" in its own right) with the product's texts
// (product_texts.h), where the program is (program_place.h), the run of its
// command line (command_run.h), the configuration with its descriptor and
// its file's stamp (config_stamp.h), the component list, the statistics
// (app_statistics.h), the run-status file with the single-instance lock
// (run_status.h) and the start-up sequence; CServiceApp (service_app.h) adds
// the service host and the network side. The mail server application
// derives from CServiceApp and overrides the hooks.
//
// Start-up runs on one thread: Run leaves the run-status file, opens the
// statistics, builds the components, loads the configuration through the
// descriptor, sets every component up by its main switch and starts the
// enabled ones; after an unclean end (the run-status file was still there)
// every crash-recovery hook runs once and every log runs at level Debug.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/extendible_list.h"
#include "core/service/app_host.h"
#include "core/service/component.h"
#include "host/admin_verbs.h"
#include "host/command_run.h"
#include "host/config_stamp.h"
#include "host/option_list.h"
#include "host/product_texts.h"
#include "host/program_place.h"

#include <cstdint>
#include <memory>
#include <span>

class CAppStatistics;
class CConfig;
class CRunStatus;
class CStatGraphPainter;
class CXMLDocument;
class CXMLElement;

class CApp : public CAppComponent, public CAppHost {
public:
    // Copies the texts (CProductTexts).
    CApp(const char* makerName, const char* makerAddress, const char* productName, const char* tagline,
         const char* version, const char* build);
    // Deletes the components, the configuration and the statistics manager,
    // removes the run-status file (a clean end leaves none), lets the
    // single-instance lock go and starts the run-after command.
    ~CApp() override;

    // Component operations: the application configures its own settings.
    // CreateLog makes the locked application log named after the product.
    CLog* CreateLog() override;

    // The product's own command-line options; non-zero when handled.
    virtual int ProductCommandLine() { return 0; }
    // Whether the product knows an option that ProductCommandLine lets the
    // start go on with; any other option that no layer handled ends the
    // process with the option list (ShowOptions).
    virtual bool IsStartOption(const char* option) { return false; }
    // One line per option the program offers, in the order the layers try
    // them: ListOptions is the service layer's and the tools layer's,
    // ListProductOptions the product's own.
    virtual void ListOptions(COptionList& out);
    virtual void ListProductOptions(COptionList& out) {}
    // Whether the program offers the options of group: an option of a group
    // it does not offer is neither listed nor run. Every group unless the
    // program says otherwise.
    virtual bool OffersOptions(OptionGroup group) const { return true; }
    // Prints the option list: on standard output when asked for (-help,
    // --help, -h), else on standard error after naming the unknown option.
    // The process then ends with exit code 2, leaving no file behind.
    void ShowOptions(const char* option);
    // Creates the stores and components (AddComponent each).
    virtual int BuildComponents() { return 0; }
    // The result of the start-up once everything is configured.
    virtual int OnStarted() { return 1; }
    // Deletes every component, last first.
    virtual void EndComponents();
    // The service name, derived from the program's name by Main.
    const char* GetServiceName() override { return place.GetServiceName(); }
    // Appends to the component list, opens the component's log and adds its
    // administration verbs when it has any (its VerbSource).
    virtual void AppendComponent(CServiceAppComponent* component);
    // Takes the component at index out of the list, with its administration
    // verbs, and hands it to the caller (not deleted).
    CServiceAppComponent* RemoveComponentAt(int32_t index);
    // Bytes the application itself holds.
    virtual int64_t GetOwnMemoryUsage() { return 308; }
    // The tools layer of the command line (maintenance tools and
    // self-tests); non-zero when an option was handled (the process then
    // ends), else the product's options decide.
    virtual int CommandLine();
    // The application's own settings; 1 on success, 0 when the start cannot
    // go on, after saying why. Runs under the configuration lock of the
    // service application.
    virtual int ServiceSettings(CConfig* config, CXMLElement* root);
    // The process's entry (see Main below).
    virtual int Main(int argc, char** argv);
    // Runs before the command line is examined.
    virtual void BeforeCommandLine() {}
    // The components every product has; 0 ends the process.
    virtual int CreateBuiltInComponents() { return 1; }
    // The start-up sequence; 1 on success.
    virtual int Run();
    // Reads the descriptor and the configuration file (a missing
    // file is made from the defaults) and applies it; 1 on success.
    virtual int LoadConfiguration(const char* serviceName);
    // Reads the descriptor and, when there is one, the configuration file,
    // and applies neither: nothing listens, no component starts and no file
    // is written or removed, so a tool can run beside a running service. 1
    // with a descriptor; else 0, said as LoadConfiguration says it.
    int ReadConfiguration(const char* serviceName);
    // Loads the configuration file; 0 on success, -5 for a file in
    // the encrypted format, another negative value when it cannot be read.
    virtual int32_t LoadConfigFile(const char* path);
    // Writes the configuration to its file.
    virtual void SaveConfigFile();
    // A configuration file that exists but cannot be read is renamed to
    // "<path>.damaged-<date>-<time>" and that logged as Critical, before the
    // defaults take its place: 1. When it cannot be renamed it stays as it
    // is, and 0 (the start fails).
    int KeepDamagedConfig(const char* path);
    // Applies the loaded configuration: service settings, the
    // application's Configure, then every component's set-up. Non-zero on
    // success.
    virtual int ConfigureFromFile();
    // Reads "<service>.cfgml" (or "cfgml/<service>.cfgml") in the
    // encrypted-file format with the byte scramble; 1 on success or when a
    // descriptor is loaded already.
    virtual int ReadDescriptor(const char* serviceName);
    // What draws the statistics' graphs; null (the default) for a program
    // that shows none, which then needs no image library.
    virtual CStatGraphPainter* GraphPainter() { return nullptr; }
    // The first word of the statistics files' names ("email":
    // stats/emailday.dat and the rest).
    virtual const char* StatisticsSeries() const { return "email"; }
    // The series an earlier version kept this application's statistics
    // under: copied to StatisticsSeries's names at a start that finds none
    // of those. Null when there was none.
    virtual const char* LegacyStatisticsSeries() const { return nullptr; }

    // Main: seeds the random generator, keeps the arguments, derives the
    // service name and the program folder from the program path, opens the
    // application log, and unless the command line handled an option starts
    // the network layer (once the working folder proved writable), creates
    // the built-in components, checks that no other instance runs and
    // returns Run. 0 when it stopped before Run.
    //
    // Steps of the start-up, public for the service host and for tests.
    void RunCrashHooks();
    void SetUpComponents();
    void SetUpComponent(CServiceAppComponent* component);
    void StartComponents();
    // 1 when a file can be made in the working folder; otherwise says why,
    // naming the folder, as TellStartFailure does, and returns 0.
    int WorkingFolderWritable();
    // Why the start ends: on standard error, where the person or script that
    // started the program sees it, and in the application log.
    void TellStartFailure(const char* text);
    // Reports an error to the person running the program, or to the log as
    // a service.
    void ReportError(const char* text);
    // "TWK_PRODUCT_NAME", "TWK_PRODUCT_VERSION" and "TWK_PRODUCT_BUILD":
    // appends the text and returns 1; 0 for any other token.
    int ResolveToken(const char* token, CStr& out) override;

    // CAppHost.
    int IsRunningAsService() override { return runningAsService; }
    const char* GetProductName() override { return texts.GetProductName(); }
    void WriteAppLog(int type, int level, const char* text) override;

    // The application log (the component log), flushed after the line.
    void LogFlushed(int type, int level, const char* text);
    // When loaded named a section or a key more than once (its
    // firstRepeated), one Warning line that says which and in what file.
    void LogRepeatedConfig(const CConfig& loaded);

    // The objects the application is made of, owned here: the product's
    // texts, where the program is, the run of its command line, the
    // configuration file's stamp, the statistics and the marks of the
    // running service.
    const CProductTexts& GetTexts() const { return texts; }
    CProgramPlace& GetPlace() { return place; }
    CCommandRun& GetCommandRun() { return commandRun; }
    CConfigStamp& GetConfigStamp() { return configStamp; }
    CAppStatistics& GetStatistics() const { return *statistics; }
    CRunStatus& GetRunStatus() const { return *runStatus; }

    CConfig* GetConfig() const { return config.get(); }
    // Replaces the configuration (the old one is deleted); under the
    // configuration lock of the service application.
    void SetConfig(std::unique_ptr<CConfig> replacement);
    CXMLDocument* GetDescriptor() const { return descriptor.get(); }
    // The descriptor's root element, or null before it is read.
    CXMLElement* GetDescriptorRoot() const;
    int GetComponentCount() const { return components.count; }
    CServiceAppComponent* GetComponent(int32_t index) const { return components.GetAt(index); }
    // The administration verbs of the application and its components; the
    // administration server runs them (CServiceApp::Command).
    CAdminVerbs& GetAdminVerbs() { return adminVerbs; }
    // "ExchangeForcePresent" of the section Default: the Exchange
    // integration counts as present without being detected.
    int IsExchangeForcedPresent() const { return exchangeForcePresent; }

    void SetRunningAsService(int flag) { runningAsService = flag; }

    // Switches (all 1 but the first by default); the statistics and the
    // run status have their own (CAppStatistics, CRunStatus).
    int deleteProgramAtExit = 0;
    int readsConfiguration = 1;
    int networkAtStart = 1;

protected:
    CCommandRun commandRun;
    CProductTexts texts;
    CProgramPlace place;
    int runningAsService = 0;
    CConfigStamp configStamp;
    std::unique_ptr<CConfig> config;
    std::unique_ptr<CXMLDocument> descriptor;
    std::unique_ptr<CAppStatistics> statistics;
    // Owned components in the order they were added.
    CExtendibleList<CServiceAppComponent> components;
    CAdminVerbs adminVerbs;
    int exchangeForcePresent = 0;
    std::unique_ptr<CRunStatus> runStatus;

private:
    // The tools layer's command-line options, in the order they are listed
    // (command_line_tools.cpp).
    struct ToolOption;
    static std::span<const ToolOption> ToolOptions();
    // ReadDescriptor, and when that fails the log line and the error report
    // that end a start.
    int ReadDescriptorOrReport(const char* serviceName);

    CAppHost* previousHost = nullptr;
};

// The application of the process, or null: the registered application
// (core/service/app_host.h) when it is a CApp.
CApp* GetApp();
