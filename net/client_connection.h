// An outgoing connection of a client multiplexer: it connects to its
// endpoint (plain or TLS, optionally from a local address) and then runs a
// send-command, read-response protocol: SendCommand queues a command and
// calls AwaitResponse, ReadResponse says when the answer is complete and
// HandleResponse picks the next state. The SMTP relay, the POP3 and IMAP
// clients and the HTTP job client are built on it.
#pragma once

#include "foundation/text/binstr.h"
#include "net/auth_info.h"
#include "net/host_port.h"
#include "net/multiplexer_connection.h"

class CMultiplexedClient;

class CClientConnection : public CMultiplexerConnection {
public:
    CHostPort endpoint;
    CAuthInfo credentials;  // the protocol's login
    int connected = 0;
    // The client that made the connection (its CreateConnection); null for
    // one made otherwise.
    CMultiplexedClient* multiplexedClient = nullptr;

    explicit CClientConnection(ClockSource clock = SystemSeconds);

    // Tells the owner that the task ended (flag is the kind's).
    virtual void OnFinished(int flag);
    virtual const char* GetProtocolName() { return ""; }
    // Starts connecting to the endpoint. 0 once under way; -2 while the
    // host name's lookup is pending (try again later); otherwise the
    // failing result with *errorText a heap text (free it). No socket is
    // left behind by a failed attempt.
    virtual int Connect(char** errorText);
    // The name or address Connect dials; the endpoint's host here. TLS
    // checks the endpoint's host whatever this answers.
    virtual const char* ConnectHost() { return endpoint.host.data ? endpoint.host.data : ""; }
    // For kinds that handle every state themselves (RunState overridden to
    // call it); the next state id.
    virtual int HandleState(CState* state) { return machine->finishedState; }
    // Non-zero when the response to the awaited command is complete, with
    // its code and text.
    virtual int ReadResponse(CState* state, int* code, CStr& text) { return 0; }
    // The next state id after a complete response.
    virtual int HandleResponse(CState* state, int code, const char* text)
    {
        return machine->finishedState;
    }
    // Queues the state's command; the next state id.
    virtual int SendCommand(CState* state) { return machine->finishedState; }
    virtual void OnDisconnect() {}
    // Appends the name of the connection's trace file to path: the protocol
    // name, the host, "_", the port and ".log".
    virtual void GetTraceName(CStr& path);

    // OnFinished, stops the machine and disconnects; the finished state id.
    int Reset(int flag) override;
    // Closes the socket (a TLS close may still be pending: -2); -1 without
    // one. Leaves the machine as it is and writes no trace line.
    int Disconnect() override;
    // Connect state: connect; finished state: Reset; awaiting a response:
    // read it; otherwise send the state's command.
    int RunState(CState* state) override;

    // After queuing a command: the next steps wait for its response.
    void AwaitResponse() { machine->stateFlag = 1; }
    int IsAwaitingResponse() const { return machine->stateFlag; }
};
