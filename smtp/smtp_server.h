// The SMTP Server component: the listening server of the section
// "smtpserver" on its plain and SSL ports, one CSMTPServerConnection per
// client, and what the sessions share: the settings, the connection and
// relay IP filters, the authentication layer, the table of blocked client
// addresses, the conversation log "SMTPIn" and the statistics counters.
// Main loop thread only; no lock.
#pragma once

#include "core/service/component.h"
#include "core/statistics/named_counters.h"
#include "mailcore/pipeline/mail_store_user.h"
#include "mailcore/app/multiplexer_owner.h"
#include "mailcore/app/server_users.h"
#include "message/local_domains.h"
#include "net/auth_authenticator.h"
#include "net/ip_match_list.h"
#include "net/multiplexed_server.h"
#include "smtp/sender_check_settings.h"
#include "smtp/sender_lists.h"
#include "smtp/smtp_auth_failure_table.h"
#include "smtp/smtp_blocked_ip_table.h"
#include "smtp/smtp_dkim_policy.h"
#include "smtp/smtp_counters.h"
#include "smtp/recipient_policy.h"
#include "smtp/smtp_server_settings.h"
#include "storage/file_sync_pool.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEmailStore;
class CIPLocation;
class CLocalAddressTable;
class CPublicHost;
class CStoreEmail;
class CUserDB;

class CSMTPServer : public CServiceAppComponent,
                    public CMultiplexedServer,
                    public CServerUsers,
                    public CMailStoreUser,
                    public CMultiplexerOwner,
                    public CSMTPCounterSink {
public:
    // The counters of RegisterCounters, in the order of kCounterNames.
    using Counter = SMTPCounter;
    using enum SMTPCounter;
    static const char* const kCounterNames[kCounterCount];
    // Its configuration section, and the ports it listens on while the
    // section names none.
    static constexpr const char* kSectionName = "smtpserver";
    static constexpr int32_t kDefaultPort = 25;
    static constexpr int32_t kDefaultSSLPort = 465;

    // The tables are the application's and outlive the component; any may
    // be null.
    CSMTPServer(CUserDB* userDB, CLocalAddressTable* localAddresses, CIPLocation* ipLocation);
    ~CSMTPServer() override;

    // Reads the section, rebuilds the filters and lists and starts listening
    // through the application; the listening result (1 when nothing is to
    // listen).
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    void Disable() override;
    // The component's start and the multiplexer's: the pool takes clients.
    void Start() override { CMultiplexer::Start(); }
    // The component's stop at the end of the service and the multiplexer's
    // when the component is switched off: it stops listening.
    void Stop() override;
    void RegisterCounters() override;
    int64_t GetMemoryUsage(CStr& report) override;

    // A new session (its states are added by Init, which the pool calls).
    CMultiplexerConnection* CreateConnection() override;
    // The connection filter refused peerAddress: logged at Full (Debug names
    // the disallowed pattern).
    void OnRefused(const char* peerAddress) override;
    // Private addresses and those that may relay by their address hold
    // connections beyond the per-address share.
    bool IsBeyondShare(const char* address) override;

    CServerUsers* ServerUsers() override { return this; }
    std::vector<std::string> ConfiguredUsers() override { return configuredUsers; }
    void SetUsers(std::vector<std::string> users) override { localUsers = std::move(users); }
    void SetProductText(const char* productName, const char* version) override;
    CMailStoreUser* MailStoreUser() override { return this; }
    void ConnectStores(CMailStores& stores, CEmailProcessor* processor) override;
    CMultiplexerOwner* MultiplexerOwner() override { return this; }
    std::vector<CMultiplexer*> Multiplexers() override { return {this}; }

    // The periodic save of the greylist; 1 when it saved.
    int IdleWork(int idlePasses) override;
    // The component's log and the conversation log.
    void FlushLogsDue() override;
    // Whether address may relay by its address (CRelayRules::IsRelayAllowed).
    bool IsRelayAllowed(const char* address, const char* verb, int* explicitMark, bool log)
    {
        return recipients.relay.IsRelayAllowed(address, verb, explicitMark, log);
    }

    // Whether a session may advertise and take STARTTLS: on, with credentials.
    bool OffersStartTLS() const;
    // The largest message taken: MaxMessageSize, or less when a process
    // would not keep a message that large (the archive store's file limit).
    int64_t MessageSizeLimit() const;
    // Blocks address for an hour unless it is a private one; whether it did.
    bool BlockAddress(const char* address);
    // Whether address is blocked now (never a private one).
    bool IsBlocked(const char* address);
    // One more failed authentication from address: its failures within the
    // hour over all sessions (CAuthFailureTable).
    int32_t CountAuthFailure(const char* address);
    // Adds to a counter; nothing before RegisterCounters.
    void Count(Counter which, int64_t amount = 1) override;
    // Logs a received message before its move into the In store
    // (CSMTPHandOff makes the move durable off the loop).
    void LogReceived(CStoreEmail& message);
    // Logs whether a received message was moved into the In store, and
    // counts it.
    void NoteStored(CStoreEmail& message, bool stored, bool tls);
    // A received message with no In store to take it: logged, deleted from
    // the Recv store and counted.
    void DropReceived(CStoreEmail& message, bool tls);
    // Where the greeting host comes from when no special greeting is set;
    // not owned, null for none.
    void SetPublicHost(CPublicHost* host) { publicHost = host; }
    // The time the blocks, the sessions and their probe guards are measured
    // against (seconds since 1970); sessions made before take it too.
    void SetClock(ClockSource source);
    // Local senders must be known users: userrestrictsend is on and the
    // users list or the local-address table has an entry.
    bool SendRestrictionActive() const;
    // address is on the users list (without regard to case).
    bool IsListedUser(const char* address) const;
    // The next value of the message counter that message names carry.
    uint32_t NextMessageNumber() { return ++messageCounter; }
    // Whether a message of this name, made at now, is in the Recv or the In
    // store. The counter starts again with each server, so a server started
    // again within the second its predecessor stopped (a crash and an
    // immediate restart) makes the names that one made: a name taken must be
    // passed over, or the new file would take the place of a message already
    // acknowledged. Only names of the second of this server's first name (or
    // an earlier one) can be, and only those are looked for.
    bool MessageNameTaken(const char* name, time_t now);

    CSMTPServerSettings settings;
    CAuthenticator authenticator;
    CLocalDomains localDomains;
    CIPMatchList relayFilter;
    // The recipient rules and the greylist.
    CRecipientPolicy recipients;
    CSenderLists senderLists;
    CSenderCheckSettings senderChecks;
    std::unique_ptr<CLog> conversationLog;  // "SMTPIn", while smtplogging is on
    CUserDB* userDB;                        // not owned
    CLocalAddressTable* localAddresses;     // not owned
    CIPLocation* ipLocation;                // not owned
    CEmailStore* recvStore = nullptr;       // not owned
    CEmailStore* inStore = nullptr;         // not owned
    CEmailProcessor* processor = nullptr;   // not owned; asked at DATA whether mail may come in now
    std::vector<std::string> localUsers;
    SMTPDKIMPolicy dkimPolicy;
    // Syncs the received messages' files and folders off the main loop.
    CFileSyncPool syncPool;

private:
    // Counts a received message and flushes the conversation log.
    void CountReceived(CStoreEmail& message, bool tls);
    void ConfigureConversationLog(CConfig* config, CXMLElement* root);
    void ConfigureFilters(CConfig* config, CXMLElement* root, bool spamSection);
    void ConfigureGreeting(CConfig* config, CXMLElement* root);
    void ConfigureAuthentication(CConfig* config, CXMLElement* root);
    // The sender rules of MAIL: the sender lists and the restriction,
    // auto-login, limit and completion keys.
    void ConfigureSenders(CConfig* config, CXMLElement* root);
    // The build text of the application the component runs in.
    const char* ApplicationBuild() const;

    std::vector<std::string> configuredUsers;
    CBlockedIPTable blocked;
    CAuthFailureTable authFailures;
    CPublicHost* publicHost = nullptr;  // not owned
    ClockSource clock = SystemSeconds;
    CNamedCounters counters{kCounterNames};
    uint32_t messageCounter = 0;
    time_t firstNameSecond = 0;  // of the first name made; 0 before it
};
