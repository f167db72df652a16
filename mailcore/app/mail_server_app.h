// The mail server application: the service application with the nine
// message stores, the user database, the local-address table and the whole
// component set, built in its fixed order through a component factory
// (component_factory.h); its configuration step, the wiring of stores to
// components, the cleansing after an unclean end, the user notifications,
// and the processing loop that steps the e-mail processor beside the
// network pass.
//
// The application exposes the Error and Sent stores to the store
// administration command (EMAILSTORE), which it adds to its verbs with the
// user verbs and the Exchange verbs.
//
// Every component and process stays in the application's component list
// (configured, started, stopped in list order); the processes are owned by
// the e-mail processor, the other components by the list.
#pragma once

#include "host/service_app.h"
#include "mailcore/app/component_factory.h"
#include "mailcore/app/disk_space_check.h"
#include "mailcore/pipeline/mail_stores.h"
#include "mailcore/app/scheduled_user_imports.h"
#include "mailcore/local_address_table.h"
#include "mailcore/stores/store_command.h"
#include "mailcore/useradmin/user_admin.h"
#include "mailcore/useradmin/user_admin_owner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEmailProcessor;
class CExchangeIntegration;
class CLog;
class CServerUsers;
class CUserDatabase;
class CUserRecord;
class CWebPageHost;

class CMailServerApp : public CServiceApp, public CUserAdminOwner {
public:
    // The service application's texts pass through; factory says which
    // object takes each place of the component set (copied).
    CMailServerApp(int adminPort, const char* makerName, const char* makerAddress, const char* productName,
                   const char* tagline, const char* version, const char* build,
                   const CComponentFactory& factory = CComponentFactory());
    // Ends the components when EndComponents has not.
    ~CMailServerApp() override;

    // Creates the user database, then every component and process in the
    // fixed order (each registered, a process also handed to the
    // processor). 0.
    int BuildComponents() override;
    // The hook between the archiver and the legitimizer; nothing here.
    virtual void BuildHook() {}
    // The Web UI's multiplexer, then those of the enabled mail components
    // that have one (a disabled one is stopped).
    void RegisterMultiplexers() override;

    // Initialize: the stores, the Exchange switch, disk minimums and user
    // import settings from the configuration, then ConnectStores. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // Lends the stores (and the processor) to the components.
    void ConnectStores();
    // After an unclean end: the stores are cleansed (CMailStores::Cleanse)
    // and the processor takes the message it had in hand first.
    void CrashRecovery() override;
    // The framework's configuration from the file, then the local addresses
    // rebuilt.
    int ConfigureFromFile() override;

    // Opens the user database in data/users ("email"); a database that
    // cannot be opened is logged and kept. CloseUserDB saves and deletes it.
    void CreateUserDB();
    void CloseUserDB();
    // Adds the SMTP server's configured users that the database does not
    // know (with random passwords), then fills the local-address table
    // with every user's addresses and hands the SMTP server the list.
    void ImportServerUsers();
    // A user was added (isNew) or changed: its addresses become local, and
    // every component's user hook runs, last component first.
    void OnUserChanged(CUserRecord* user, bool isNew) override;
    // A user was removed: its addresses count down in the local table.
    void OnUserRemoved(CUserRecord* user) override;
    // Every address of the local-address table, each followed by separator.
    void AppendLocalAddresses(std::string& text, const char* separator) override;

    // The user administration over the open user database.
    CUserAdmin& GetUserAdmin() { return userAdmin; }
    // Empties the local-address table and fills it again from the users and
    // every enabled process. 1.
    int RebuildLocalAddresses();

    // The idle work after idlePasses network passes without a ready socket:
    // from 9 on the scheduled user imports (the local addresses rebuilt
    // when one succeeded), above 256 the pruning of expired routes when it
    // is due and user compaction is on.
    void PeriodicWork(int idlePasses) override;
    CScheduledUserImports& GetScheduledImports() { return scheduledImports; }
    // Where the idle work reads the time; for tests.
    void SetPeriodicClock(ClockSource reader)
    {
        periodicClock = reader;
        scheduledImports.SetClock(reader);
    }

    // The free space of the stores' volumes, checked every 10,000 passes of
    // the processing loop: one alert to the administrators per low-space
    // episode (disk_space_check.h).
    DiskCheckResult CheckDiskSpace();
    // Replaces how volumes are examined (statvfs by default).
    void SetVolumeQuery(CDiskSpaceCheck::VolumeQuery query) { diskCheck.SetVolumeQuery(std::move(query)); }

    // The processing loop: after a clean end the counts of unclean ends are
    // forgotten; requeue, then passes until a stop. 0.
    int ProcessingLoop() override;
    // The mail server draws its statistics' graphs and thumbnails.
    CStatGraphPainter* GraphPainter() override;
    int ResizeImages(const char* source, const char* target, int32_t size) override;
    // The hook run at the end of every pass; nothing here.
    virtual void PassHook() {}

    // Stops and deletes the components; the processes go with the
    // processor.
    void EndComponents() override;
    // The framework's exit work, then the user database is closed.
    int Exit() override;

    // The products' install steps beyond the service: the antivirus
    // signature folder is prepared (a temporary antivirus process's install,
    // its lines on installLog); the Exchange plug-in set-up this platform
    // does not have.
    void AfterInstall(CLog* installLog) override;
    void UpgradeInstall(CLog* installLog) override;
    // Removes the antivirus signature folder.
    void BeforeUninstall() override;
    const char* UninstallGaps() const override
    {
        return "Uninstalling the archive-store service and the uninstall survey page are not available on this "
               "platform";
    }
    // Exchange integration: 0 on success, else non-zero with error set.
    // Integration is not available on this platform; switching it off
    // has nothing to undo.
    virtual int IntegrateExchange(std::string& error);
    virtual int RestoreExchangeSettings(std::string& error);

    CMailStores& GetStores() { return stores; }
    CEmailStore& GetStore(CMailStores::Role role) { return stores.Get(role); }
    CUserDatabase* GetUserDB() const { return userDB.get(); }
    CLocalAddressTable& GetLocalAddresses() { return localAddresses; }
    CEmailProcessor* GetEmailProcessor() const { return processor; }
    CServiceAppComponent* GetMailComponent(MailComponentId id) const { return mailComponents[id]; }
    CEmailProcess* GetMailProcess(MailProcessId id) const { return mailProcesses[id]; }
    // The wiring handed to the factory's makers.
    ComponentWiring Wiring();
    // Where processes add their web pages: the web interface's page list
    // while it is on; null here, where the product has no web interface.
    virtual CWebPageHost* GetWebPages() { return nullptr; }

    // Settings as the last Configure read them.
    int32_t DiskMinimumKB() const { return diskMinimumKB; }
    int32_t DiskMinimumPercent() const { return diskMinimumPercent; }
    bool IsExchangeActive() const { return exchangeActive; }
    bool IsCSVImportScheduled() const { return csvImport.on; }
    // The names of the import field map, in the order given.
    const std::vector<std::pair<std::string, std::string>>& ImportFieldMap() const { return fieldMap; }

private:
    void ReadExchangeSwitch(CConfig& config, CXMLElement* root);
    void ReadUserSettings(CConfig& config, CXMLElement* root);
    // The directories the imports list users from, and how they are reached.
    void ReadDirectorySettings(CConfig& config, CXMLElement* root);
    // The users role of the SMTP server's place; null when it has none.
    CServerUsers* SMTPServerUsers() const;
    // Registers a component: added to the list (log opened).
    CServiceAppComponent* Register(std::unique_ptr<CServiceAppComponent> component);

    // Lends the store command the stores, the processor and the owners.
    void ConnectStoreCommand(CConfig& config, CXMLElement* root);

    CComponentFactory factory;
    CMailStores stores;
    CStoreCommand storeCommand;
    std::unique_ptr<CExchangeIntegration> exchange;
    int32_t diskMinimumKB = 0;
    int32_t diskMinimumPercent = 0;
    CDiskSpaceCheck diskCheck;
    bool exchangeActive = false;
    struct ScheduledImport {
        bool on = false;
        int32_t minutes = 60;
        std::string path;
    };
    ScheduledImport csvImport;
    ClockSource periodicClock = SystemSeconds;
    bool userCompact = true;
    std::vector<std::pair<std::string, std::string>> fieldMap;

    CServiceAppComponent* mailComponents[kComponentCount] = {};  // owned by the component list
    CEmailProcess* mailProcesses[kProcessCount] = {};            // owned by the processor
    CEmailProcessor* processor = nullptr;                        // owned by the component list
    CLocalAddressTable localAddresses;
    std::unique_ptr<CUserDatabase> userDB;
    CUserAdmin userAdmin{nullptr, this};
    CScheduledUserImports scheduledImports{&userAdmin, nullptr};
};
