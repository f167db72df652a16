// The mail server application: component set, configuration, stores and
// users.
#include "mailcore/app/mail_server_app.h"
#include "mailcore/useradmin/directory_security.h"

#include "core/config/config.h"
#include "core/service/admin_result.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/statistics/stat_graph_painter.h"
#include "foundation/containers/sz_list.h"
#include "net/dns_api.h"
#include "net/multiplexer.h"
#include "net/socket_set.h"
#include "host/command_tools.h"
#include "mailcore/antivirus/antivirus_process.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/exchange/exchange_integration.h"
#include "mailcore/exchange/exchange_plugin.h"
#include "mailcore/pipeline/mail_store_user.h"
#include "mailcore/app/multiplexer_owner.h"
#include "host/main_loop.h"
#include "host/program_place.h"
#include "host/run_status.h"
#include "mailcore/pipeline/processing_schedule.h"
#include "mailcore/app/server_users.h"
#include "mailcore/app/user_change_listener.h"
#include "mailcore/stores/store_owner.h"
#include "storage/sql_result.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/user_text.h"
#include "users/users_result.h"
#include "foundation/text/text_shape.h"
#include "mailcore/mailcore_result.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

// Puts the mail server together and runs it: builds the components and processes in a fixed order,
// gives them stores, settings and users, and drives the processing loop. BuildComponents comes
// before Configure, which connects the objects it made to the stores. The processor owns the
// processes while the component list also names them, so EndComponents has to separate the two.
// The table localAddresses is rebuilt after configuring from the file and after a scheduled
// import, and is adjusted as single users change.
CMailServerApp::CMailServerApp(int adminPort, const char* makerName, const char* makerAddress,
                               const char* productName, const char* tagline, const char* version, const char* build,
                               const CComponentFactory& componentFactory)
    : CServiceApp(adminPort, makerName, makerAddress, productName, tagline, version, build),
      factory(componentFactory),
      exchange(std::make_unique<CExchangeIntegration>(componentFactory.NewExchangeAccess()))
{
    exchange->logOwner = this;
    storeCommand.AddVerbs(adminVerbs);
    userAdmin.AddVerbs(adminVerbs);
    exchange->AddVerbs(adminVerbs);
}

CMailServerApp::~CMailServerApp()
{
    // The processes stand in the component list but belong to the processor:
    // the list must give them up before the framework deletes what it holds.
    if (components.count > 0)
        EndComponents();
}

// Filled anew for each maker because the values change while BuildComponents runs: processor is
// null until the e-mail processor has been created.
ComponentWiring CMailServerApp::Wiring()
{
    ComponentWiring wiring;
    wiring.app = this;
    wiring.userDB = userDB.get();
    wiring.localAddresses = &localAddresses;
    wiring.processor = processor;
    wiring.ipLocator = GetIPLocator();
    wiring.webPages = GetWebPages();
    return wiring;
}

// The component list takes over the object. The returned pointer is only borrowed and is good
// until EndComponents.
CServiceAppComponent* CMailServerApp::Register(std::unique_ptr<CServiceAppComponent> component)
{
    CServiceAppComponent* added = component.release();
    AddComponent(added);
    return added;
}

int CMailServerApp::BuildComponents()
{
    // The database comes first because the makers and the processor's constructor receive its
    // pointer.
    CreateUserDB();
    for (MailComponentId id : {kComponentSMTPServer, kComponentPOP3Reader})
        mailComponents[id] = Register(factory.NewComponent(id, Wiring()));
    // The relay is made with the processor, which is registered after it.
    auto made = std::make_unique<CEmailProcessor>(userDB.get());
    processor = made.get();
    mailComponents[kComponentSMTPRelay] = Register(factory.NewComponent(kComponentSMTPRelay, Wiring()));
    processor->SetSubmitDestination(&stores.Get(CMailStores::kQueue));
    Register(std::move(made));
    for (int32_t id = 0; id < kProcessCount; ++id) {
        // The hook is built between the Archiver and the Legitimizer, which fixes its place in the
        // order.
        if (id == kProcessLegitimizer)
            BuildHook();
        std::unique_ptr<CEmailProcess> process = factory.NewProcess(static_cast<MailProcessId>(id), Wiring());
        // The pointer is noted and listed while process still holds the object; AddProcess then
        // hands it to the processor.
        mailProcesses[id] = process.get();
        AddComponent(process.get());
        processor->AddProcess(process);
    }
    return 0;
}

void CMailServerApp::RegisterMultiplexers()
{
    CServiceApp::RegisterMultiplexers();
    for (CServiceAppComponent* component : mailComponents) {
        CMultiplexerOwner* server = component ? component->MultiplexerOwner() : nullptr;
        if (!server)
            continue;
        for (CMultiplexer* multiplexer : server->Multiplexers()) {
            // Each multiplexer either joins the main loop or is stopped, so a disabled component
            // does not leave one running outside the loop.
            if (component->IsEnabled())
                GetMainLoop().AddMultiplexer(multiplexer, server->LoopWaiter());
            else
                multiplexer->Stop();
        }
    }
    for (MailProcessId id : {kProcessIMAPPush, kProcessArchiver, kProcessAttachments, kProcessSpamBlocker}) {
        CMultiplexerOwner* owner = mailProcesses[id] ? mailProcesses[id]->MultiplexerOwner() : nullptr;
        if (!owner)
            continue;
        // The IMAP push's multiplexer follows its switch; the HTTP job
        // clients run whenever they exist.
        const bool follows = id == kProcessIMAPPush;
        for (CMultiplexer* multiplexer : owner->Multiplexers()) {
            if (!follows || mailProcesses[id]->IsEnabled())
                GetMainLoop().AddMultiplexer(multiplexer, owner->LoopWaiter());
            else
                multiplexer->Stop();
        }
    }
}

int CMailServerApp::Configure(CConfig* config, CXMLElement* root, int flag)
{
    Log(kLogConfig, kLogVerbose, "Initializing %s...", GetDisplayName());
    if (!config)
        return 1;
    CStr trash;
    config->GetString(root, ConfigKey("directories:trashfiles"), trash);
    if (trash.data && *trash.data)
        MakeFolderWhenMissing(trash.data);
    for (CMailStores::Role role : {CMailStores::kRecv, CMailStores::kIn, CMailStores::kProcess})
        stores.SetUp(role, *config, root, GetLog());
    ReadExchangeSwitch(*config, root);
    for (CMailStores::Role role : {CMailStores::kQueue, CMailStores::kOut})
        stores.SetUp(role, *config, root, GetLog());
    // Any negative value, also the preset one, is passed on as -1. Other values go from kilobytes
    // to bytes: 512 becomes 524288.
    int32_t cacheKB = -1;
    config->GetLong(root, ConfigKey("smtpsender:storecache"), &cacheKB);
    stores.SetUp(CMailStores::kError, *config, root, GetLog(), cacheKB < 0 ? -1 : cacheKB * 1024);
    for (CMailStores::Role role : {CMailStores::kRetry, CMailStores::kSent, CMailStores::kRetrain})
        stores.SetUp(role, *config, root, GetLog());

    int32_t diskMinimumMB = 0;
    config->GetLong(root, ConfigKey("directories:diskminspace"), &diskMinimumMB);
    diskMinimumKB = diskMinimumMB * 1024;
    config->GetLong(root, ConfigKey("directories:diskminpc"), &diskMinimumPercent);
    // Negative settings are raised to 0 first: cast to unsigned they would become huge minimums,
    // and every volume would count as low. The cast to 64 bits stands before the multiplication,
    // so large megabyte values do not overflow here.
    diskCheck.SetMinimums(static_cast<uint64_t>(std::max<int32_t>(diskMinimumMB, 0)) * 1024,
                          static_cast<uint64_t>(std::max<int32_t>(diskMinimumPercent, 0)));
    ReadUserSettings(*config, root);
    // Stands after the SetUp calls, so that the components are handed stores that have been set up
    // from this configuration.
    ConnectStores();
    ConnectStoreCommand(*config, root);
    return 1;
}

void CMailServerApp::ConnectStoreCommand(CConfig& config, CXMLElement* root)
{
    // The components expose the stores: the relay the Error and Sent
    // stores, the processes their own.
    storeCommand.owners.clear();
    for (int32_t i = 0; i < GetComponentCount(); ++i) {
        // The list was emptied just before, so configuring again does not enter an owner twice.
        // Components that expose no store answer null and are left out.
        if (CStoreOwner* owner = GetComponent(i)->StoreOwner())
            storeCommand.owners.push_back(owner);
    }
    storeCommand.errorStore = &stores.Get(CMailStores::kError);
    storeCommand.sentStore = &stores.Get(CMailStores::kSent);
    storeCommand.queueStore = &stores.Get(CMailStores::kQueue);
    storeCommand.processStore = &stores.Get(CMailStores::kProcess);
    storeCommand.processor = processor;
    storeCommand.log = GetLog();
    storeCommand.productName = GetProductName();
    storeCommand.version = GetTexts().GetVersion();
    storeCommand.build = GetTexts().GetBuild();
    storeCommand.Configure(config, root);
}

// Acts on a change of the switch, not on its value: exchangeActive remembers what was last acted
// on. A missing setting or any text other than "exchange" counts as off. If restoring fails,
// exchangeActive stays set and the next configuration tries again.
void CMailServerApp::ReadExchangeSwitch(CConfig& config, CXMLElement* root)
{
    CStr mode;
    config.GetString(root, ConfigKey("smtpsender:exchangeintegration"), mode);
    const bool wanted = mode.data && strcmp(mode.data, "exchange") == 0;
    std::string error;
    if (!wanted && exchangeActive) {
        if (RestoreExchangeSettings(error) != 0) {
            Log(kLogError, kLogCritical, "Exchange integration disabling failed (%s)", error.c_str());
        } else {
            Log(kLogMessage, kLogVerbose, "Exchange integration disabled");
            exchangeActive = false;
        }
    } else if (wanted && !exchangeActive) {
        // Attempted once: a failure is not repeated until the switch was
        // turned off again.
        exchangeActive = true;
        if (IntegrateExchange(error) != 0)
            Log(kLogError, kLogCritical, "Exchange integration failed (%s)", error.c_str());
        else
            Log(kLogMessage, kLogVerbose, "Exchange integration enabled");
    }
}

void CMailServerApp::ReadUserSettings(CConfig& config, CXMLElement* root)
{
    // Preset with the present value, which stands unless GetBool writes another.
    int32_t flag = userCompact ? 1 : 0;
    config.GetBool(root, ConfigKey("users:usercompact"), &flag);
    userCompact = flag != 0;
    int32_t inboundDays = 0;
    int32_t outboundDays = 0;
    config.GetLong(root, ConfigKey("users:routesinexpire"), &inboundDays);
    config.GetLong(root, ConfigKey("users:routesoutexpire"), &outboundDays);
    if (userDB)
        userDB->Routes().SetRouteExpiry(inboundDays, outboundDays);

    auto readSchedule = [&](CScheduledUserImports::Schedule& schedule, const char* switchKey, const char* minutesKey) {
        int32_t on = 0;
        config.GetBool(root, switchKey, &on);
        schedule.on = on != 0;
        // The minutes are read only for a schedule that is on; otherwise the earlier value stays
        // in place.
        if (schedule.on)
            config.GetLong(root, minutesKey, &schedule.minutes);
    };
    int32_t csvOn = 0;
    config.GetBool(root, ConfigKey("users:userimportschedulecsv"), &csvOn);
    csvImport.on = csvOn != 0;
    if (csvImport.on) {
        CStr path;
        config.GetString(root, ConfigKey("users:userimportschedulecsvpath"), path);
        csvImport.path = path.data ? path.data : "";
        if (csvImport.path.empty()) {
            csvImport.on = false;
            Log(kLogConfig, kLogCritical,
                "Scheduled user import CSV file path missing, disabling scheduled user import");
        } else {
            config.GetLong(root, ConfigKey("users:userimportschedulecsvmins"), &csvImport.minutes);
        }
    }

    fieldMap.clear();
    CSZList* items = nullptr;
    config.GetList(root, ConfigKey("users:userimportfieldmap"), &items);
    // The list from GetList is owned here and deleted on return, whatever happens in the loop. A
    // null list simply gives an empty map.
    std::unique_ptr<CSZList> owned(items);
    for (int32_t i = 0; owned && i < owned->count; ++i) {
        const char* item = owned->items[i];
        // Splits at the first colon: "mail:a:b" gives "mail" and "a:b". An item without a colon,
        // or with nothing behind it, is skipped.
        const char* colon = item ? strchr(item, ':') : nullptr;
        if (!colon || !colon[1])
            continue;
        fieldMap.emplace_back(std::string(item, colon), std::string(colon + 1));
    }

    readSchedule(scheduledImports.activeDirectory, ConfigKey("users:userimportscheduleadir"),
                 ConfigKey("users:userimportscheduleadirmins"));
    readSchedule(scheduledImports.ldap, ConfigKey("users:userimportscheduleldap"),
                 ConfigKey("users:userimportscheduleldapmins"));
    userAdmin.SetFieldMap(fieldMap);

    scheduledImports.SetLog(GetLog());
    // csvImport was checked above, so a schedule without a path arrives here already switched off.
    scheduledImports.csv = {csvImport.on, csvImport.minutes};
    scheduledImports.csvPath = csvImport.path;
    auto readSwitch = [&](const char* key) {
        int32_t on = 0;
        config.GetBool(root, key, &on);
        return on != 0;
    };
    scheduledImports.options.deduplicate = readSwitch(ConfigKey("users:userimportdeduplicate"));
    scheduledImports.options.skipNoEmail = readSwitch(ConfigKey("users:userimportskipnoemail"));
    scheduledImports.options.removeAdditional = readSwitch(ConfigKey("users:userimportremoveadditional"));
    ReadDirectorySettings(config, root);
    CStr importFolder;
    config.GetString(root, ConfigKey("users:userimportfolder"), importFolder);
    userAdmin.SetImportFolder(importFolder.data ? importFolder.data : "");
}

void CMailServerApp::ReadDirectorySettings(CConfig& config, CXMLElement* root)
{
    auto readText = [&](CConfigKey key) { return config.GetStringValue(root, key); };
    // The buffer is wiped as soon as the password has been copied out. explicit_bzero is used
    // because a compiler may drop a plain memset on memory that is not read again. The returned
    // string still holds the password.
    auto readPassword = [&](const char* key) {
        CStr value;
        config.GetPassword(root, key, value);
        std::string password(value.data ? value.data : "");
        if (value.data)
            explicit_bzero(value.data, static_cast<size_t>(value.length));
        return password;
    };
    // One security setting serves the user administration and both directory sources.
    const LdapSecurity security = ReadDirectorySecurity(config, root, GetLog());
    userAdmin.SetDirectorySecurity(security);

    // An Active Directory account may be written DOMAIN/user.
    auto readSource = [&](DirectorySource& source, const char* const (&keys)[6], int32_t port, bool account) {
        source.baseDN = readText(keys[0]);
        source.host = readText(keys[1]);
        // port comes in with the default and keeps it unless the configuration writes another:
        // 389, the standard LDAP port, for the LDAP source and 0 for Active Directory.
        config.GetLong(root, keys[2], &port);
        source.port = port;
        source.bindDN = readText(keys[3]);
        if (account)
            std::replace(source.bindDN.begin(), source.bindDN.end(), '/', '\\');
        source.password = readPassword(keys[4]);
        source.filter = readText(keys[5]);
        source.security = security;
    };
    readSource(scheduledImports.activeDirectorySource,
               {ConfigKey("users:userimportdomain"), ConfigKey("users:userimportmachine"),
                ConfigKey("users:userimportport"), ConfigKey("users:userimportadmin"),
                ConfigKey("users:userimportadminpass"), ConfigKey("users:userimportfilter")},
               0, true);
    readSource(scheduledImports.ldapSource,
               {ConfigKey("users:userimportldapbasedn"), ConfigKey("users:userimportldapmachine"),
                ConfigKey("users:userimportldapport"), ConfigKey("users:userimportldapadmin"),
                ConfigKey("users:userimportldapadminpass"), ConfigKey("users:userimportldapfilter")},
               389, false);
}

// Does more the longer the server has been idle: pending user writes are committed on every call,
// scheduled imports run from 9 idle passes on, and routes are pruned above 256.
void CMailServerApp::PeriodicWork(int idlePasses)
{
    // User writes left in the batch hold the file's lock: they go within
    // the wait, also when no later write comes to commit them.
    if (userDB)
        userDB->CommitPendingWrites();
    if (idlePasses < 9)
        return;
    // An import can change which users exist, so the address table is built again from the
    // database.
    if (scheduledImports.Run())
        RebuildLocalAddresses();
    // PruneRoutesPeriodic is asked last, only when the idle time, the switch and the database all
    // allow pruning.
    if (idlePasses > 256 && userCompact && userDB && userDB->Routes().PruneRoutesPeriodic(periodicClock())) {
        Log(kLogMessage, kLogFull, "User Compact: Started...");
        userDB->Routes().PruneRoutes(GetLog());
        Log(kLogMessage, kLogDebug, "User Compact: Complete");
    }
}

void CMailServerApp::AppendLocalAddresses(std::string& text, const char* separator)
{
    localAddresses.AppendAll(text, separator);
}

// Offers the stores to whatever says it uses them; objects that do not answer null and are passed
// over. Places that hold no object yet are skipped as well.
void CMailServerApp::ConnectStores()
{
    for (CServiceAppComponent* component : mailComponents) {
        if (CMailStoreUser* user = component ? component->MailStoreUser() : nullptr)
            user->ConnectStores(stores, processor);
    }
    // A process may use the stores too (the Archiver resends into the work store).
    for (CEmailProcess* process : mailProcesses) {
        if (CMailStoreUser* user = process ? process->MailStoreUser() : nullptr)
            user->ConnectStores(stores, processor);
    }
    if (processor)
        processor->SetStores(&stores.Get(CMailStores::kIn), &stores.Get(CMailStores::kProcess),
                             &stores.Get(CMailStores::kQueue));
    // The web interface is in neither of the two arrays above, so it is connected on its own.
    if (CMailStoreUser* web = GetWebUI() ? GetWebUI()->MailStoreUser() : nullptr)
        web->ConnectStores(stores, processor);
}

void CMailServerApp::CrashRecovery()
{
    // The text from Cleanse is moved on to the processor; without a processor it is dropped.
    std::string first = stores.Cleanse(GetLog());
    if (processor)
        processor->TakeFirst(std::move(first));
}

int CMailServerApp::ConfigureFromFile()
{
    // The base class configures first, because the addresses are then collected from the processes
    // with their new settings. Its result is returned unchanged.
    const int result = CServiceApp::ConfigureFromFile();
    RebuildLocalAddresses();
    return result;
}

void CMailServerApp::CreateUserDB()
{
    userDB = std::make_unique<CUserDatabase>();
    userAdmin.SetDatabase(userDB.get());
    // The parent folder is made before the one inside it. Both paths are relative to the working
    // directory.
    MakeFolderWhenMissing("data");
    MakeFolderWhenMissing("data/users");
    // A failed open is logged but userDB stays non-null, so later tests of the pointer do not tell
    // whether the store opened. The route counter is started only after a good open.
    if (userDB->Open("data/users", "email") != kUsersOk)
        Log(kLogError, kLogCritical, "User store contains corrupt data please clear data/users and restore from backup");
    // The route counts of every message are committed on a thread of their
    // own, never by the processing loop.
    else if (userDB->Routes().StartRouteCounter() != kUsersOk)
        Log(kLogWarning, kLogGeneral, "Route counts are written by the processing loop: no thread of their own");
}

// The order matters: pending writes are committed first, then the user administration gives up its
// pointer, and only then is the database deleted. Without a database the call does no harm.
void CMailServerApp::CloseUserDB()
{
    if (userDB)
        userDB->CommitPendingWrites();
    userAdmin.SetDatabase(nullptr);
    userDB.reset();
}

// Works in two steps. First the users configured in the SMTP server that the database does not
// know are added to it; then all addresses are read back from the database and given to the local
// address table and, when it is enabled, the SMTP server.
void CMailServerApp::ImportServerUsers()
{
    CServerUsers* server = SMTPServerUsers();
    if (server && userDB) {
        std::vector<std::string> names = server->ConfiguredUsers();
        if (!names.empty())
            Log(kLogMessage, kLogDebug, "Importing User list into Users");
        int32_t added = 0;
        for (const std::string& name : names) {
            std::string known;
            int32_t flag = 0;
            // Known addresses are left alone, so repeated calls neither add a user twice nor
            // replace a password.
            if (userDB->FindAddress(name.c_str(), &known, &flag) == kUsersOk)
                continue;
            auto user = std::make_unique<CUserRecord>(userDB.get());
            user->SetUserName(name.c_str());
            user->SetEmail(name.c_str());
            CStr password;
            SetRandom(password, 6, 3, nullptr);
            user->SetPassword(password.data);
            // Called before AddUser, so that the flag and the setting given to new users are on
            // the record when it is added.
            OnUserChanged(user.get(), true);
            if (userDB->AddUser(user.get(), false) == 1)
                ++added;
        }
        // Done once after the whole batch, and skipped when nobody was added.
        if (added > 0) {
            userDB->Unlock();
            Log(kLogMessage, kLogFull, "Imported %ld Users", static_cast<long>(added));
        }
    }
    std::vector<std::string> addresses;
    std::unique_ptr<CUserQuery> query;
    if (userDB && userDB->QueryUsers(nullptr, &query, true) == kUsersOk) {
        // step starts as kSqlRow, so the first row is taken before Next is called. One field may
        // hold several addresses: "ann,bob" gives two entries.
        for (int step = kSqlRow; step == kSqlRow; step = query->Next()) {
            for (std::string& address : SplitAtComma(query->GetAlias()))
                addresses.push_back(std::move(address));
        }
    }
    if (userDB)
        userDB->CloseQuery(&query);
    // Has to come before SetUsers below, which moves the list away.
    for (const std::string& address : addresses)
        localAddresses.Add(address.c_str(), kLocalUser);
    // server is non-null only when the SMTP server component exists, so the array entry needs no
    // test of its own.
    if (server && mailComponents[kComponentSMTPServer]->IsEnabled())
        server->SetUsers(std::move(addresses));
}

CServerUsers* CMailServerApp::SMTPServerUsers() const
{
    CServiceAppComponent* server = mailComponents[kComponentSMTPServer];
    return server ? server->ServerUsers() : nullptr;
}

// Enters the user's aliases and address into localAddresses first and tells the listeners
// afterwards, so a listener that looks there finds them.
void CMailServerApp::OnUserChanged(CUserRecord* user, bool isNew)
{
    if (!user)
        return;
    // Only new records get these presets; a changed user keeps its own choice.
    if (isNew) {
        user->flags |= 0x400;
        user->SetSettingOnOff("userauditenable", true);
    }
    if (const std::vector<std::string>* aliases = user->GetAliases()) {
        for (const std::string& alias : *aliases)
            localAddresses.Add(alias.c_str(), kLocalUser);
    }
    localAddresses.Add(user->email.c_str(), kLocalUser);
    for (int32_t i = GetComponentCount() - 1; i >= 0; --i) {
        if (CUserChangeListener* listener = GetComponent(i)->UserChangeListener())
            listener->OnUserChanged(user, isNew);
    }
}

// Takes out what OnUserChanged enters, the aliases and the address. The database itself is not
// touched here, and a null user is ignored.
void CMailServerApp::OnUserRemoved(CUserRecord* user)
{
    if (!user)
        return;
    if (const std::vector<std::string>* aliases = user->GetAliases()) {
        for (const std::string& alias : *aliases)
            localAddresses.Remove(alias.c_str());
    }
    localAddresses.Remove(user->email.c_str());
}

// Starts from an empty table so that addresses no longer in the database disappear. The users'
// addresses go in first, then those the processor collects.
int CMailServerApp::RebuildLocalAddresses()
{
    localAddresses.Clear();
    ImportServerUsers();
    if (processor)
        processor->CollectLocalAddresses(&localAddresses);
    return 1;
}

// Stops everything, takes the processes out of the component list, lets the base class delete the
// rest, and last clears the pointers that were borrowed from it. If a process stayed in the list,
// both the list and the processor would delete it.
void CMailServerApp::EndComponents()
{
    StopComponents();
    // The processes belong to the processor, which deletes them with itself.
    for (int32_t i = components.count - 1; i >= 0; --i) {
        for (CEmailProcess* process : mailProcesses) {
            if (components.GetAt(i) == process) {
                RemoveComponentAt(i);
                break;
            }
        }
    }
    // These pointers lead to components that the next call deletes.
    storeCommand.owners.clear();
    CApp::EndComponents();
    // The objects behind these pointers are gone now; null makes the later tests in this class
    // treat them as absent.
    webUI = nullptr;
    reports = nullptr;
    processor = nullptr;
    for (CServiceAppComponent*& component : mailComponents)
        component = nullptr;
    for (CEmailProcess*& process : mailProcesses)
        process = nullptr;
}

int CMailServerApp::Exit()
{
    // The base class finishes first: components hold the plain database pointer from their wiring,
    // so the database must outlive them.
    const int result = CServiceApp::Exit();
    CloseUserDB();
    return result;
}

void CMailServerApp::AfterInstall(CLog* installLog)
{
    // The log is not optional here: without one the antivirus installation is skipped too.
    if (!installLog)
        return;
    installLog->Write(kLogService, kLogGeneral, "Installing Antivirus...");
    CAntivirus antivirus;
    antivirus.Install(installLog);
    installLog->Flush(1);
}

void CMailServerApp::BeforeUninstall()
{
    CAntivirus antivirus;
    antivirus.Uninstall();
}

// Registers the Exchange plug-in and then does the same work as a fresh installation, whatever the
// registration answered.
void CMailServerApp::UpgradeInstall(CLog* installLog)
{
    if (!installLog)
        return;
    std::string plugin;
    std::string outcome;
    const int32_t result = RegisterExchangePlugin(1, GetTexts().GetVersion(), &plugin, &outcome);
    // An empty name is tested before the result, so a missing plug-in is reported as such and not
    // as a failed registration.
    if (plugin.empty())
        installLog->Write(kLogService, kLogGeneral, "Exchange plug-in registration: no plug-in found");
    else if (result != 0)
        installLog->Printf(kLogService, kLogGeneral, "Exchange plug-in registration of %s: %s", plugin.c_str(),
                           outcome.c_str());
    else
        installLog->Printf(kLogService, kLogGeneral, "Exchange plug-in %s registered", plugin.c_str());
    AfterInstall(installLog);
}

// active is set before the attempt and stays set when it fails; RestoreExchangeSettings clears it
// again.
int CMailServerApp::IntegrateExchange(std::string& error)
{
    exchange->active = true;
    return exchange->Integrate(false, exchange->stored, "", 2500, "", error) == kExchangeOk ? kMailcoreOk : kMailcoreFailed;
}

int CMailServerApp::RestoreExchangeSettings(std::string& error)
{
    // Integration never changed anything here, so nothing is left to undo.
    exchange->active = false;
    error.clear();
    return 0;
}

// The processor supplies the administrators and submits the alert, which is created in the process
// store. Without a processor a shortage is just logged and the answer is kDiskAlertNoAdmin.
DiskCheckResult CMailServerApp::CheckDiskSpace()
{
    return diskCheck.Check(stores, processor, &stores.Get(CMailStores::kProcess), GetProductName(),
                           GetSectionName(), GetLog());
}

// Prepares the stores, users and wake-ups, then repeats one pass until RunStep answers false: a
// processor step, the disk check when due, the network, the hook. The wake-ups are taken back
// afterwards.
int CMailServerApp::ProcessingLoop()
{
    Log(kLogMessage, kLogGeneral, "Starting...");
    if (CServerUsers* server = SMTPServerUsers())
        server->SetProductText(GetProductName(), GetTexts().GetVersion());
    // After an unclean end the call is left out, so the stores go into Requeue with that knowledge
    // still in place.
    if (!GetRunStatus().IsUncleanEnd())
        stores.ForgetUncleanEnds();
    LogFlushed(kLogMessage, kLogFull, "Requeuing stores...");
    stores.Requeue(GetLog());
    LogFlushed(kLogMessage, kLogFull, "Starting processing");
    ImportServerUsers();
    if (processor) {
        processor->BuildStates();
        // New messages wake the loop's wait as its sockets do, and so does
        // the end of a release flush.
        GetMainLoop().AddWaiter(&processor->SourceWatch());
        processor->SetReleaseWake(GetMainLoop().GetSocketSet()->WakeEvent());
    }
    // A DNS answer wakes the loop's wait, so that the relay step that waits
    // for it goes on at once.
    DNSSetAnswerWake(GetMainLoop().GetSocketSet()->WakeEvent());
    CProcessingSchedule schedule;
    while (GetMainLoop().RunStep()) {
        // moved tells PollNetwork below whether this step did any work.
        const bool moved = schedule.StepProcessor(processor, GetMainLoop().GetSocketSet());
        if (schedule.DiskCheckDue())
            CheckDiskSpace();
        GetMainLoop().PollNetwork(moved ? 1 : 0, schedule.RestMs());
        PassHook();
        schedule.EndPass();
    }
    // The event belongs to this loop's socket set, so a DNS answer that comes after the loop must
    // no longer use it.
    DNSSetAnswerWake(nullptr);
    if (processor) {
        // The main loop must not keep a waiter that lives in the processor, which EndComponents
        // deletes.
        GetMainLoop().RemoveWaiter(&processor->SourceWatch());
        processor->FinishRelease();
    }
    Log(kLogMessage, kLogGeneral, "Terminating");
    return 0;
}

CStatGraphPainter* CMailServerApp::GraphPainter()
{
    // The caller gets a borrowed pointer and must not delete it.
    return &ProcessGraphDrawer();
}

int CMailServerApp::ResizeImages(const char* source, const char* target, int32_t size)
{
    return ResizeImagesTool(source, target, size, GetLog());
}
