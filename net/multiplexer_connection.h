// One reusable connection of a multiplexer: a socket with its receive and
// send buffers, the protocol's state machine, byte counters, adaptive rate
// limits and an optional trace file. Protocols derive from it and add their
// states; the multiplexer moves the bytes and steps the machine. Used by the
// main loop thread only.
//
// The multiplexer visits a connection only when its socket is ready, its
// time-out is due, or something changed it: a state that stays where it
// is while receiving waits for input and is not stepped again until input
// comes. The buffers are allocated when a socket is adopted and grow as the
// protocol needs: a connection that never received holds a few bytes.
#pragma once

#include "foundation/text/binstr.h"
#include "net/connection_rates.h"
#include "net/connection_trace.h"
#include "net/multiplexer_entry.h"
#include "net/multiplexer_state_machine.h"
#include "net/send_buffer.h"
#include "net/socket.h"

#include <cstdint>
#include <ctime>
#include <memory>

class CMultiplexer;
class CServerSocket;

// Protocol numbers of the connection kinds.
enum : int {
    kProtocolPOP3 = 1,
    kProtocolSMTP = 2,
    kProtocolIMAP = 3,
    kProtocolHTTP = 4,
    kProtocolFTP = 5,
};

class CMultiplexerConnection {
public:
    static constexpr int32_t kReceiveCapacity = 32768;  // what ShrinkReceive keeps at least
    // Allocated with a socket, so that the text is never null; the first
    // receive makes the room it needs.
    static constexpr int32_t kReceiveStart = 16;
    static constexpr int32_t kPassBytes = 1048576;      // at most moved each way in one visit

    CStr id;                  // the connection's uid: a process-wide counter in hexadecimal
    int closing = 0;
    int receiving = 0;
    int sending = 0;
    CConnectionRates rates;
    time_t startTime = 0;     // when the current socket was adopted
    int32_t duration = 0;     // seconds a socket may be kept from its adoption; 0 for no limit
    std::unique_ptr<CSocket> socket;
    int32_t scanOffset = 0;   // where a terminator search in the receive buffer starts
    CStr receive;
    CSendBuffer send;
    CMultiplexer* owner = nullptr;  // not owned
    CConnectionTrace trace;
    std::unique_ptr<CMultiplexerStateMachine> machine;

    explicit CMultiplexerConnection(ClockSource clock = SystemSeconds);
    CMultiplexerConnection(const CMultiplexerConnection&) = delete;
    CMultiplexerConnection& operator=(const CMultiplexerConnection&) = delete;
    virtual ~CMultiplexerConnection();

    // The protocol adds its states.
    virtual void AddStates() {}
    // AddStates; the number of states.
    virtual int32_t Init();
    // Stops the machine, then Disconnect; 0.
    virtual int Reset(int flag);
    // Passes a failure to the owner's OnConnectionError.
    virtual int OnError(CMultiplexerStateMachine* failed, int code, const char* text);
    virtual int GetProtocol() { return 0; }
    // Texts for the status list: the current activity, and a title.
    virtual void GetDescription(CStr& text) {}
    virtual void GetTitle(CStr& text) {}
    virtual int64_t GetMemorySize();
    virtual void OnClose() {}
    // OnClose, then Disconnect; the machine's time-out calls it.
    virtual int Close();
    virtual int Send(int32_t* sent);
    virtual int Receive(int32_t* received);
    virtual int Disconnect();
    // Turns reading from the socket on or off. What came and was not taken
    // stays for the protocol, which drops it with ResetReceive where it
    // must (a TLS start, a line too long).
    virtual void SetReceiving(int on, int flag = 0);
    virtual void SetSending(int on);
    virtual void SetClosing(int on);
    virtual int IsReceiveWithinRate();
    virtual int IsSendWithinRate();
    virtual void ResetReceive();
    virtual int ResetSend();
    virtual void ShrinkReceive();
    virtual void ShrinkSend();
    // While the connection holds no request of its client (it waits for
    // one, no answer pending), a number that orders every connection by
    // when it began waiting, smallest first; 0 while it holds one. A full
    // server may give the slot of a waiting connection to a new client.
    // The base never gives its slot up.
    virtual uint64_t AwaitingRequestOrder() const { return 0; }
    // The machine's handler: the next state id for state. The base, with no
    // protocol, finishes.
    virtual int RunState(CState* state) { return machine->finishedState; }
    // The connection has been kept past its duration (called once a
    // socket): the base ends it as a state that outlives the time-out ends
    // (the machine's time-out hook, then the state's error-next). A
    // protocol may end it more gently, at its next pause.
    virtual void OnOutlived();

    // Takes ownership of a connected or accepted socket (deleting any
    // earlier one) and starts its counters afresh; returns the start time.
    time_t SetSocket(CSocket* newSocket);
    // The same for a socket a server accepted, which Accepted then gives.
    time_t SetSocket(CServerSocket* accepted);
    // The socket as the server accepted it; null without one or for a
    // socket the connection made itself.
    CServerSocket* Accepted() const { return acceptedSocket; }
    int HasSocket() const;
    int IsActive() const { return machine->running; }
    int IsReceiving() const;
    // Whether bytes wait unread for a connection that is receiving: in its
    // TLS layer, or in the system's buffer (an end of stream alone is none).
    bool HasUnreadInput() const;
    int WantsWrite() const;
    int SendBufferReady() const { return !send.source || send.source->IsReady(); }
    // Completes a close: -2 while a TLS close notification is pending;
    // otherwise the machine stops and the closing flag clears.
    int FinishClose();
    void SetTimeouts(int32_t seconds) { machine->timeout = seconds; }
    void SetDuration(int32_t seconds) { duration = seconds; }
    // Whether the current socket was kept past the duration (set before
    // OnOutlived, cleared when a socket is adopted).
    bool Outlived() const { return outlived != 0; }
    // Whether the connection is active, has a socket and at now has been
    // kept past its duration, not yet told so.
    bool Outlives(time_t now) const;
    // When the state times out or the duration runs out, whichever comes
    // first (the first second past it).
    time_t Deadline() const;
    // The state's time-out falls due no later than deadline, whatever
    // bytes come meanwhile (a request or line that must be whole by then).
    void ExpireBy(int64_t deadline);
    // The start of the terminator search in the receive buffer.
    const char* ScanWindow() const { return receive.data + scanOffset; }

    CMultiplexerStateMachine* GetStateMachine() { return machine.get(); }
    int32_t GetState() const { return machine->current; }
    int SetState(int32_t stateId);
    void Idle();
    time_t GetTime() { return machine->Now(); }
    int AddState(CState** state) { return machine->AddState(state); }

    // Asks the owner to visit the connection on its next pass: something
    // other than its socket changed what it waits for.
    void Touch();

private:
    friend class CMultiplexer;

    // count bytes went out: the counters, the state's time-out and the
    // send rate move on.
    void CountSent(int32_t count);
    // Whether the source's stretches of files may go from the file to the
    // socket: there is a source, and neither TLS nor a trace must see the
    // bytes.
    bool SendsFiles() const { return send.source && !socket->tls && !trace.IsOn(); }

    CMultiplexerEntry entry;    // the owner's bookkeeping
    int outlived = 0;           // OnOutlived was called for the current socket
    CServerSocket* acceptedSocket = nullptr;  // socket seen as accepted; null when made here
};
