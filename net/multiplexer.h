// A fixed pool of reusable connections of one protocol, driven by the main
// loop's network pass: PrepareSelect steps the connections that wait for
// nothing, the pass waits once on the socket set, and Poll accepts new work,
// moves the bytes and steps the machines. Nothing blocks and no lock is
// taken: only the main loop thread touches a multiplexer.
//
// A pass costs what is ready, not the size of the pool: the connections'
// sockets are watched in the set (registered once, changed when what they
// wait for changes), and a pass visits only the connections whose sockets
// are ready, whose time-out is due (a time-out list ordered by deadline),
// or that were changed (Touch); new work goes to a connection of the idle
// list, never found by looking through the busy ones. A set other than the
// one the connections are watched in makes the next pass visit every
// active connection once.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/extendible_list.h"
#include "net/multiplexer_connection.h"

#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

class CSocketSet;

class CMultiplexer {
public:
    CStr name;
    int32_t targetCount;       // connections the pool should hold
    int server = 0;            // 1 inside a listening server
    int enabled = 1;
    CExtendibleList<CMultiplexerConnection> connections;  // owned
    int32_t sendLimitKbps = 128;       // shared by the active connections; 0 for no limit
    int32_t receiveLimitKbps = 102400;
    int64_t overrideReceiveBps = -1;   // given to every connection as is; -1 for none
    int64_t overrideSendBps = -1;
    int32_t timeout = 60;      // seconds a connection may stay in one state
    // Seconds a connection may keep its socket, however busy; 0 for no
    // limit (the owners that name a duration set it).
    int32_t duration = 0;
    int32_t activeCount = 0;   // active connections as of the last pass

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
    // With every connection active while new work waits: may end one and
    // give it the new work; non-zero when work was taken or refused. The
    // base leaves the work waiting.
    virtual int TakeWhenFull(CSocketSet* set) { return 0; }

    void SetConnectionCount(int32_t count) { targetCount = count; }
    void SetMaxBps(int32_t receiveKbps, int32_t sendKbps);
    void SetOverrideRates(int64_t receiveBps, int64_t sendBps);
    void SetTimeout(int32_t seconds) { timeout = seconds; }
    void SetDuration(int32_t seconds) { duration = seconds; }
    // Grows or shrinks the pool towards the target count.
    void AdjustConnections();
    // One pass after the wait (with set null: a pass of its own, not
    // waiting). 1 when it did work: a byte moved, an error event was
    // handled, a client was accepted, a TLS handshake moved, a connection
    // changed state or was disconnected, or a connection waits to be
    // stepped again at once.
    int Poll(CSocketSet* set);
    // 1 when a connection waits to be stepped again at once (its last step
    // moved or sent output, before the wait as well as after it), so that
    // the loop's wait must not sleep; else 0.
    int HasUrgentVisits() const;
    // Puts the connection on the list of the next pass's visits; nothing
    // while the connection is being visited.
    void MarkDue(CMultiplexerConnection* connection);
    int64_t GetMemorySize();
    // Appends the status XML of the multiplexer and its active connections.
    void WriteStatusXML(int paused, int stopped, CStr& out, int withHeader);

    // A connection's limits: its receive limit and (when it differs) its
    // maximum and current send rate, in bits per second.
    void SetConnectionRates(CMultiplexerConnection* connection, int64_t receiveBps, int64_t sendBps);
    // A limit in kbit/s shared by count connections, in bits per second each
    // (at least 1 kbit/s of a limit above 0); a limit of 0 (or below) is
    // off, and each gets CConnectionRates::kUnlimitedRate.
    static int64_t Share(int32_t limitKbps, int32_t count);

protected:
    int ServiceSockets(CSocketSet* set);
    // Ends connection now (Disconnect) and forgets its socket's watch, as a
    // close on a pass does, so that it may take new work on this very pass;
    // whether it is idle (a TLS close may still be pending).
    bool Release(CMultiplexerConnection* connection, CSocketSet* set);
    // The two port elements of a server's status; nothing in the base.
    virtual void WritePortsXML(int paused, int stopped, CStr& out) {}
    // The attributes between "uid" and "recvkbps" of a connection's status
    // element: the peer's address for a server.
    virtual void WriteConnectionAttributes(CMultiplexerConnection* connection, CStr& out);

private:
    // What the connection waits for now: read and write, and whether a rate
    // holds it back.
    struct Wishes {
        bool read = false;
        bool write = false;
        bool held = false;
    };
    Wishes WishesOf(CMultiplexerConnection* connection);
    void GiveShares(CMultiplexerConnection* connection, int32_t count);
    void ReportError(CMultiplexerConnection* connection, int result, int code);
    // A set other than the one watched in: every active connection is
    // visited on this pass and watched anew.
    void Adopt(CSocketSet* set);
    // Text a step just wrote, or a source that turned ready on another
    // thread, goes out at once when the connection's rate allows (the
    // socket nearly always takes it): no watch for writability and no pass
    // waiting for it. Plain sockets only; true when bytes went.
    bool SendNow(CMultiplexerConnection* connection);
    // SendNow, and when that ended the send source the connection waited
    // for (a worker's outcome with nothing more to send) while step says
    // the visit has not stepped it, the state that waited is stepped in the
    // same visit and what it wrote is sent: the answer that waited for the
    // worker leaves now, not a whole loop pass later. step receives that
    // step's result; true when bytes went.
    bool SendNowThenStep(CMultiplexerConnection* connection, int& step);
    // The visit before the wait: a pending close, then one step unless the
    // connection waits for output or its rate, and what it wrote is sent.
    // True when it did work.
    bool Prepare(CMultiplexerConnection* connection, CSocketSet* set);
    // The visit after the wait: its socket's events, then one step (or the
    // time-out check while output waits). True when it did work.
    bool Service(CMultiplexerConnection* connection, CSocketSet* set);
    // After a visit: the connection's watch, and whether the next pass
    // visits it, or its time-out or its socket do. stayed tells that its
    // last step left the state as it was, skipped that it sat out a visit.
    void Settle(CMultiplexerConnection* connection, CSocketSet* set, bool stayed,
                bool skipped = false);
    void Unwatch(CMultiplexerConnection* connection, CSocketSet* set);
    // Enters the connection in the time-out list at deadline, which its
    // earlier entry (if any) no longer stands for.
    void Time(CMultiplexerConnection* connection, time_t deadline);
    // Visits the connections whose time-out is due; true when any was.
    // Before the wait (beforeWait), a connection whose socket holds input
    // not read yet is left for the service after the wait to read it and
    // for the time-outs after that service to judge: the loop coming late
    // must not end a state that its client served in time.
    bool ExpireTimers(CSocketSet* set, bool beforeWait);
    // A connection kept past its duration at now is told so (OnOutlived)
    // and settled; true when it was.
    bool EndIfOutlived(CMultiplexerConnection* connection, CSocketSet* set, time_t now);
    // Forgets a connection about to be deleted.
    void Drop(CMultiplexerConnection* connection);
    // Puts an idle connection on the idle list, unless it is there already.
    void Pool(CMultiplexerConnection* connection);
    // Lists every idle connection of the pool afresh, the lowest last.
    void ListIdle();
    // Gives idle connections new work while some waits; true when any took it.
    bool StartIdle(CSocketSet* set);

    using Deadline = std::pair<time_t, CMultiplexerConnection*>;

    CMultiplexerConnection* visiting = nullptr;
    std::vector<CMultiplexerConnection*> due;       // visited on the next pass
    std::vector<CMultiplexerConnection*> visits;    // this pass's, swapped with due (both keep their room)
    std::vector<CMultiplexerConnection*> byHandle;  // watched handle -> connection
    std::vector<Deadline> deadlines;                // a heap, earliest first
    // Connections that were idle when they were last settled, the one to
    // take new work first last: the lowest of those never used, then the
    // most recently ended (its buffers are warm). One that became active
    // meanwhile leaves the list when new work comes; every visit puts an
    // idle connection back.
    std::vector<CMultiplexerConnection*> idle;
    uint64_t watchSerial = 0;                       // the set the connections are watched in
    uint64_t serviceRounds = 0;
};
