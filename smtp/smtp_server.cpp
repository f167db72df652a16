/*
 * Holds what the SMTP sessions share: the settings, the Recv and In stores, the blocked addresses,
 * the failed logins, the greylist and the counters. CreateConnection gives each session a pointer
 * to the server, so the sessions must go before its members. ConnectStores supplies the stores and
 * the processor, which the name check and the size limit then consult. Blocks, failure counts and
 * greylist saves read one clock, which SetClock can replace.
 */
#include "smtp/smtp_server.h"

#include "core/statistics/statistics.h"
#include "core/xml/xml_writer.h"
#include "host/service_app.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/pipeline/mail_stores.h"
#include "mailcore/local_address_table.h"
#include "message/private_address.h"
#include "smtp/smtp_server_connection.h"

#include <algorithm>
#include <strings.h>
#include <unistd.h>

const char* const CSMTPServer::kCounterNames[kCounterCount] = {
    "EmailRecv",           "EmailRecvSSL",         "EmailRecvKBytes",
    "EmailRecvInvalidRecip", "EmailRecvBlockRelay", "EmailRecvBlockGrey",
    "EmailRecvBlockSender", "EmailRecvBlockRecip",  "EmailRecvBlockIP",
};

CSMTPServer::CSMTPServer(CUserDB* users, CLocalAddressTable* addresses, CIPLocation* location)
    : CServiceAppComponent("SMTP Server", kSectionName),
      CMultiplexedServer("smtpserver", 4, 25),
      userDB(users),
      localAddresses(addresses),
      ipLocation(location)
{
    // The policy points at this object's own relayFilter, so changes to the filter count at once.
    recipients.relay.filter = &relayFilter;
}

CSMTPServer::~CSMTPServer()
{
    // Listening ends first, so that no new session joins the list being deleted.
    StopListening();
    // The sessions refer to the server: they go before its members.
    connections.DeleteAll();
}

CMultiplexerConnection* CSMTPServer::CreateConnection()
{
    auto* connection = new CSMTPServerConnection(this, clock);
    connection->maxCommandLength = settings.maxCommandLength;
    connection->messageData.dumping = CDKIMDump::Wanted();
    return connection;
}

// A private address is settled before the relay rules are asked; a null or empty one answers
// false.
bool CSMTPServer::IsBeyondShare(const char* address)
{
    return address && *address && (IsPrivateIPAddress(address) || IsRelayAllowed(address, nullptr, nullptr, false));
}

void CSMTPServer::OnRefused(const char* peerAddress)
{
    CLog* log = GetLog();
    if (!log || !log->Passes(kLogMessage, kLogFull))
        return;
    // The match list is searched for the pattern only when the debug level will print it; at the
    // full level alone the plain line is enough.
    const char* pattern = nullptr;
    if (log->Passes(kLogMessage, kLogDebug) && plain.socket.matchList)
        pattern = plain.socket.matchList->FindDisallowed(peerAddress);
    if (pattern)
        log->Printf(kLogMessage, kLogDebug, "Connection from client '%s' refused, blocked by '%s'.", peerAddress,
                    pattern);
    else
        log->Printf(kLogMessage, kLogFull, "Connection from client '%s' refused.", peerAddress);
}

void CSMTPServer::SetProductText(const char* productName, const char* version)
{
    if (productName)
        settings.productName.Set(static_cast<int32_t>(strlen(productName)), productName);
    if (version)
        settings.version.Set(static_cast<int32_t>(strlen(version)), version);
}

void CSMTPServer::ConnectStores(CMailStores& stores, CEmailProcessor* mailProcessor)
{
    // Pointers are kept, not copies: the stores must outlive their use here.
    recvStore = &stores.Get(CMailStores::kRecv);
    inStore = &stores.Get(CMailStores::kIn);
    processor = mailProcessor;
}

int64_t CSMTPServer::MessageSizeLimit() const
{
    // The smaller limit wins: 20 MB in the settings and 10 MB kept by the processor give 10 MB. A
    // kept size of 0 sets no limit of its own.
    const int64_t kept = processor ? processor->LargestMessageKept() : 0;
    return kept > 0 ? std::min(settings.maxMessageSize, kept) : settings.maxMessageSize;
}

bool CSMTPServer::OffersStartTLS() const
{
    return settings.startTLS && credentials != nullptr;
}

// Looks on disk only up to the second of the first call: with that at 1000, a call at 1000 checks
// both stores, one at 1001 answers false unseen. Callers must therefore keep their own names apart
// in later seconds.
bool CSMTPServer::MessageNameTaken(const char* name, time_t now)
{
    if (firstNameSecond == 0)
        firstNameSecond = now;
    if (now > firstNameSecond)
        return false;
    for (CEmailStore* store : {recvStore, inStore}) {
        if (store && access(store->Files().GetPath(name, false).c_str(), F_OK) == 0)
            return true;
    }
    return false;
}

// Later sessions take the clock in CreateConnection; those already running are changed here.
void CSMTPServer::SetClock(ClockSource source)
{
    clock = source;
    for (int32_t i = 0; i < connections.count; ++i) {
        if (CMultiplexerConnection* connection = connections.GetAt(i); connection && connection->machine)
            connection->machine->clockSource = source;
    }
}

// True only when the address was recorded. Private addresses are turned away here and again in
// IsBlocked, so none is ever reported as blocked.
bool CSMTPServer::BlockAddress(const char* address)
{
    if (!address || IsPrivateIPAddress(address))
        return false;
    blocked.Block(address, clock());
    return true;
}

// The switch alone restricts nothing: there must also be a listed user or a local address to
// compare senders with.
bool CSMTPServer::SendRestrictionActive() const
{
    return settings.userRestrictSend && (!localUsers.empty() || (localAddresses && localAddresses->Count() > 0));
}

bool CSMTPServer::IsListedUser(const char* address) const
{
    for (const std::string& user : localUsers) {
        if (address && strcasecmp(user.c_str(), address) == 0)
            return true;
    }
    return false;
}

bool CSMTPServer::IsBlocked(const char* address)
{
    return address && !IsPrivateIPAddress(address) && blocked.IsBlocked(address, clock());
}

// Only counts, private addresses included; blocking takes a separate call to BlockAddress.
int32_t CSMTPServer::CountAuthFailure(const char* address)
{
    return authFailures.Add(address, clock());
}

void CSMTPServer::RegisterCounters()
{
    counters.Register(GetStatistics());
}

void CSMTPServer::Count(Counter which, int64_t amount)
{
    counters.Add(which, amount);
}

int CSMTPServer::IdleWork(int /*idlePasses*/)
{
    return recipients.greylist.SaveIfDue(clock());
}

void CSMTPServer::FlushLogsDue()
{
    CServiceAppComponent::FlushLogsDue();
    if (conversationLog)
        conversationLog->FlushDue();
}

void CSMTPServer::Disable()
{
    StopListening();
}

void CSMTPServer::Stop()
{
    StopListening();
    // Its connections are the sessions it made.
    for (int32_t i = 0; i < connections.count; ++i)
        static_cast<CSMTPServerConnection*>(connections.GetAt(i))->CloseAtShutdown();
}

const char* CSMTPServer::ApplicationBuild() const
{
    CServiceApp* app = ServiceAppOf(*this);
    return app ? app->GetTexts().GetBuild() : "";
}

// The total covers the object and what its members hold outside it. Only the greylist gets an item
// of its own in report, and its bytes are in the total as well.
int64_t CSMTPServer::GetMemoryUsage(CStr& report)
{
    int64_t bytes = GetMemorySize() + CServiceAppComponent::GetMemoryUsage() + static_cast<int64_t>(sizeof *this);
    for (const CStr* text : {&settings.greetHost, &settings.productName, &settings.version, &settings.greetSpecial,
                             &settings.goodbyeSpecial})
        bytes += text->length;
    bytes += relayFilter.GetMemorySize() + blocked.GetMemorySize() + authFailures.GetMemorySize() + senderLists.GetMemorySize();
    if (plain.socket.matchList)
        bytes += plain.socket.matchList->GetMemorySize();
    for (const std::string& user : localUsers)
        bytes += static_cast<int64_t>(user.capacity());
    for (const std::string& user : configuredUsers)
        bytes += static_cast<int64_t>(user.capacity());
    if (conversationLog)
        bytes += conversationLog->GetMemoryUsage();
    if (const CGreylist* greylist = recipients.greylist.greylist.get()) {
        const int64_t greyBytes = greylist->GetMemoryUsage();
        CStr number;
        number.AppendInt64(greyBytes);
        report.AppendSz("<item");
        // The numbers are the lengths of the literals after them ("name" 4, "Greylist" 8) and must
        // change with the text.
        XMLWriteAttribute(report, 4, "name", 8, "Greylist");
        XMLWriteAttribute(report, 5, "bytes", number.length, number.data);
        report.AppendSz("/>");
        bytes += greyBytes;
    }
    return bytes;
}
