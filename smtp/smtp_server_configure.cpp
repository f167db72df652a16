// Configuring the SMTP server from its section: the conversation log, the
// listening ports, the connection and relay filters, the limits, the local
// domains, the greeting and the authentication layer; then it listens.
#include "smtp/smtp_server.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "foundation/containers/sz_list.h"
#include "host/service_app.h"
#include "net/ip_text.h"
#include "net/local_host.h"
#include "net/public_host.h"
#include "net/server_connection.h"
#include "smtp/local_domain_settings.h"
#include "smtp/smtp_protocol_log.h"

#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>

namespace {

// Turns the configuration section into the state that running sessions read. Configure drives the
// helpers in a fixed order: the listening ports come before the filters attached to them, and the
// local domains come before the greeting, which falls back on the server name taken from them. The
// results land in settings, relayFilter, recipients, senderLists, senderChecks and authenticator.
// A lookup result of -2 means the descriptor does not define the key, and several steps treat that
// differently from an empty or zero value. Temporary lists are either handed on to a filter or
// deleted here.
constexpr int32_t kLoggedListLength = 1024;

// Writes "<what> <list>" (the list cut to 1024 characters and "..." added
// when longer) as a Message at General.
void LogList(CLog* log, const char* what, const CStr& list)
{
    if (!log || list.length == 0)
        return;
    CStr shown;
    // A list of exactly 1024 characters is shown whole; one of 1025 becomes its first 1024
    // characters and the three dots. Only the log line is cut, the filter still gets the full
    // list.
    if (list.length > kLoggedListLength) {
        shown.Set(kLoggedListLength, list.data);
        shown.AppendSz("...");
    } else {
        shown.Set(list.length, list.data);
    }
    log->Printf(kLogMessage, kLogGeneral, "%s %s", what, shown.data);
}

// The patterns of an address list setting, logged; null when empty (and
// when the descriptor does not define the key).
CSZList* ReadAddressList(CConfig* config, CXMLElement* root, const char* key, CLog* log, const char* what)
{
    // The list returned is a new one that the caller has to hand on or delete. A null log
    // suppresses the log line, which the second reading for the SSL port relies on.
    CStr text;
    if (config->GetString(root, key, text) == -2 || text.length == 0)
        return nullptr;
    LogList(log, what, text);
    return text.Tokenize(kIPListSeparators, 8, "", 0, 0, 0);
}

// Tells a numeric address from a host name; null and empty text count as neither and give false.
bool IsDotted(const char* text)
{
    uint32_t value = 0;
    return text && *text && ParseIPAddress(text, &value) == 1;
}

}  // namespace

// The log is off unless the key turns it on, because the flag starts at 0. KeepProtocolLog gets
// the owning pointer itself, so a session has to test conversationLog for null each time it
// writes.
void CSMTPServer::ConfigureConversationLog(CConfig* config, CXMLElement* root)
{
    int32_t on = 0;
    config->GetBool(root, ConfigKey("smtpserver:smtplogging"), &on);
    KeepProtocolLog(conversationLog, on != 0, "SMTPIn");
}

// Without the spam section the override list stays null and its key is not read. Configure calls
// this after the base class has configured the ports, so plain and ssl stand as the present
// configuration left them.
void CSMTPServer::ConfigureFilters(CConfig* config, CXMLElement* root, bool spamSection)
{
    CLog* log = GetLog();
    CSZList* allowed = ReadAddressList(config, root, ConfigKey("smtpserver:allowedip"), log,
                                       "ONLY Allowing connections from");
    CSZList* disallowed = ReadAddressList(config, root, ConfigKey("smtpserver:disallowedip"), log,
                                          "Disallowing connections from");
    CSZList* always = spamSection ? ReadAddressList(config, root, ConfigKey("spamblocker:alwaysallowedip"), log,
                                                    "Allowing connections (override disallowed) from")
                                  : nullptr;
    if (!plain.socket.matchList)
        plain.socket.matchList = std::make_unique<CIPMatchList>();
    // SetLists is given the addresses of the pointers and nothing here deletes the lists
    // afterwards: they pass to the filter. That is why the SSL port below reads the same keys
    // again instead of sharing these lists. It does so with a null log, so that each list is
    // logged once.
    plain.socket.matchList->SetLists(&allowed, &disallowed, &always);
    // The SSL port admits the same clients.
    if (ssl) {
        if (!ssl->socket.matchList)
            ssl->socket.matchList = std::make_unique<CIPMatchList>();
        allowed = ReadAddressList(config, root, ConfigKey("smtpserver:allowedip"), nullptr, "");
        disallowed = ReadAddressList(config, root, ConfigKey("smtpserver:disallowedip"), nullptr, "");
        always = spamSection ? ReadAddressList(config, root, ConfigKey("spamblocker:alwaysallowedip"), nullptr, "")
                             : nullptr;
        ssl->socket.matchList->SetLists(&allowed, &disallowed, &always);
    }

    // The relay's smart host, given as an address, may relay through us.
    CStr relayText;
    config->GetString(root, ConfigKey("smtpserver:allowedrelayip"), relayText);
    CStr smartHost;
    config->GetString(root, ConfigKey("smtpsender:host"), smartHost);
    // A smart host given by name is not added, since the relay list is matched against client
    // addresses.
    if (IsDotted(smartHost.data)) {
        CSZList* listed = relayText.length > 0 ? relayText.Tokenize(kIPListSeparators, 8, "", 0, 0, 0) : nullptr;
        // The comparison is by exact text. A smart host that is merely covered by a wider pattern
        // in the list does not count as present and is appended as an entry of its own, which
        // admits nothing new.
        const bool present = listed && listed->Find(smartHost.data, [](const char* a, const char* b) {
                                           return std::strcmp(a, b);
                                       }) >= 0;
        // This list served only for the lookup. The text, possibly extended by the smart host, is
        // split again below, so that the filter and the log line show the same entries.
        delete listed;
        if (!present) {
            if (relayText.length > 0)
                relayText.AppendSz(",");
            relayText.AppendSz(smartHost.data);
        }
    }
    CSZList* relay = relayText.length > 0 ? relayText.Tokenize(kIPListSeparators, 8, "", 0, 0, 0) : nullptr;
    LogList(log, "Allowing relay from", relayText);
    CSZList* relayRefused = ReadAddressList(config, root, ConfigKey("smtpserver:disallowedrelayip"), log,
                                            "Disallowing relay from");
    // The relay filter has no override list, hence the null in third place.
    relayFilter.SetLists(&relay, &relayRefused, nullptr);
}

// Chooses the greeting in three steps: the special text, then the public host, then the server
// name. settings.serverName must be filled before the call. With a special text greetHost keeps
// its earlier value, which does no harm because Greet does not read it in that case.
void CSMTPServer::ConfigureGreeting(CConfig* config, CXMLElement* root)
{
    config->GetBool(root, ConfigKey("smtpserver:greetwithversion"), &settings.greetWithVersion);
    config->GetString(root, ConfigKey("smtpserver:greetspecial"), settings.greetSpecial);
    if (settings.greetSpecial.length > 0)
        return;
    const char* known = nullptr;
    if (publicHost && publicHost->GetPublicHostOrAddress(&known) == kPublicHostOk && known && *known) {
        CStr host;
        if (IsDotted(known)) {
            // SMTP writes an address that stands in place of a domain name in square brackets.
            host.Format("[%s]", known);
            Log(kLogConfig, kLogDebug, "Initializing greeting with IP address %s", known);
        } else {
            host.Set(static_cast<int32_t>(strlen(known)), known);
            Log(kLogConfig, kLogDebug, "Initializing greeting with hostname %s", known);
        }
        settings.greetHost.Set(host.length, host.data);
        return;
    }
    settings.greetHost.Set(static_cast<int32_t>(settings.serverName.size()), settings.serverName.data());
}

// Sets up the mechanisms, the three names the authenticator works with and the users of the
// section. Each name has a fallback that applies when its key is missing or empty. A failed Init
// is logged and the rest of the configuration still runs.
void CSMTPServer::ConfigureAuthentication(CConfig* config, CXMLElement* root)
{
    Log(kLogConfig, kLogDebug, "Initializing SASL Authentication");
    uint32_t methods = 0;
    int32_t found = config->GetFlags(root, ConfigKey("smtpserver:authmethods"), &methods);
    int mask = 0;
    // A descriptor without the key gets all five mechanisms. A key that is defined is taken
    // literally: the value 6 is 2 + 4 and gives PLAIN and LOGIN, while 0 gives none.
    if (found == -2) {
        mask = kAuthMechPlain | kAuthMechLogin | kAuthMechNTLM | kAuthMechCramMD5 | kAuthMechDigestMD5;
    } else {
        static constexpr struct {
            uint32_t bit;
            int mechanism;
        } kMethods[] = {{2, kAuthMechPlain}, {4, kAuthMechLogin}, {8, kAuthMechNTLM},
                        {16, kAuthMechCramMD5}, {32, kAuthMechDigestMD5}};
        for (const auto& method : kMethods) {
            if (methods & method.bit)
                mask |= method.mechanism;
        }
    }
    authenticator.SetMechanismMask(mask);

    CStr hostName;
    if (config->GetString(root, ConfigKey("smtpserver:authhostname"), hostName) != 0 || hostName.length == 0) {
        char name[256] = {};
        // The buffer starts zeroed and its last byte is withheld from the call, so the name is
        // terminated even if it was cut to fit.
        if (gethostname(name, sizeof name - 1) == 0)
            hostName.Set(static_cast<int32_t>(strlen(name)), name);
    }
    CStr realm;
    if (config->GetString(root, ConfigKey("smtpserver:authdomain"), realm) != 0 || realm.length == 0) {
        // Without this environment variable the realm is the empty text, not a null pointer.
        const char* domain = std::getenv("USERDOMAIN");
        realm.Set(domain ? static_cast<int32_t>(strlen(domain)) : 0, domain ? domain : "");
    }
    CStr external;
    if (config->GetString(root, ConfigKey("smtpserver:authexthost"), external) != 0 || external.length == 0) {
        const char* known = nullptr;
        if (publicHost && publicHost->GetPublicHostOrAddress(&known) == kPublicHostOk && known)
            external.Set(static_cast<int32_t>(strlen(known)), known);
    }
    int rc = authenticator.Init("SMTPServer", "smtp", hostName.data ? hostName.data : "", realm.data ? realm.data : "",
                                external.data ? external.data : "", userDB, GetLog());
    if (rc != 0)
        Log(kLogConfig, kLogCritical, "SASL Authentication Initialization failure %s (%x)", AuthResultText(rc),
            static_cast<unsigned>(rc));

    CStr users;
    config->GetPassword(root, ConfigKey("smtpserver:authenticationusers"), users);
    // Runs even when the key is empty, so that users removed from the section do not stay from an
    // earlier configuration.
    authenticator.ClearUsers();
    if (users.length > 0) {
        CSZList* items = users.Tokenize(",", 8, "", 0, 0, 0);
        for (int32_t i = 0; items && i < items->count; ++i) {
            const char* item = items->items[i];
            // The entry is split at its first colon, so a password may contain colons but no
            // comma: "ann:a:b" gives the user ann and the password a:b. An entry without a colon
            // is skipped.
            const char* colon = strchr(item, ':');
            if (!colon)
                continue;
            std::string name(item, static_cast<size_t>(colon - item));
            authenticator.AddUser(name.c_str(), colon + 1);
        }
        // The passwords lie in two places, the split entries and the text they came from, and both
        // are overwritten before their memory is released. OPENSSL_cleanse is used because a plain
        // memset before a delete may be optimized away.
        for (int32_t i = 0; items && i < items->count; ++i)
            OPENSSL_cleanse(items->items[i], strlen(items->items[i]));
        delete items;
        OPENSSL_cleanse(users.data, static_cast<size_t>(users.length));
    }
}

void CSMTPServer::ConfigureSenders(CConfig* config, CXMLElement* root)
{
    senderLists.Configure(*config, root, GetLog());
    int32_t minutes = 0;
    config->GetInt(root, ConfigKey("smtpserver:autologinmaxtime"), &minutes);
    // Minutes become seconds, so 30 gives 1800; zero and negative values give 0. The widening to
    // 64 bits comes before the multiplication, which therefore cannot overflow.
    settings.autoLoginSeconds = minutes > 0 ? int64_t{minutes} * 60 : 0;
    config->GetBool(root, ConfigKey("smtpserver:userrestrictsend"), &settings.userRestrictSend);
    config->GetBool(root, ConfigKey("smtpserver:authrestrict"), &settings.authRestrict);
}

// May run again while sessions exist, which is why lists are cleared before they are filled and
// the existing connections are updated. The order of the calls matters, as noted at the steps that
// depend on it. Without a configuration it returns 0 and changes nothing.
int CSMTPServer::Configure(CConfig* config, CXMLElement* root, int flag)
{
    if (!config)
        return 0;
    CStr probe;
    // Only the result code matters here, not the text: it tells whether the descriptor knows the
    // spam keys at all. The helpers get the answer as a flag and leave those keys alone when it is
    // false.
    const bool spamSection = config->GetString(root, ConfigKey("spamblocker:alwaysallowedip"), probe) != -2;
    if (CLog* log = GetLog()) {
        log->Configure(config, root, GetSectionName());
        // Clients' commands reach its lines.
        log->SetEscapeControls(true);
    }
    Log(kLogConfig, kLogVerbose, "Initializing %s...", GetDisplayName());
    ConfigureConversationLog(config, root);
    // Must precede ConfigureFilters, which puts its match lists on the plain port and, if there is
    // one, on the SSL port.
    CMultiplexedServer::Configure(config, root, GetSectionName(), kDefaultPort, kDefaultSSLPort, GetLog());
    ConfigureFilters(config, root, spamSection);

    CSZList* users = nullptr;
    configuredUsers.clear();
    if (config->GetList(root, ConfigKey("smtpserver:users"), &users) == 0 && users) {
        for (int32_t i = 0; i < users->count; ++i)
            configuredUsers.emplace_back(users->items[i]);
    }
    // Also reached when the lookup failed and the pointer is still null; deleting null does
    // nothing.
    delete users;
    // localUsers only starts as a copy of the section's users; SetUsers may replace it later,
    // while configuredUsers keeps what the section said.
    localUsers = configuredUsers;
    recipients.Attach(GetLog(), this, localAddresses);
    recipients.validity.users = configuredUsers;
    recipients.Configure(*config, root, spamSection);
    ConfigureSenders(config, root);

    int32_t connectionCount = 4;
    config->GetInt(root, ConfigKey("smtpserver:connections"), &connectionCount);
    SetConnectionCount(connectionCount > 0 ? connectionCount : 1);
    // No client address holds more than its share of the sessions.
    int32_t share = 0;
    config->GetInt(root, ConfigParam("connectionsperaddress"), &share, GetSectionName());
    SetAddressShare(share);
    int32_t sizeKB = static_cast<int32_t>(CSMTPServerSettings::kDefaultMaxMessageSize / 1024);
    // The key is in kilobytes, so 10240 becomes 10485760 bytes, multiplied in 64 bits. When the
    // key is not defined the present limit stays.
    if (config->GetInt(root, ConfigKey("smtpserver:maxmessagesize"), &sizeKB) != -2)
        settings.maxMessageSize = static_cast<int64_t>(sizeKB) * 1024;
    int32_t linesCheck = 0;
    config->GetBool(root, ConfigKey("smtpserver:maxmessagelinescheck"), &linesCheck);
    // Cleared first, so that switching the check off also drops a limit set by an earlier
    // configuration.
    settings.maxMessageLines = 0;
    if (linesCheck)
        config->GetInt(root, ConfigKey("smtpserver:maxmessagelines"), &settings.maxMessageLines);
    dkimPolicy.Configure(*config, root, spamSection);
    int32_t receiveRate = 1048576;
    int32_t sendRate = 1048576;
    config->GetLong(root, ConfigKey("smtpserver:maxrecvbps"), &receiveRate);
    config->GetLong(root, ConfigKey("smtpserver:maxsendbps"), &sendRate);
    SetMaxBps(receiveRate, sendRate);
    int32_t seconds = 60;
    config->GetLong(root, ConfigKey("smtpserver:timeout"), &seconds);
    SetTimeout(seconds > 0 ? seconds : 60);
    int32_t dataSeconds = CSMTPServerSettings::kDefaultDataTimeout;
    config->GetInt(root, ConfigKey("smtpserver:datatimeout"), &dataSeconds);
    settings.dataTimeout = dataSeconds > 0 ? dataSeconds : CSMTPServerSettings::kDefaultDataTimeout;
    int32_t duration = 6000;
    config->GetLong(root, ConfigKey("smtpserver:duration"), &duration);
    SetDuration(duration > 0 ? duration : 0);
    int32_t lineLength = CSMTPServerSettings::kDefaultMaxCommandLength;
    config->GetInt(root, ConfigKey("smtpserver:maxcommandlength"), &lineLength);
    // SMTP requires a server to accept command lines of 512 octets, so a smaller setting is raised
    // to that.
    settings.maxCommandLength = lineLength >= 512 ? lineLength : 512;
    // Connections that exist already take the new length too. The cast relies on the pool holding
    // only CServerConnection objects, as CreateConnection makes them.
    for (int32_t i = 0; i < connections.count; ++i)
        static_cast<CServerConnection*>(connections.GetAt(i))->maxCommandLength = settings.maxCommandLength;

    settings.primaryDomain = ReadLocalDomains(*config, root, localDomains);
    settings.serverName = settings.primaryDomain;
    // The name falls back from the primary domain to the machine's full name and then to
    // "localhost", so it is not empty when the greeting and the shutdown reply use it.
    if (settings.serverName.empty()) {
        CStr machine;
        GetLocalFQDN(machine);
        settings.serverName = machine.length > 0 ? machine.data : "localhost";
    }
    settings.buildText.Set(0, "");
    settings.buildText.AppendSz(ApplicationBuild());
    ConfigureGreeting(config, root);

    config->GetString(root, ConfigKey("smtpserver:goodbyespecial"), settings.goodbyeSpecial);
    config->GetBool(root, ConfigKey("smtpserver:allowauthentication"), &settings.allowAuthentication);
    ConfigureAuthentication(config, root);
    config->GetInt(root, ConfigKey("smtpserver:maxauths"), &settings.maxAuths);
    config->GetChoice(root, ConfigKey("smtpserver:maxauthsaction"), &settings.maxAuthsAction);
    int32_t failureAddresses = CAuthFailureTable::kDefaultMaxAddresses;
    config->GetInt(root, ConfigKey("smtpserver:authfailureaddresses"), &failureAddresses);
    authFailures.SetMaxAddresses(failureAddresses);
    config->GetInt(root, ConfigKey("smtpserver:maxsenders"), &settings.maxSenders);
    config->GetChoice(root, ConfigKey("smtpserver:maxsendersaction"), &settings.maxSendersAction);
    config->GetBool(root, ConfigKey("smtpserver:starttls"), &settings.startTLS);
    config->GetBool(root, ConfigKey("smtpserver:secureauth"), &settings.secureAuth);
    // STARTTLS needs credentials even without an SSL port: the configured
    // certificate, else the machine's self-signed one.
    if (settings.startTLS) {
        CStr certificate;
        config->GetString(root, ConfigParam("sslcert"), certificate, GetSectionName());
        // The setting stays on after a failure; OffersStartTLS also asks for credentials, so the
        // extension is not advertised without them.
        if (EnsureCredentials(certificate.data) != 0)
            Log(kLogWarning, kLogGeneral, "STARTTLS is not offered: no usable certificate");
    }

    senderChecks.Configure(*config, root, spamSection, GetLog());
    config->GetBool(root, ConfigKey("smtpserver:addressautocomplete"), &settings.addressAutoComplete);

    AdjustConnections();
    // A disabled component, or one with both ports at 0, has nothing to listen on and reports 1,
    // the same result as a server outside an application.
    if (!IsEnabled() || (plain.port == 0 && !(ssl && ssl->port != 0)))
        return 1;
    CServiceApp* app = ServiceAppOf(*this);
    return app ? app->StartListeningServer(this) : 1;
}
