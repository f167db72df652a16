// Configuring the SMTP relay from its section: the protocol log, the mail
// server and smart host with their credentials, the routing tables, the
// stores' retention, the HELO lines, the resolver, the pool of sessions and
// the authentication context.
#include "smtp/relay/smtp_relay.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/service/app_host.h"
#include "foundation/containers/sz_list.h"
#include "foundation/rules/wild_list.h"
#include "net/auth_result.h"
#include "net/dns_api.h"
#include "net/host_lookup.h"
#include "net/local_host.h"
#include "net/public_host.h"
#include "smtp/local_domain_settings.h"
#include "smtp/relay/relay_test_task.h"
#include "smtp/relay/smtp_client_connection.h"
#include "smtp/relay/smtp_relay_helo.h"
#include "smtp/smtp_protocol_log.h"
#include "storage/email_store.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

std::string TextOf(const CStr& text)
{
    // A CStr without data gives an empty string; building a std::string from a null pointer is
    // undefined.
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : std::string();
}

// The mechanism flag of an authtype choice: 1 PLAIN, 2 LOGIN, 3 NTLM,
// 4 CRAM-MD5.
int AuthTypeToMechanism(int32_t choice)
{
    switch (choice) {
    case 1: return kAuthMechPlain;
    case 2: return kAuthMechLogin;
    case 3: return kAuthMechNTLM;
    case 4: return kAuthMechCramMD5;
    // Choice 0 and unknown choices give flag 0, which matches none of the four mechanisms.
    default: return 0;
    }
}

// A null store, an empty folder name and a path that is not a directory all give false. The
// error_code overload keeps a failing file system call from throwing, so it too ends as false.
bool FolderUsable(CEmailStore* store)
{
    if (!store)
        return false;
    std::error_code error;
    const std::string& folder = store->Files().Folder();
    return !folder.empty() && std::filesystem::is_directory(folder, error);
}

}  // namespace

int CSMTPRelay::Configure(CConfig* config, CXMLElement* root, int flag)
{
    Log(kLogConfig, kLogVerbose, "Initializing %s...", GetDisplayName());
    // Without a configuration the relay keeps what it had, and the result is 1 all the same.
    if (!config)
        return 1;
    // Read first: the protocol log, the pool size, the limits, the HELO names and the results
    // below all draw on these settings.
    settings.Read(*config, root);
    KeepProtocolLog(protocolLog, settings.protocolLogging, "SMTPOut");

    int32_t port = 25;
    config->GetLong(root, ConfigKey("smtpsender:port"), &port);
    CStr host;
    config->GetString(root, ConfigKey("smtpsender:host"), host);
    // The placeholder for a server not set up yet becomes an empty host, so it is never looked up
    // as a real name.
    if (host.data && std::strcmp(host.data, "server_notconfigured") == 0)
        host.Set(0, "");
    defaultEndpoint.Set(host.data, port, 0);
    routes.mailServer.Set(host.data, port, 0);
    // Only the wanted number is set here; AdjustConnections applies it further down, once the
    // queue folder has been checked.
    SetConnectionCount(settings.connections);

    CStr text;
    config->GetString(root, ConfigKey("smtpsender:domainroutes"), text);
    routes.SetDomainRoutes(text.data);
    // The buffer serves several keys in turn. It is emptied before each further read so that a key
    // that yields nothing cannot pick up the previous key's text.
    text.Set(0, "");
    config->GetString(root, ConfigKey("smtpsender:senderdomainbinds"), text);
    routes.SetSenderDomainBinds(text.data);
    text.Set(0, "");
    config->GetString(root, ConfigKey("smtpsender:senderroutefile"), text);
    routes.senderRoutes.Load(text.data, GetLog());

    // Looked up only while empty, so a repeated Configure keeps the address found before. The
    // public host must have been set by then, or the address stays empty.
    if (publicAddress.empty() && publicHost) {
        const char* known = nullptr;
        if (publicHost->GetPublicIPAddress(&known) == kPublicHostOk && known)
            publicAddress = known;
    }
    if (localHostName.empty()) {
        char* name = nullptr;
        GetLocalHostName(&name);
        localHostName = name ? name : "";
        // The name comes back in a malloc'd buffer that belongs to the caller; it is copied first,
        // then freed. A null name leaves the member empty.
        std::free(name);
    }

    SetMaxBps(settings.maxReceiveKbps, settings.maxSendKbps);
    SetTimeout(settings.timeout);
    SetDuration(settings.duration);

    if (outcome.stores.sent)
        outcome.stores.sent->Configure(*config, root, "smtpsender", "");
    if (outcome.stores.error)
        outcome.stores.error->Configure(*config, root, "smtpsender", "error");

    int32_t authType = 0;
    config->GetChoice(root, ConfigKey("smtpsender:authtype"), &authType);
    CStr user, password, id;
    config->GetString(root, ConfigKey("smtpsender:authuser"), user);
    config->GetPassword(root, ConfigKey("smtpsender:authpass"), password);
    config->GetString(root, ConfigKey("smtpsender:authid"), id);
    // Must come before ConfigureHelo, which looks at this mechanism to build the local HELO line.
    mailServerCredentials.Set(AuthTypeToMechanism(authType), user.data, password.data, 0, id.data);

    text.Set(0, "");
    config->GetString(root, ConfigKey("smtpsender:singlercptdomains"), text);
    routes.SetSingleRecipientDomains(text.data);

    // Fills the table the routes already point to and returns the primary domain.
    // ConfigureResults, ConfigureHelo and the list of own names all copy that domain, so they have
    // to follow.
    primaryDomain = ReadLocalDomains(*config, root, localDomains);
    ConfigureResults(*config, root);

    // ConfigureSmartHost comes second because it may change the remote HELO line that
    // ConfigureHelo builds from scratch.
    ConfigureHelo(*config, root);
    ConfigureSmartHost(*config, root);
    CStr fullName;
    GetLocalFQDN(fullName);
    routes.self.SetNames({localHostName, TextOf(fullName), primaryDomain, TextOf(settings.heloDomain)});
    routes.self.LoadInterfaceAddresses();
    CStr sendAllHost;
    config->GetString(root, ConfigKey("smtpsender:sendalltohost"), sendAllHost);
    // Runs after ConfigureSmartHost so that it has the last word: that method would otherwise
    // overwrite the smart host, or clear it while usesmarthost is off.
    if (sendAllHost.length > 0) {
        int32_t sendAllPort = 25;
        config->GetLong(root, ConfigKey("smtpsender:sendalltoport"), &sendAllPort);
        SendAllTo(sendAllHost.data, sendAllPort);
    }

    CStr servers;
    config->GetString(root, ConfigKey("smtpsender:dnsserverlist"), servers);
    std::vector<std::string> serverList;
    // The items are copied into strings because the token list is deleted at the end of this
    // statement. An empty setting leaves the server list empty.
    if (servers.length > 0)
        if (std::unique_ptr<CSZList> list{servers.Tokenize(", ", 8, "", 0, 0, 0)})
            for (int32_t i = 0; i < list->count; ++i)
                if (const char* item = list->GetItem(i))
                    serverList.emplace_back(item);
    CStr explicitHost;
    config->GetString(root, ConfigKey("smtpsender:mxexplicithost"), explicitHost);
    Log(kLogConfig, kLogDebug, "Initializing mxlookup");
    DNSInit(explicitHost.length > 0 ? explicitHost.data : nullptr, std::move(serverList));

    // An unusable queue folder costs only the sessions: the error is logged, AdjustConnections is
    // skipped, and the authentication set-up still runs. The caller gets 1 either way, so the log
    // is the only sign.
    if (!FolderUsable(queue.stores.queue)) {
        Log(kLogError, kLogCritical, "Queue directory '%s' missing or inaccessible, not starting multiplexer",
            queue.stores.queue ? queue.stores.queue->Files().Folder().c_str() : "");
    } else {
        Log(kLogConfig, kLogDebug, "Initializing multiplexer");
        AdjustConnections();
        Log(kLogConfig, kLogDebug, "Initializing module complete");
    }

    Log(kLogConfig, kLogDebug, "Initializing SASL Authentication");
    CStr localAddress;
    // Falls back to the loopback address, whose text is 9 characters long, when the look-up fails
    // or gives nothing.
    if (GetLocalIPAddress(localAddress) != 0 || localAddress.length == 0)
        localAddress.Set(9, "127.0.0.1");
    const char* service = GetApp() ? GetApp()->GetServiceName() : "smtp";
    // The name falls back to "smtp" both without an application and when the application's service
    // name is null or empty.
    const int authResult = authClient.Init(service && *service ? service : "smtp", localAddress.data, 25, GetLog());
    // A failure is logged but does not stop the relay; CreateAuthMechanism goes on asking this
    // same context.
    if (authResult != kAuthOk)
        Log(kLogConfig, kLogCritical, "SASL Authentication Initialization failure %s (%x)", AuthResultText(authResult),
            static_cast<unsigned>(authClient.GetSASLResult()));
    return 1;
}

void CSMTPRelay::ConfigureResults(CConfig& config, CXMLElement* root)
{
    // The queue and the outcome work from copies, so changed settings reach them only through
    // another Configure. The storeErrors setting goes to both.
    queue.retryPeriod = settings.retryPeriod;
    queue.maxHops = settings.maxHops;
    queue.removeHops = settings.removeHops;
    queue.storeErrors = settings.storeErrors;
    queue.primaryDomain = primaryDomain;
    queue.log = GetLog();

    outcome.storeSent = settings.storeSent;
    outcome.storeSentSystem = static_cast<int32_t>(settings.storeSentSystemTypes);
    outcome.storeErrors = settings.storeErrors;
    outcome.storeErrorSystem = static_cast<int32_t>(settings.storeErrorSystemTypes);
    outcome.mxFailRetry = settings.mxFailRetry;
    outcome.maxRetry = settings.maxRetry;
    outcome.log = GetLog();

    reportSettings.Load(config, root, "smtpsender");
    // Emptied first, or each further Configure would add the same administrators again.
    administrators.RemoveAll();
    CStr list;
    config.GetString(root, ConfigKey("administrator:emailaddresslist"), list);
    if (list.length > 0)
        if (std::unique_ptr<CSZList> split{list.Tokenize(", ", 8, "", 0, 0, 0)})
            for (int32_t i = 0; i < split->count; ++i)
                if (const char* item = split->GetItem(i))
                    administrators.AddCopy(item);
    CDeliveryReport& report = outcome.report;
    // The report keeps pointers to the relay's own settings and administrators, while the domain,
    // the forward address and the actions are copied.
    report.settings = &reportSettings;
    report.processor = processor;
    report.administrators = &administrators;
    report.primaryDomain = primaryDomain;
    report.forwardAddress = settings.maxRetryForward.data ? settings.maxRetryForward.data : "";
    report.actions = static_cast<int32_t>(settings.maxRetryAction);
}

void CSMTPRelay::ConfigureHelo(CConfig& config, CXMLElement* root)
{
    SMTPHeloNames names;
    names.primaryDomain = primaryDomain;
    names.heloDomain = TextOf(settings.heloDomain);
    names.localHostName = localHostName;
    CStr line;
    config.GetString(root, ConfigKey("smtpsender:heloline"), line);
    remoteHelo = BuildRemoteHeloLine(TextOf(line), names, publicHost, GetLog());
    line.Set(0, "");
    config.GetString(root, ConfigKey("smtpsender:helolinelocal"), line);
    // The third argument tells whether the mail server's credentials use LOGIN, which is why they
    // are set before this method runs.
    localHelo = BuildLocalHeloLine(TextOf(line), names, mailServerCredentials.mechanism == kAuthMechLogin, GetLog());
}

void CSMTPRelay::ConfigureSmartHost(CConfig& config, CXMLElement* root)
{
    int32_t on = 0;
    config.GetBool(root, ConfigKey("smtpsender:usesmarthost"), &on);
    if (!on) {
        // Route and credentials are both cleared, so switching the smart host off leaves nothing
        // of an earlier configuration behind.
        routes.ClearSmartHost();
        smartHostCredentials.Set(0, nullptr, nullptr, 0, nullptr);
    } else {
        int32_t authType = 0;
        config.GetChoice(root, ConfigKey("smtpsender:smartauthtype"), &authType);
        CStr user, password, id;
        config.GetString(root, ConfigKey("smtpsender:smartauthuser"), user);
        config.GetString(root, ConfigKey("smtpsender:smartauthid"), id);
        config.GetPassword(root, ConfigKey("smtpsender:smartauthpass"), password);
        smartHostCredentials.Set(AuthTypeToMechanism(authType), user.data, password.data, 0, id.data);
        int32_t port = 25;
        config.GetLong(root, ConfigKey("smtpsender:smartport"), &port);
        int32_t ssl = 0;
        config.GetBool(root, ConfigKey("smtpsender:smartssl"), &ssl);
        CStr name;
        config.GetString(root, ConfigKey("smtpsender:smarthost"), name);
        // The text as configured is kept beside the normalised name because the test for
        // "<exchange>" needs the original.
        const std::string given = TextOf(name);
        const std::string host = NormaliseServerName(given.c_str());
        if (given == "<exchange>")
            Log(kLogConfig, kLogDebug, "Integrating with Exchange on %s:%ld", host.c_str(), static_cast<long>(port));
        // AUTH and STARTTLS are SMTP extensions, which a server announces only in reply to EHLO.
        // The test uses the configured choice, not the mechanism flag: with a host named, choice 2
        // (LOGIN) or 3 (NTLM) switches the line, while choice 0 does so only with the tls setting
        // on.
        if (!host.empty() && (authType == 2 || authType == 3 || settings.tls))
            HeloToEhlo(remoteHelo);
        routes.smartHost.Set(host.c_str(), port, ssl);
        routes.smartHost.SetVerifyPeer(settings.smartHostVerify);
        if (!settings.smartHostVerify)
            Log(kLogWarning, kLogCritical,
                "The smart host's certificate is not checked: its TLS connections can be intercepted");
    }
    // Logged here and not in ConfigureHelo, because the remote line is final only after the switch
    // to EHLO above.
    Log(kLogConfig, kLogDebug, "Remote HELO line set to '%s'", remoteHelo.c_str());
    Log(kLogConfig, kLogDebug, "Local HELO line set to '%s'", localHelo.c_str());
}
