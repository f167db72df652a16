// The SMTP Relay component: the client multiplexer of the section
// "smtpsender" that delivers the Queue store. Each idle session is given
// the next queued message (moved into the Out store) after due messages of
// the Retry store went back to the Queue store; the session delivers it and
// hands the outcome back, and the message goes on to the Sent, Retry or
// Error store or is deleted. The relay lends its sessions the settings,
// the endpoints of the mail server and the smart host, the credentials,
// the HELO lines, the authentication context, the log and the protocol log
// "SMTPOut". Its roles beside the component and the multiplexer are
// members: the queue is the loop waiter, the outcome the store owner; the
// counters, the administration verbs, its share of the mail server's
// stores and the multiplexer it is to the main loop are objects of their
// own. Main loop thread only; no lock.
#pragma once

#include "core/service/component.h"
#include "foundation/containers/sz_list.h"
#include "foundation/time/clock_source.h"
#include "mailcore/app/single_multiplexer.h"
#include "message/local_domains.h"
#include "message/ndr_settings.h"
#include "net/auth_client.h"
#include "net/auth_info.h"
#include "net/host_port.h"
#include "net/multiplexed_client.h"
#include "smtp/relay/relay_counters.h"
#include "smtp/relay/relay_outcome.h"
#include "smtp/relay/relay_queue.h"
#include "smtp/relay/relay_routes.h"
#include "smtp/relay/relay_routes_resolver.h"
#include "smtp/relay/relay_store_user.h"
#include "smtp/relay/smtp_relay_settings.h"
#include "smtp/relay/smtp_relay_verbs.h"
#include "storage/deferred_file_work.h"
#include "storage/file_sync_pool.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CEmailProcessor;
class CEmailStore;
class CPublicHost;
class CSMTPClientConnection;
class CStoreEmail;

class CSMTPRelay : public CServiceAppComponent, public CMultiplexedClient {
public:
    // processor stays the application's (null for a relay of its own, whose
    // reports go straight to the Queue store).
    explicit CSMTPRelay(CEmailProcessor* processor);
    ~CSMTPRelay() override;

    // Reads the section, rebuilds the routing tables and the HELO lines,
    // sets up the resolver and the authentication context, and fills the
    // pool of sessions when the Queue store's folder can be used. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    void Start() override { CMultiplexer::Start(); }
    void Stop() override { CMultiplexer::Stop(); }
    void RegisterCounters() override;
    int64_t GetMemoryUsage(CStr& report) override;
    // The component's log and the protocol log.
    void FlushLogsDue() override;
    // The application lends the relay its share of the stores
    // (relay_store_user.h).
    CMailStoreUser* MailStoreUser() override { return &storeUser; }
    // After an unclean end, once the stores were cleansed: the messages that
    // were in Out then, back in the Queue, are the first to go again.
    void CrashRecovery() override;
    // The relay is its own multiplexer, polled with the Queue store's folder
    // watch beside it: a message queued wakes the loop, and idle sessions
    // find the queue empty without reading the watch each.
    CMultiplexerOwner* MultiplexerOwner() override { return &polled; }
    // Also hands the sessions' gathered folder syncs and deletes of
    // delivered messages to the sync pool, a group at a time.
    void PrepareSelect(CSocketSet* set) override;
    // EMAILSTORESENTFWD, EMAILSTOREERRORFWD, SMTPRELAYTESTCONNECTION
    // (smtp_relay_verbs.h).
    CAdminVerbSource* VerbSource() override { return &verbs; }

    // The stores the relay moves messages through; any may be null. They
    // stay the caller's.
    void SetStores(CEmailStore* queue, CEmailStore* out, CEmailStore* retry, CEmailStore* error,
                   CEmailStore* sent);

    // A new session towards the mail server, holding no message. Every
    // connection of the relay is made here (final), so the relay knows each
    // for a session.
    CClientConnection* NewConnection() final;
    // Gives an idle session work: the retry scan (at most once per quarter
    // of the retry period), then the next queued message that is not
    // looping. 1 when the session was given work (a message, or the QUIT
    // of a connection still open), else 0.
    int StartConnection(CMultiplexerConnection* connection, CSocketSet* set) override;
    // A connect failed, or a connection broke or timed out: logged, and the
    // session's current destination fails as a communication failure. 1.
    int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text) override;
    // The end of a session: the message (in the Out store) goes to the
    // Sent or Retry store, or fails.
    RelayFinish Finish(CStoreEmail& message) { return outcome.Finish(message); }

    // --- What the sessions read ---
    // A new client mechanism for the mechanism flag, owned by the caller;
    // null when the authentication context has none.
    CClientMechanism* CreateAuthMechanism(int mechanism);
    const CRelayRoutes& Routes() const { return routes; }
    CRelayResolver& Resolver() { return *resolver; }
    // The mail server's and the smart host's endpoint and credentials; the
    // smart host has no host (port -1) while usesmarthost is off.
    const CHostPort& MailServer() const { return routes.mailServer; }
    const CAuthInfo& MailServerCredentials() const { return mailServerCredentials; }
    const CHostPort& SmartHost() const { return routes.smartHost; }
    const CAuthInfo& SmartHostCredentials() const { return smartHostCredentials; }
    // Points both endpoints at host and port and turns the smart host on, so
    // that every message goes there (the load tester's relay). Configure
    // does it when sendalltohost is set.
    void SendAllTo(const char* host, int32_t port);
    const std::string& RemoteHeloLine() const { return remoteHelo; }
    const std::string& LocalHeloLine() const { return localHelo; }
    // The primary local domain; empty when there is none.
    const std::string& PrimaryDomain() const { return primaryDomain; }
    // The protocol log "SMTPOut" while smtplogging is on, else null.
    CLog* ProtocolLog() const { return protocolLog.get(); }
    // The text the Received: line names this machine by: the local host
    // name, else the public address; empty when neither is known.
    const std::string& ReceivedByAddress() const;
    CEmailStore* SentStore() const { return outcome.stores.sent; }
    // The application's processor, through which forwarded messages go
    // (not owned; null for a relay of its own until the stores are lent).
    CEmailProcessor* Processor() const { return processor; }
    void SetProcessor(CEmailProcessor* given) { processor = given; }
    // The Sent store for kind 1, the Error store for any other kind; null
    // while the stores are not set.
    CEmailStore* GetStore(int32_t kind) const { return kind == 1 ? outcome.stores.sent : outcome.stores.error; }
    // The stores the administration's store verbs reach through the relay:
    // the Error store and the Sent store, which the outcome moves messages
    // into.
    CStoreOwner* StoreOwner() override { return &outcome; }
    // Where the public host name of the HELO line comes from; not owned,
    // null for none.
    void SetPublicHost(CPublicHost* host) { publicHost = host; }
    // The clock of the retry scan and the retry times (seconds since 1970).
    void SetClock(ClockSource source);
    // Answers the look-ups of MX destinations (the process-wide resolver
    // unless replaced; taken over).
    void SetResolver(std::unique_ptr<CRelayResolver> replacement) { resolver = std::move(replacement); }

    CSMTPRelaySettings settings;

private:
    // The session a connection of the relay is (null for null): the relay
    // made it (CreateConnection).
    static CSMTPClientConnection* Session(CMultiplexerConnection* connection);
    void ConfigureHelo(CConfig& config, CXMLElement* root);
    void ConfigureSmartHost(CConfig& config, CXMLElement* root);
    void ConfigureResults(CConfig& config, CXMLElement* root);

    CEmailProcessor* processor;             // not owned
    CPublicHost* publicHost = nullptr;      // not owned
    CRelayRoutes routes;
    std::unique_ptr<CRelayResolver> resolver;
    // Before the queue and the outcome, which hand them work: they outlive
    // them.
    CFileSyncPool fileSyncs;
    CDeferredFileWork fileWork{fileSyncs};
    CRelayQueue queue;
    CRelayOutcome outcome;
    CNDRSettings reportSettings;
    CSZList administrators;
    CAuthInfo mailServerCredentials;
    CAuthInfo smartHostCredentials;
    CAuthClient authClient;
    std::unique_ptr<CLog> protocolLog;
    CLocalDomains localDomains;
    std::string primaryDomain;
    std::string remoteHelo = "HELO";
    std::string localHelo = "HELO";
    std::string publicAddress;
    std::string localHostName;
    CRelayCounters counters;
    CSMTPRelayVerbs verbs{*this};
    CRelayStoreUser storeUser{*this};
    CSingleMultiplexer polled{*this, &queue};
};
