// The session's frame: its state table, the dispatch of the states, the
// message it holds, and the recording of failures and the outcome.
#include "smtp/relay/smtp_client_connection.h"

#include "core/logs/log.h"
#include "core/xml/xml_writer.h"
#include "message/email_address.h"
#include "message/store_email.h"
#include "net/auth_client.h"
#include "smtp/relay/relay_results.h"
#include "smtp/relay/smtp_relay.h"

#include <cstring>

namespace {

// One row per session state: its id, the state after it, the state a failure leads to and the name
// the machine knows it by. AddStates turns each row into a CState. RunState returns the next id
// itself, so a handler may go somewhere other than the row's next, as OnHelo does when it picks
// STARTTLS, AUTH or MAIL FROM.
struct StateRow {
    int32_t id;
    int32_t next;
    int32_t errorNext;
    const char* name;
};

using Session = CSMTPClientConnection;

// In the order the table is built; a failing handler or a time-out leaves a
// state for its error-next.
constexpr StateRow kStateTable[] = {
    {Session::kProcessRecipients, Session::kConnect, Session::kFinished, "PROCESSRECIPIENTS"},
    {Session::kWaitMX, Session::kWaitMX, Session::kFinished, "WAITMX"},
    {Session::kConnect, Session::kWaitConnect, Session::kProcessRecipients, "CONNECT"},
    {Session::kWaitConnect, Session::kWaitGreet, Session::kProcessRecipients, "WAITCONNECT"},
    {Session::kWaitGreet, Session::kHelo, Session::kProcessRecipients, "WAITGREET"},
    {Session::kHelo, Session::kWaitHelo, Session::kProcessRecipients, "HELO"},
    {Session::kWaitHelo, Session::kSendMailFrom, Session::kProcessRecipients, "WAITHELO"},
    {Session::kStartTLS, Session::kWaitStartTLS, Session::kProcessRecipients, "STARTTLS"},
    {Session::kWaitStartTLS, Session::kSendAuth, Session::kProcessRecipients, "WAITSTARTTLS"},
    {Session::kSendAuth, Session::kWaitAuthUser, Session::kProcessRecipients, "SENDAUTH"},
    {Session::kAuthStep, Session::kSendMailFrom, Session::kProcessRecipients, "AUTHSTEP"},
    {Session::kWaitAuthUser, Session::kWaitAuthPass, Session::kProcessRecipients, "WAITAUTHUSER"},
    {Session::kWaitAuthPass, Session::kWaitAuthOk, Session::kProcessRecipients, "WAITAUTHPASS"},
    {Session::kWaitAuthOk, Session::kSendMailFrom, Session::kProcessRecipients, "WAITAUTHOK"},
    {Session::kSendMailFrom, Session::kWaitMailFromResp, Session::kProcessRecipients, "SENDMAILFROM"},
    {Session::kWaitMailFromResp, Session::kSendRcptTo, Session::kProcessRecipients, "WAITMAILFROMRESP"},
    {Session::kSendRcptTo, Session::kWaitRcptToResp, Session::kRset, "SENDRCPTTO"},
    {Session::kWaitRcptToResp, Session::kDataReq, Session::kRset, "WAITRCPTTORESP"},
    {Session::kDataReq, Session::kWaitDataReq, Session::kRset, "DATAREQ"},
    {Session::kWaitDataReq, Session::kData, Session::kRset, "WAITDATAREQ"},
    {Session::kData, Session::kWaitDataResp, Session::kRset, "DATA"},
    {Session::kWaitDataResp, Session::kProcessRecipients, Session::kRset, "WAITDATARESP"},
    {Session::kRset, Session::kWaitRset, Session::kQuit, "RSET"},
    {Session::kWaitRset, Session::kProcessRecipients, Session::kQuit, "WAITRSET"},
    {Session::kQuit, Session::kWaitQuit, Session::kProcessRecipients, "QUIT"},
    {Session::kWaitQuit, Session::kProcessRecipients, Session::kProcessRecipients, "WAITQUIT"},
    {Session::kFinished, Session::kFinished, Session::kFinished, "FINISHED"},
};

// True while the session is already winding down with RSET or QUIT. FailRecipients passes this on
// as closing, so that the failure code can tell a failure there from one in the middle of a
// delivery.
bool EndsTransaction(int32_t state)
{
    return state == Session::kQuit || state == Session::kWaitQuit || state == Session::kRset ||
           state == Session::kWaitRset;
}

}  // namespace

// The relay must outlive the session, because the destinations are built on its routes and
// resolver and later calls go back to it through the raw pointer.
CSMTPClientConnection::CSMTPClientConnection(CSMTPRelay* relay)
    : relay(relay), destinations(relay->Routes(), relay->Resolver()), esmtp(relay->settings.esmtp)
{
}

// Defined here rather than in the header, because the header only forward-declares the message and
// mechanism types, and unique_ptr needs them complete to destroy them.
CSMTPClientConnection::~CSMTPClientConnection() = default;

void CSMTPClientConnection::AddStates()
{
    for (const StateRow& row : kStateTable) {
        CState* state = new CState(row.id, row.next, row.errorNext, row.name);
        // A nonzero result means the machine did not take the state, so it is still ours to
        // delete. After a zero result it must not be deleted here.
        if (AddState(&state) != 0)
            delete state;
    }
    machine->startState = kConnect;
    machine->finishedState = kFinished;
    machine->failureState = kProcessRecipients;
}

// Takes ownership of the message, which must not be null. The connection itself is left alone, so
// one still open from the last message can be used again if routing finds the same endpoint.
void CSMTPClientConnection::SetMessage(std::unique_ptr<CStoreEmail> taken)
{
    ClearMessage();
    message = std::move(taken);
    if (relay->settings.headerReceivedFrom) {
        const std::string& by = relay->PrimaryDomain();
        // Built before the state is set, so the Received line is in the envelope before routing or
        // a size calculation can run.
        message->envelope.BuildReceivedLine(message->clientIP, by.c_str(), relay->ReceivedByAddress().c_str());
    }
    // Read again for each message, because the session lives longer than one message and the
    // constructor's copy would go stale if the setting changed.
    esmtp = relay->settings.esmtp;
    SetState(kProcessRecipients);
}

// Resets only what belongs to the message. tlsStarted, serverTakes8Bit, greeting and heloSent
// stay, because they describe the connection: a kept connection goes straight to MAIL FROM without
// a new EHLO and still relies on them. Clearing logPrefix makes the next message's protocol lines
// start with a new prefix.
void CSMTPClientConnection::ClearMessage()
{
    message.reset();
    destinations.Clear();
    refused.clear();
    logPrefix.clear();
    mechanism.reset();
}

int64_t CSMTPClientConnection::GetMemorySize()
{
    return int64_t{receive.capacity} + send.text.capacity + 128;
}

// Send and wait states share a label, as the list shows the phase and not the exact step.
// PROCESSRECIPIENTS, WAITGREET and FINISHED have no label here and come out as Unknown.
const char* CSMTPClientConnection::StatusName(int32_t state)
{
    switch (state) {
    case kWaitMX: return "MX Lookup";
    case kConnect:
    case kWaitConnect: return "Connecting";
    case kHelo:
    case kWaitHelo: return "HELO";
    case kSendAuth:
    case kWaitAuthUser:
    case kWaitAuthPass:
    case kWaitAuthOk:
    case kAuthStep: return "AUTH";
    case kSendMailFrom:
    case kWaitMailFromResp: return "MAILFROM";
    case kSendRcptTo:
    case kWaitRcptToResp: return "RCPTTO";
    case kDataReq:
    case kWaitDataReq: return "DATA";
    case kData:
    case kWaitDataResp: return "DATA...";
    case kRset:
    case kWaitRset: return "RSET";
    case kQuit:
    case kWaitQuit: return "QUIT";
    case kStartTLS:
    case kWaitStartTLS: return "STARTTLS";
    default: return "Unknown";
    }
}

void CSMTPClientConnection::GetDescription(CStr& text)
{
    GetStatusXML(text);
}

// Works between messages as well: without a message there is no sndr element, and without a
// current destination no domain, mxhost or rcpt. Null strings are written as empty elements.
void CSMTPClientConnection::GetStatusXML(CStr& out)
{
    XMLWriteElement(out, -1, "status", -1, StatusName(GetState()));
    if (message) {
        CEmailAddress* sender = message->envelope.GetSender();
        const char* address = sender ? sender->GetAddress(true) : nullptr;
        XMLWriteElement(out, -1, "sndr", -1, address ? address : "");
    }
    if (const CSMTPDestination* current = destinations.current.get()) {
        XMLWriteElement(out, -1, "domain", -1, current->domain.data ? current->domain.data : "");
        XMLWriteElement(out, -1, "mxhost", -1, current->endpoint.host.data ? current->endpoint.host.data : "");
        if (!current->recipients.empty())
            XMLWriteElement(out, -1, "rcpt", -1, current->JoinRecipients(",").c_str());
    }
}

// Never null, so callers can hand it straight to a %s.
const char* CSMTPClientConnection::Host() const
{
    return endpoint.host.data ? endpoint.host.data : "";
}

// Returns the id of the state to go to. CONNECT and FINISHED lean on the base class; the other ids
// go to Step.
int CSMTPClientConnection::RunState(CState* state)
{
    const int32_t id = state->id;
    if (id == kConnect) {
        const int next = CClientConnection::RunState(state);
        // A failed connect already moved the session on.
        return machine->current != id ? machine->current : next;
    }
    if (id == kFinished) {
        // The message goes back to the relay before the connection is looked at, so its outcome
        // does not depend on whether the connection is kept or closed.
        FinishMessage();
        // A connection at rest between two commands stays open for the
        // next message, which goes on at MAIL FROM when it is for the same
        // server; the relay ends it with QUIT when no message comes.
        if (connected && socket && !closing && !send.Unsent()) {
            // Reached only with a live socket that is not closing and has nothing left to send.
            // Traffic is switched off both ways, so the open connection sits idle until SetMessage
            // starts the next message.
            OnFinished(0);
            machine->Stop();
            SetSending(0);
            SetReceiving(0);
            return machine->finishedState;
        }
        return CClientConnection::RunState(state);
    }
    const int next = Step(id);
    return next;
}

void CSMTPClientConnection::OnClose()
{
    // The state outlived the time-out: the machine goes on to the error-next
    // of PROCESSRECIPIENTS, which finishes the message.
    if (!machine->running || GetState() == kFinished)
        return;
    // The owner is told before the state changes, because FailRecipients derives closing from the
    // current state: it has to see the state that timed out, not PROCESSRECIPIENTS.
    if (owner)
        owner->OnConnectionError(this, -4, nullptr);
    machine->current = kProcessRecipients;
}

void CSMTPClientConnection::OnCommunicationFailure(const char* text)
{
    // Read before the failure is recorded. FailRecipients only returns the id it was given and
    // moves nothing, so the move is made below, and it is left out when the session had already
    // finished or is at PROCESSRECIPIENTS.
    const int32_t state = GetState();
    FailRecipients(kProcessRecipients, text, 1, 0);
    if (state != kFinished && machine->current != kProcessRecipients)
        SetState(kProcessRecipients);
}

// Needs a message. The refused list is checked as well as the results, because a recipient passed
// on to another MX host may have no result yet and must not be marked delivered or failed by what
// happens later on this server.
bool CSMTPClientConnection::IsOpen(const std::string& recipient) const
{
    if (message->HasRecipient(recipient.c_str()))
        return false;
    for (const std::string& passed : refused)
        if (passed == recipient)
            return false;
    return true;
}

// text may be null, as it is for a delivered recipient. The message is marked modified along with
// each result.
void CSMTPClientConnection::SetResult(const char* recipient, const char* text, int32_t status)
{
    message->results.emplace_back(recipient, text, status);
    message->SetModified(1);
}

// May run without a message, since Step calls it for that very case. It does not move the session
// itself: state is handed back so that callers can write return FailRecipients(...) in one line.
int CSMTPClientConnection::FailRecipients(int32_t state, const char* text, int communication, int serverReply)
{
    // Recipients a 4xx to RCPT TO passed on already have their way.
    if (CSMTPDestination* current = destinations.current.get(); current && !refused.empty())
        for (const std::string& passed : refused)
            std::erase(current->recipients, passed);
    RelayFailure failure;
    failure.text = text;
    failure.communication = communication;
    failure.serverReply = serverReply;
    // Taken from the state the failure happened in, so this must run before anyone moves the
    // machine on.
    failure.closing = EndsTransaction(GetState());
    destinations.log = relay->GetLog();
    ::FailRecipients(destinations, message.get(), failure);
    if (message)
        message->SetModified(1);
    // The list belongs to the destination that just ended; left in place, it would make IsOpen
    // skip the same addresses at the next one. Unread input is dropped too, so that a late reply
    // is not taken for the answer to a later command.
    refused.clear();
    receive.Set(0, nullptr);
    scanOffset = 0;
    SetSending(0);
    SetReceiving(0);
    if (communication)
        Disconnect();
    return state;
}

// Does nothing the second time, as ClearMessage leaves no message. Finish gets a reference and
// ClearMessage then destroys the object, so the order of the two calls matters.
void CSMTPClientConnection::FinishMessage()
{
    if (!message)
        return;
    relay->Finish(*message);
    ClearMessage();
}
