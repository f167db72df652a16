/*
 * Hands queued mail to SMTP sessions and turns broken connections into failed deliveries.
 * StartConnection feeds a session without a message from the queue and sets the state it goes on
 * from; OnConnectionError logs a failure and passes it to the session, which still holds its
 * message. The queue and the outcome each keep their own copy of the stores and the clock, so the
 * setters write both. SetStores has to come before Configure, which looks at the Queue store
 * before it fills the pool of sessions.
 */
#include "smtp/relay/smtp_relay.h"

#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/pipeline/unclean_end_counts.h"
#include "message/store_email.h"
#include "net/socket.h"
#include "smtp/relay/smtp_client_connection.h"
#include "storage/email_store.h"

#include <cstring>

CSMTPRelay::CSMTPRelay(CEmailProcessor* processor)
    : CServiceAppComponent("SMTP Relay", "smtpsender"), CMultiplexedClient("SMTPSender", 4),
      processor(processor), resolver(std::make_unique<CDnsRelayResolver>())
{
    // No host is known yet, only the standard SMTP port. The routes and the outcome get pointers
    // to members of the relay, so a later refill of the local domains needs no new hand-over.
    defaultEndpoint.Set(nullptr, 25, 0);
    routes.mailServer.Set(nullptr, 25, 0);
    routes.localDomains = &localDomains;
    outcome.counters = &counters;
}

CSMTPRelay::~CSMTPRelay()
{
    // The sessions point back at the relay: they go first.
    for (int32_t i = 0; i < connections.count; ++i)
        delete connections.GetAt(i);
    // With the count at zero, the base class destructors find no session left in the list.
    connections.count = 0;
}

void CSMTPRelay::SetStores(CEmailStore* queueStore, CEmailStore* outStore, CEmailStore* retryStore,
                           CEmailStore* errorStore, CEmailStore* sentStore)
{
    RelayStores stores;
    stores.queue = queueStore;
    stores.out = outStore;
    stores.retry = retryStore;
    stores.error = errorStore;
    stores.sent = sentStore;
    stores.fileWork = &fileWork;
    queue.stores = stores;
    outcome.stores = stores;
    outcome.report.queue = queueStore;
    outcome.report.workStore = outStore;
}

void CSMTPRelay::PrepareSelect(CSocketSet* set)
{
    CMultiplexer::PrepareSelect(set);
    fileWork.Release();
}

void CSMTPRelay::CrashRecovery()
{
    if (queue.stores.out)
        queue.TakeFirst(CUncleanEndCounts(queue.stores.out->Files().Folder()).Names());
}

void CSMTPRelay::SetClock(ClockSource source)
{
    // Retry times and the scan that compares them with the present must run on one clock, or
    // messages would come due too early or too late.
    queue.clock = source;
    outcome.clock = source;
}

void CSMTPRelay::RegisterCounters()
{
    counters.Register(GetStatistics());
}

void CSMTPRelay::FlushLogsDue()
{
    CServiceAppComponent::FlushLogsDue();
    if (protocolLog)
        protocolLog->FlushDue();
}

int64_t CSMTPRelay::GetMemoryUsage(CStr& report)
{
    return CServiceAppComponent::GetMemoryUsage() + GetMemorySize() + static_cast<int64_t>(sizeof *this);
}

CClientConnection* CSMTPRelay::NewConnection()
{
    auto* session = new CSMTPClientConnection(this);
    session->endpoint.Set(defaultEndpoint.host.data, defaultEndpoint.port, 0);
    return session;
}

CSMTPClientConnection* CSMTPRelay::Session(CMultiplexerConnection* connection)
{
    return static_cast<CSMTPClientConnection*>(connection);
}

void CSMTPRelay::SendAllTo(const char* host, int32_t port)
{
    // The last argument is the SSL flag, so a smart host set up with SSL loses it here.
    // Credentials stay as they were.
    defaultEndpoint.Set(host, port, 0);
    routes.mailServer.Set(host, port, 0);
    routes.smartHost.Set(host, port, 0);
}

const std::string& CSMTPRelay::ReceivedByAddress() const
{
    return localHostName.empty() ? publicAddress : localHostName;
}

CClientMechanism* CSMTPRelay::CreateAuthMechanism(int mechanism)
{
    const char* name = AuthMechName(mechanism);
    return name ? authClient.CreateMechanism(name) : nullptr;
}

int CSMTPRelay::StartConnection(CMultiplexerConnection* connection, CSocketSet*)
{
    CSMTPClientConnection* session = Session(connection);
    if (!session)
        return 0;
    if (!session->Message()) {
        // The scan goes first so that a retry message that has just come due can be taken by the
        // very next call.
        queue.ScanRetries();
        if (std::unique_ptr<CStoreEmail> message = queue.TakeNext())
            session->SetMessage(std::move(message));
    }
    if (session->Message()) {
        session->SetState(CSMTPClientConnection::kProcessRecipients);
        return 1;
    }
    // With nothing left to send, an open connection is ended by QUIT, which counts as work; only
    // an unconnected session goes idle.
    if (session->connected) {
        session->SetState(CSMTPClientConnection::kQuit);
        return 1;
    }
    session->Idle();
    return 0;
}

int CSMTPRelay::OnConnectionError(CMultiplexerConnection* connection, int code, const char* text)
{
    CSMTPClientConnection* session = Session(connection);
    if (!session)
        return 1;
    const char* host = session->endpoint.host.data ? session->endpoint.host.data : "";
    const long port = session->endpoint.port;
    if (session->GetState() == CSMTPClientConnection::kConnect) {
        CLog* log = GetLog();
        // The reason is added only when the log takes debug detail; otherwise a shorter line goes
        // out at the verbose level.
        if (log && log->GetLevel() >= kLogDebug && log->Passes(kLogError, kLogDebug))
            Log(kLogError, kLogDebug, "Couldn't connect to server %s:%ld (%s)", host, port,
                text && *text ? text : "no further detail");
        else
            Log(kLogError, kLogVerbose, "Couldn't connect to server %s:%ld", host, port);
        session->OnCommunicationFailure("Couldn't connect to server");
        return 1;
    }
    CStr line;
    // A failed TLS handshake says why in the socket's error text.
    const CStr* tlsError = session->socket && session->socket->errorText.length > 0 ? &session->socket->errorText
                                                                                   : nullptr;
    if (tlsError) {
        line.Format("Communicating with server %s:%ld (%s)", host, port, tlsError->data);
    } else if (text && std::strcmp(text, "None") == 0) {
        // What the server sent of a reply that never completed.
        const CStr& received = session->receive;
        if (received.length > 0) {
            // Trailing line ends and blanks go before the cut, so "220 ready\r\n" is shown as "220
            // ready" and a reply of 600 characters as its first 512.
            std::string shown(received.data, static_cast<size_t>(received.length));
            while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n' || shown.back() == ' '))
                shown.pop_back();
            if (shown.size() > 512)
                shown.resize(512);
            line.Format("Server %s:%ld  responded '%s'", host, port, shown.c_str());
        } else {
            line.Format("Communicating with server %s:%ld", host, port);
        }
    } else if (text && *text) {
        line.Format("Communicating with server %s:%ld (%s)", host, port, text);
    } else {
        line.Format("Communicating with server %s:%ld", host, port);
    }
    // The line may hold text from the server, so it is passed as an argument: a percent sign in it
    // must not be read as a format.
    Log(kLogError, kLogDebug, "%s", line.data);
    session->OnCommunicationFailure(line.data);
    return 1;
}
