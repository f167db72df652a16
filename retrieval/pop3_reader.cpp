/*
 * Adapts the download manager to the service that hosts it: settings, start and stop, counters,
 * idle time, mail stores and user changes arrive here and go on to the manager or to its POP3 and
 * IMAP clients. Configure keeps the defaults for new users here and leaves the rest of the section
 * to the manager. A saved user takes effect in two steps: OnUserChanged fills in a new user's
 * settings and notifies the manager, and a later IdleWork lets the manager bring its accounts in
 * line. The database and the page host are borrowed pointers, and the settings page belongs to the
 * host.
 */
#include "retrieval/pop3_reader.h"

#include "core/config/config.h"
#include "core/logs/log.h"
#include "core/service/app_host.h"
#include "core/statistics/statistics.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/pipeline/mail_stores.h"
#include "retrieval/pop3_settings_page.h"
#include "users/user_record.h"
#include "webbase/web_page_host.h"

CPOP3Reader::CPOP3Reader(CUserDatabase* database, const CLocalAddressTable* localAddresses, CWebPageHost* pages,
                         std::string uidFolder)
    : CServiceAppComponent("POP3 Reader", "pop3reader"), manager(std::move(uidFolder)), userDB(database),
      webPages(pages)
{
    manager.SetUserDatabase(database);
    manager.SetLocalAddresses(localAddresses);
}

CPOP3Reader::~CPOP3Reader() = default;

int CPOP3Reader::Configure(CConfig* config, CXMLElement* root, int)
{
    if (!config)
        return 0;
    Log(kLogConfig, kLogVerbose, "Initializing %s...", GetDisplayName());
    int32_t flag = 0;
    config->GetBool(root, ConfigKey("pop3reader:userpop3readerdefaultwebui"), &flag);
    defaults.webUI = flag != 0;
    auto text = [config, root](CConfigKey key) { return config->GetStringValue(root, key); };
    defaults.server = text(ConfigKey("pop3reader:userpop3readerdefaultserver"));
    defaults.protocol = text(ConfigKey("pop3reader:userpop3readerdefaultprot"));
    defaults.action = text(ConfigKey("pop3reader:userpop3readerdefaultaction"));
    config->GetInt(root, ConfigKey("pop3reader:userpop3readerdefaultport"), &defaults.port);
    config->GetInt(root, ConfigKey("pop3reader:userpop3readerdefaultssl"), &defaults.ssl);
    config->GetInt(root, ConfigKey("pop3reader:userpop3readerdefaultsched"), &defaults.scheduleMinutes);
    config->GetInt(root, ConfigKey("pop3reader:userpop3readerdefaultexpire"), &defaults.expireDays);
    // The log goes in before manager.Configure, which writes port warnings to it and gives it to
    // the accounts it creates.
    manager.SetLog(GetLog());
    if (GetApp())
        manager.SetProductNames(GetApp()->GetProductName() ? GetApp()->GetProductName() : "", "");
    const int answer = manager.Configure(*config, root);
    // The settingsPage test keeps a second Configure from adding the page again. A page once added
    // stays, even if users' own accounts are later switched off.
    if (manager.UserAccountsOn() && webPages && !settingsPage)
        AddSettingsPage();
    return answer;
}

void CPOP3Reader::AddSettingsPage()
{
    auto page = std::make_unique<CPOP3SettingsPage>(userDB, &manager);
    page->AddStaticFolders();
    settingsPage = webPages->AddPage(std::move(page));
}

void CPOP3Reader::Start()
{
    manager.POP3().Start();
    manager.IMAP().Start();
}

void CPOP3Reader::Stop()
{
    manager.POP3().Stop();
    manager.IMAP().Stop();
}

void CPOP3Reader::RegisterCounters()
{
    CStatistic* messages = nullptr;
    CStatistic* kilobytes = nullptr;
    if (CStatistics* statistics = GetStatistics()) {
        statistics->GetStat(kStatCounter, kCounterMessages, &messages);
        statistics->GetStat(kStatCounter, kCounterKBytes, &kilobytes);
    }
    // Without statistics both pointers are still null here, and the manager is given null
    // counters.
    manager.SetCounters(messages, kilobytes);
}

int CPOP3Reader::IdleWork(int idlePasses)
{
    // The pass counts as used only when the synchronisation ran: a
    // component that always claims it leaves no idle pass to the
    // components after it nor to the application's own idle tasks.
    return idlePasses % 4 == 0 && manager.SyncUserAccounts() ? 1 : 0;
}

int64_t CPOP3Reader::GetMemoryUsage(CStr&)
{
    return 336 + manager.GetMemorySize();
}

void CPOP3Reader::ConnectStores(CMailStores& stores, CEmailProcessor* processor)
{
    manager.SetStores(processor, &stores.Get(CMailStores::kRecv), &stores.Get(CMailStores::kIn),
                      &stores.Get(CMailStores::kProcess));
}

std::vector<CMultiplexer*> CPOP3Reader::Multiplexers()
{
    return {&manager.POP3(), &manager.IMAP()};
}

void CPOP3Reader::OnUserChanged(CUserRecord* user, bool isNew)
{
    // Defaults are filled in for new users only, so a setting that an existing user has emptied is
    // not refilled on each save. The manager is told of every change, whatever its kind.
    if (user && isNew)
        FillUserDefaults(*user);
    manager.UsersChanged();
}

void CPOP3Reader::FillUserDefaults(CUserRecord& user) const
{
    auto missing = [&user](const char* name) {
        const char* value = user.GetSetting(name);
        return !value || !*value;
    };
    if (missing("p3denableui"))
        user.SetSetting("p3denableui", defaults.webUI ? "On" : "Off");
    // An empty server, protocol or action default, or a port default of 0, writes nothing, so the
    // setting stays missing. The switches, the schedule and the expiry are written even when their
    // default is off or 0: a schedule default of 30 is stored as "30".
    if (missing("p3dserver") && !defaults.server.empty())
        user.SetSetting("p3dserver", defaults.server.c_str());
    if (missing("p3dport") && defaults.port != 0)
        user.SetSetting("p3dport", std::to_string(defaults.port).c_str());
    if (missing("p3dprot") && !defaults.protocol.empty())
        user.SetSetting("p3dprot", defaults.protocol.c_str());
    if (missing("p3dssl"))
        user.SetSetting("p3dssl", defaults.ssl ? "On" : "Off");
    if (missing("p3dschedule"))
        user.SetSetting("p3dschedule", std::to_string(defaults.scheduleMinutes).c_str());
    if (missing("p3dexpiretime"))
        user.SetSetting("p3dexpiretime", std::to_string(defaults.expireDays).c_str());
    if (missing("p3daction") && !defaults.action.empty())
        user.SetSetting("p3daction", defaults.action.c_str());
}
