// A fixed pool of reusable connections of one protocol, driven by the main
// loop's network pass: PrepareSelect puts their sockets into the pass's
// socket set (stepping connections that wait for nothing), the pass waits
// once, and Poll moves the bytes and steps the machines. Nothing blocks and
// no lock is taken: only the main loop thread touches a multiplexer.
#pragma once

#include "foundation/binstr.h"
#include "foundation/extendible_list.h"
#include "net/multiplexer_connection.h"

#include <cstdint>

class CSocketSet;

class CMultiplexer {
public:
    CStr name;
    int32_t targetCount;       // connections the pool should hold
    int server = 0;            // 1 inside a listening server
    int enabled = 1;
    CExtendibleList<CMultiplexerConnection> connections;  // owned
    int32_t sendLimitKbps = 128;       // shared by the active connections
    int32_t receiveLimitKbps = 102400;
    int64_t overrideReceiveBps = -1;   // given to every connection as is; -1 for none
    int64_t overrideSendBps = -1;
    int32_t timeout = 60;      // seconds a connection may stay in one state
    int32_t activeCount = 0;   // active at the last PrepareSelect

    CMultiplexer(const char* name, int32_t connectionCount);
    CMultiplexer(const CMultiplexer&) = delete;
    CMultiplexer& operator=(const CMultiplexer&) = delete;
    virtual ~CMultiplexer();

    // Whether new work may be taken.
    virtual int IsIncomingReady(CSocketSet* set) { return 1; }
    virtual void Stop() { enabled = 0; }
    virtual void Start() { enabled = 1; }
    // A failed connection: non-zero when it is to be disconnected.
    virtual int OnConnectionError(CMultiplexerConnection* connection, int code, const char* text)
    {
        return 1;
    }
    virtual void PrepareSelect(CSocketSet* set);
    // Closes the connections whose uids the comma-separated list names.
    virtual int CloseConnections(const char* idList) { return 0; }
    // A new connection of the protocol's kind, or null.
    virtual CMultiplexerConnection* CreateConnection() { return nullptr; }
    // Gives an idle connection new work; non-zero when it did.
    virtual int StartConnection(CMultiplexerConnection* connection, CSocketSet* set) { return 0; }

    void SetConnectionCount(int32_t count) { targetCount = count; }
    void SetMaxBps(int32_t receiveKbps, int32_t sendKbps);
    void SetOverrideRates(int64_t receiveBps, int64_t sendBps);
    void SetTimeout(int32_t seconds) { timeout = seconds; }
    // Grows or shrinks the pool towards the target count.
    void AdjustConnections();
    // One pass after the wait (with set null: a pass of its own, not
    // waiting). 1 when any byte moved or an error event was handled.
    int Poll(CSocketSet* set);
    int64_t GetMemorySize();
    // Appends the status XML of the multiplexer and its active connections.
    void WriteStatusXML(int paused, int stopped, CStr& out, int withHeader);

    // A connection's limits: its receive limit and (when it differs) its
    // maximum and current send rate, in bits per second.
    void SetConnectionRates(CMultiplexerConnection* connection, int64_t receiveBps, int64_t sendBps);
    // A limit in kbit/s shared by count connections, in bits per second each
    // (at least 1 kbit/s of a limit above 0).
    static int64_t Share(int32_t limitKbps, int32_t count);

protected:
    int ServiceSockets(CSocketSet* set);
    // The two port elements of a server's status; nothing in the base.
    virtual void WritePortsXML(int paused, int stopped, CStr& out) {}
    // The attributes between "uid" and "recvkbps" of a connection's status
    // element: the peer's address for a server.
    virtual void WriteConnectionAttributes(CMultiplexerConnection* connection, CStr& out);

private:
    // Puts the connection's socket into the sets of what it waits for; true
    // when it waits for output or is held by its rate, and so is not stepped.
    bool AddWishes(CMultiplexerConnection* connection, CSocketSet* set);
    void GiveShares(CMultiplexerConnection* connection, int32_t count);
    void ReportError(CMultiplexerConnection* connection, int result, int code);
};
