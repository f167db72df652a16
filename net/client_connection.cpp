/*
 * Drives an outgoing connection through its state machine, one step per RunState call. The start
 * state connects, and later states alternate between sending a command and waiting for its
 * response, with machine->stateFlag telling the two apart. Derived classes supply the protocol
 * through SendCommand, ReadResponse and HandleResponse. The finished state goes through Reset,
 * which reports the end of the task, stops the machine and closes the socket.
 */
#include "net/client_connection.h"

#include "net/multiplexed_client.h"
#include "net/net_result.h"
#include "net/socket.h"

#include <cstdlib>
#include <cstring>

namespace {

char* HeapText(const char* text)
{
    // Connect's error texts are heap copies throughout, fixed messages included, so the caller can
    // free them without knowing where they came from.
    return strdup(text);
}

}  // namespace

CClientConnection::CClientConnection(ClockSource clock) : CMultiplexerConnection(clock) {}

void CClientConnection::OnFinished(int flag)
{
    // Not once the pool let go (the multiplexer clears the owner before
    // deleting its connections).
    if (multiplexedClient && owner)
        multiplexedClient->OnConnectionFinished(this, flag);
}

int CClientConnection::Connect(char** errorText)
{
    *errorText = nullptr;
    const bool secure = endpoint.ssl != 0;
    const char* host = endpoint.host.data ? endpoint.host.data : "";
    // This local hides the member of the same name. Until SetSocket takes it over, each failing
    // path must delete it.
    auto* socket = new CSocket;
    if (socket->Create(15, SOCK_STREAM) != kNetOk) {
        delete socket;
        *errorText =
            HeapText(secure ? "Resource failure: Couldn't create SSL socket" : "Couldn't create socket");
        return kNetFailed;
    }
    // TLS is set up before connecting and gets the endpoint's host, while the dialled name comes
    // from ConnectHost and may differ.
    if (secure)
        socket->StartTLS(nullptr, kTLSClient, host, endpoint.verifyPeer);
    if (!*host) {
        delete socket;
        *errorText =
            HeapText(secure ? "Couldn't connect to empty hostname" : "Couldn't connect socket");
        return kNetFailed;
    }
    if (endpoint.bindAddress.length > 0) {
        int rc = socket->Bind(endpoint.bindAddress.data, 0);
        if (rc != kNetOk) {
            delete socket;
            CStr text(secure ? "Couldn't bind SSL socket" : "Couldn't bind socket");
            text.AppendSz(" to ");
            text.AppendSz(endpoint.bindAddress.data);
            *errorText = HeapText(text.data);
            return rc;
        }
    }
    int rc = socket->Connect(ConnectHost(), endpoint.port, 0);
    if (rc != kNetOk) {
        delete socket;
        // A pending lookup is asked again, with a new socket, on a later step.
        if (rc != kNetNotYet)
            *errorText = HeapText(secure ? "Couldn't connect SSL socket" : "Couldn't connect socket");
        return rc;
    }
    connected = 1;
    SetSocket(socket);
    endpoint.ClearChanged();
    return kNetOk;
}

void CClientConnection::GetTraceName(CStr& path)
{
    path.AppendSz(GetProtocolName());
    path.AppendSz(endpoint.host.data ? endpoint.host.data : "");
    path.AppendFormat("_%ld.log", static_cast<long>(endpoint.port));
}

int CClientConnection::Reset(int flag)
{
    // The owner is told first, before the machine is stopped and the socket closed.
    OnFinished(flag);
    machine->Stop();
    Disconnect();
    SetSending(0);
    SetReceiving(0);
    return machine->finishedState;
}

int CClientConnection::Disconnect()
{
    // Runs before the socket check, so derived classes are also told when there is nothing to
    // close, as after a failed Connect.
    OnDisconnect();
    connected = 0;
    if (!socket)
        return kNetFailed;
    // When the close does not finish at once, closing and the send and receive settings stay as
    // they are, although connected is already 0.
    int rc = socket->Close();
    if (rc != kNetOk)
        return rc;
    closing = 0;
    SetReceiving(0);
    SetSending(0);
    return kNetOk;
}

int CClientConnection::RunState(CState* state)
{
    const int32_t current = state->id;
    int next;
    if (current == machine->startState) {
        char* text = nullptr;
        int rc = Connect(&text);
        if (rc == kNetOk) {
            // Writability tells that the connection is made.
            SetSending(1);
            next = state->next;
        } else if (rc == kNetNotYet) {
            // No socket exists while the lookup is pending, so there is no writability to wait
            // for; the start state is simply run again.
            SetSending(0);
            next = current;
        } else {
            // The failed attempt is cleaned up before OnError hears of it. The returned state is
            // still the start state, so running it again makes a new attempt.
            Disconnect();
            OnError(machine.get(), rc, text ? text : "");
            next = current;
        }
        std::free(text);
    } else if (current == machine->finishedState) {
        next = Reset(0);
    } else if (IsAwaitingResponse()) {
        int code = 0;
        CStr text;
        if (ReadResponse(state, &code, text)) {
            // Cleared before HandleResponse, which may queue the next command and call
            // AwaitResponse; clearing it afterwards would wipe out that new wait.
            machine->stateFlag = 0;
            next = HandleResponse(state, code, text.data ? text.data : "");
        } else {
            // Reading is turned on only once a response is found incomplete, and the same state is
            // then kept until the rest arrives.
            if (!receiving)
                SetReceiving(1);
            next = current;
        }
    } else {
        next = SendCommand(state);
    }
    // Leaving a state turns reading off; the next state that has to wait for a response turns it
    // on again above.
    if (next != current)
        SetReceiving(0);
    return next;
}
