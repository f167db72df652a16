#include "net/multiplexer.h"

#include "net/net_result.h"
#include "net/socket.h"
#include "net/send_buffer.h"
#include "net/socket_set.h"
#include "net/wake_event.h"
#include "net/winsock_error.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

CMultiplexer::CMultiplexer(const char* name, int32_t connectionCount)
    : name(name), targetCount(connectionCount)
{
}

CMultiplexer::~CMultiplexer()
{
    // The connections' own closing must not reach back into lists going away.
    for (int32_t i = 0; i < connections.count; ++i)
        connections.GetAt(i)->owner = nullptr;
    connections.DeleteAll();
}

void CMultiplexer::SetMaxBps(int32_t receiveKbps, int32_t sendKbps)
{
    receiveLimitKbps = receiveKbps;
    sendLimitKbps = sendKbps;
}

void CMultiplexer::SetOverrideRates(int64_t receiveBps, int64_t sendBps)
{
    overrideReceiveBps = receiveBps;
    overrideSendBps = sendBps;
}

int64_t CMultiplexer::Share(int32_t limitKbps, int32_t count)
{
    if (limitKbps <= 0)
        return CConnectionRates::kUnlimitedRate;
    int64_t share = limitKbps / (count > 0 ? count : 1);
    // More connections than kilobits would leave each a share of nothing,
    // and a connection held by its rate never times out: it would hang.
    if (share == 0)
        share = 1;
    return share << 10;
}

void CMultiplexer::SetConnectionRates(CMultiplexerConnection* connection, int64_t receiveBps,
                                      int64_t sendBps)
{
    if (overrideReceiveBps >= 0)
        receiveBps = overrideReceiveBps;
    if (overrideSendBps >= 0)
        sendBps = overrideSendBps;
    connection->rates.receiveLimit = receiveBps;
    if (sendBps != connection->rates.maxSendRate)
        connection->rates.maxSendRate = connection->rates.currentSendRate = sendBps;
}

void CMultiplexer::GiveShares(CMultiplexerConnection* connection, int32_t count)
{
    SetConnectionRates(connection, Share(receiveLimitKbps, count), Share(sendLimitKbps, count));
}

void CMultiplexer::AdjustConnections()
{
    int32_t target = targetCount;
    const int32_t before = connections.count;
    if (connections.count < target) {
        for (int32_t i = connections.count; i < target; ++i) {
            CMultiplexerConnection* connection = CreateConnection();
            if (!connection)
                break;
            connection->Init();
            GiveShares(connection, target);
            connection->owner = this;
            connections.SetAt(-1, connection);
        }
    } else if (connections.count > target) {
        // Active connections stay; the pool shrinks further on a later call.
        for (int32_t i = connections.count - 1; i >= 0 && connections.count > target; --i) {
            CMultiplexerConnection* connection = connections.GetAt(i);
            if (!connection->IsActive()) {
                Drop(connection);
                delete connections.RemoveAt(i);
            }
        }
        for (int32_t i = 0; i < connections.count; ++i)
            GiveShares(connections.GetAt(i), connections.count);
    }
    // Every connection, not only a new one, takes the time-out and the
    // duration: a new configuration reaches the pool it finds.
    for (int32_t i = 0; i < connections.count; ++i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        connection->SetTimeouts(timeout);
        connection->SetDuration(duration);
        connection->owner = this;
    }
    // The pool changed (or was emptied by its owner and made again).
    if (connections.count != before)
        ListIdle();
}

void CMultiplexer::ListIdle()
{
    idle.clear();
    for (int32_t i = connections.count - 1; i >= 0; --i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        connection->entry.pooled = 0;
        if (!connection->IsActive())
            Pool(connection);
    }
}

void CMultiplexer::MarkDue(CMultiplexerConnection* connection)
{
    if (connection == visiting || connection->entry.queued)
        return;
    connection->entry.queued = 1;
    connection->entry.urgent = 1;
    due.push_back(connection);
}

void CMultiplexer::Pool(CMultiplexerConnection* connection)
{
    if (connection->entry.pooled)
        return;
    connection->entry.pooled = 1;
    idle.push_back(connection);
}

bool CMultiplexer::StartIdle(CSocketSet* set)
{
    bool work = false;
    // From the end, so that taking a connection off moves only those after it.
    for (size_t at = idle.size(); at > 0 && IsIncomingReady(set);) {
        --at;
        CMultiplexerConnection* connection = idle[at];
        if (!connection->IsActive()) {
            if (!StartConnection(connection, set))
                continue;
            connection->closing = 0;
            work = true;
            // A start that left the connection idle keeps it listed.
            if (!connection->IsActive())
                continue;
        }
        connection->entry.pooled = 0;
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return work;
}

void CMultiplexer::Drop(CMultiplexerConnection* connection)
{
    due.erase(std::remove(due.begin(), due.end(), connection), due.end());
    idle.erase(std::remove(idle.begin(), idle.end(), connection), idle.end());
    auto late = std::remove_if(deadlines.begin(), deadlines.end(),
                               [connection](const Deadline& entry) { return entry.second == connection; });
    if (late != deadlines.end()) {
        deadlines.erase(late, deadlines.end());
        std::make_heap(deadlines.begin(), deadlines.end(), std::greater<>());
    }
    int handle = connection->entry.watchedHandle;
    if (handle >= 0 && handle < static_cast<int>(byHandle.size()) && byHandle[handle] == connection)
        byHandle[handle] = nullptr;
    if (connection->entry.counted)
        --activeCount;
    connection->entry.queued = connection->entry.timed = connection->entry.counted = connection->entry.pooled = 0;
    connection->entry.watchedHandle = -1;
}

CMultiplexer::Wishes CMultiplexer::WishesOf(CMultiplexerConnection* connection)
{
    Wishes wishes;
    if (connection->WantsWrite()) {
        if (connection->IsSendWithinRate())
            wishes.write = true;
        else
            wishes.held = true;
    }
    if (connection->IsReceiving()) {
        if (!connection->IsReceiveWithinRate())
            wishes.held = true;
        else if (!connection->socket->readClosed)
            wishes.read = true;
    }
    return wishes;
}

void CMultiplexer::Unwatch(CMultiplexerConnection* connection, CSocketSet* set)
{
    int handle = connection->entry.watchedHandle;
    if (handle < 0)
        return;
    // A closed handle was forgotten by every set already.
    if (connection->socket && connection->socket->handle == handle)
        set->Watch(handle, 0, 0);
    if (handle < static_cast<int>(byHandle.size()) && byHandle[handle] == connection)
        byHandle[handle] = nullptr;
    connection->entry.watchedHandle = -1;
}

void CMultiplexer::Settle(CMultiplexerConnection* connection, CSocketSet* set, bool stayed,
                          bool skipped)
{
    bool active = connection->IsActive() != 0;
    if (active != (connection->entry.counted != 0)) {
        activeCount += active ? 1 : -1;
        connection->entry.counted = active;
    }
    if (!active)
        Pool(connection);
    if (!active || !connection->HasSocket()) {
        Unwatch(connection, set);
        // A running machine without a socket (a client whose connect waits
        // for its name) is stepped on every pass without hurrying the loop
        // while it stays; one that moved (its name answered, a server
        // refused and the next one chosen) is stepped again at once.
        if (active) {
            MarkDue(connection);
            if (stayed || skipped || !connection->SendBufferReady())
                connection->entry.urgent = 0;
        }
        return;
    }
    Wishes wishes = WishesOf(connection);
    int handle = connection->socket->handle;
    if (connection->entry.watchedHandle != handle && connection->entry.watchedHandle >= 0)
        Unwatch(connection, set);
    // Told even when the wishes stayed: a socket closed and replaced under
    // the same number is a new handle for the set.
    set->Watch(handle, wishes.read, wishes.write);
    if (connection->entry.watchedHandle != handle) {
        connection->entry.watchedHandle = handle;
        if (handle >= static_cast<int>(byHandle.size())) {
            // In steps of an eighth: the table holds a pointer for every
            // handle number up to the highest, most of them other sockets'.
            size_t size = static_cast<size_t>(handle) + 1;
            if (size > byHandle.capacity())
                byHandle.reserve(size + std::max<size_t>(256, size / 8));
            byHandle.resize(size, nullptr);
        }
        byHandle[handle] = connection;
    }
    // Waiting for a source that another thread fills: its wake event ends
    // the wait once it is ready, and each pass looks without hurrying.
    CSendSource* source = connection->send.source.get();
    if (source && !source->IsReady()) {
        source->SetWake(set->WakeEvent());
        if (!source->IsReady()) {
            MarkDue(connection);
            connection->entry.urgent = 0;
            return;
        }
    }
    // A connection sitting out passes uses one up on each visit, before
    // and after the wait, without hurrying the loop.
    if (connection->closing || wishes.held || skipped) {
        MarkDue(connection);
        connection->entry.urgent = 0;
        return;
    }
    bool waitsForInput = wishes.read && stayed && !connection->socket->HasPendingData();
    if (!wishes.write && !waitsForInput) {
        if (stayed && connection->IsReceiving() && connection->socket->readClosed &&
            !connection->socket->HasPendingData()) {
            // Nothing can come any more for the state that waits for it.
            visiting = connection;
            ReportError(connection, kNetClosed, 0);
            visiting = nullptr;
            if (!connection->IsActive()) {
                Settle(connection, set, false);
                return;
            }
        }
        // A state that moved is stepped again at once; one that stayed
        // without waiting for the socket is looked at on every pass.
        MarkDue(connection);
        if (stayed)
            connection->entry.urgent = 0;
        return;
    }
    // A deadline moved earlier since the entry was made (a request that
    // must be whole sooner than the state's time-out) takes an entry of its
    // own: the later one is left stale.
    const time_t deadline = connection->Deadline();
    if (!connection->entry.timed || deadline < connection->entry.timedAt)
        Time(connection, deadline);
}

void CMultiplexer::Time(CMultiplexerConnection* connection, time_t deadline)
{
    connection->entry.timed = 1;
    connection->entry.timedAt = deadline;
    deadlines.emplace_back(deadline, connection);
    std::push_heap(deadlines.begin(), deadlines.end(), std::greater<>());
}

bool CMultiplexer::EndIfOutlived(CMultiplexerConnection* connection, CSocketSet* set, time_t now)
{
    if (!connection->Outlives(now))
        return false;
    visiting = connection;
    connection->outlived = 1;
    connection->OnOutlived();
    visiting = nullptr;
    Settle(connection, set, false);
    return true;
}

bool CMultiplexer::ExpireTimers(CSocketSet* set, bool beforeWait)
{
    bool work = false;
    std::vector<CMultiplexerConnection*> unread;
    while (!deadlines.empty()) {
        const auto [keyed, connection] = deadlines.front();
        time_t now = connection->machine->clockSource();
        if (keyed > now)
            break;
        std::pop_heap(deadlines.begin(), deadlines.end(), std::greater<>());
        deadlines.pop_back();
        // An entry that a nearer deadline replaced.
        if (!connection->entry.timed || keyed != connection->entry.timedAt)
            continue;
        connection->entry.timed = 0;
        if (!connection->IsActive())
            continue;
        time_t deadline = connection->Deadline();
        if (deadline > now) {
            // Progress moved the deadline on since the entry was made.
            Time(connection, deadline);
            continue;
        }
        if (EndIfOutlived(connection, set, now)) {
            work = true;
            continue;
        }
        if (beforeWait && connection->HasUnreadInput()) {
            unread.push_back(connection);
            continue;
        }
        work = true;
        visiting = connection;
        connection->machine->CheckTimeout(now);
        visiting = nullptr;
        Settle(connection, set, false);
    }
    for (CMultiplexerConnection* connection : unread)
        Time(connection, connection->Deadline());
    return work;
}

void CMultiplexer::Adopt(CSocketSet* set)
{
    watchSerial = set->Serial();
    std::fill(byHandle.begin(), byHandle.end(), nullptr);
    activeCount = 0;
    for (int32_t i = 0; i < connections.count; ++i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        connection->entry.watchedHandle = -1;
        connection->entry.counted = connection->IsActive();
        if (connection->entry.counted) {
            ++activeCount;
            MarkDue(connection);
        }
    }
    ListIdle();
}

bool CMultiplexer::SendNow(CMultiplexerConnection* connection)
{
    if (!connection->socket || !connection->WantsWrite() || connection->socket->tls ||
        (connection->send.Unsent() == 0 && !connection->send.source) || !connection->IsSendWithinRate())
        return false;
    int32_t sent = 0;
    int rc = connection->Send(&sent);
    if (rc != kNetOk && rc != kNetWouldBlock)
        ReportError(connection, rc, WSAGetLastError());
    return sent > 0;
}

bool CMultiplexer::SendNowThenStep(CMultiplexerConnection* connection, int& step)
{
    const bool waited = connection->send.source != nullptr;
    bool sent = SendNow(connection);
    if (!waited || step != kStepIdle || connection->send.source || connection->sending || !connection->IsActive() ||
        !connection->HasSocket())
        return sent;
    step = connection->machine->Step();
    return SendNow(connection) || sent;
}

bool CMultiplexer::Prepare(CMultiplexerConnection* connection, CSocketSet* set)
{
    if (!connection->IsActive()) {
        Settle(connection, set, false);
        return false;
    }
    if (EndIfOutlived(connection, set, connection->machine->clock))
        return true;
    GiveShares(connection, activeCount > 0 ? activeCount : connections.count);
    visiting = connection;
    bool busy = connection->closing && connection->FinishClose() != kNetOk;
    // The source is asked before the wishes: one that a worker makes ready
    // in between shows as output to send. Asked after them, it would let a
    // connection whose output has not gone advance as if it had.
    const bool sourceReady = connection->SendBufferReady() != 0;
    Wishes wishes = connection->HasSocket() ? WishesOf(connection) : Wishes{};
    int step = kStepIdle;
    bool skipped = false;
    // A connection that waits for no output advances before the wait.
    if (!busy && sourceReady && !wishes.write && !wishes.held) {
        skipped = connection->rates.TakeSkip() != 0;
        if (!skipped)
            step = connection->machine->Step();
    }
    // Output that went is progress, as a writable socket was before: the
    // connection is looked at again without delay.
    const bool sent = !busy && (skipped ? SendNow(connection) : SendNowThenStep(connection, step));
    visiting = nullptr;
    Settle(connection, set, step == kStepStayed && !sent, skipped);
    return step == kStepMoved || step == kStepTimedOut || !connection->IsActive();
}

void CMultiplexer::PrepareSelect(CSocketSet* set)
{
    if (set->Serial() != watchSerial)
        Adopt(set);
    ExpireTimers(set, true);
    visits.swap(due);
    for (CMultiplexerConnection* connection : visits) {
        connection->entry.queued = 0;
        Prepare(connection, set);
    }
    visits.clear();
}

int CMultiplexer::Poll(CSocketSet* set)
{
    if (connections.count == 0)
        AdjustConnections();
    std::unique_ptr<CSocketSet> own;
    if (!set) {
        own = std::make_unique<CSocketSet>();
        set = own.get();
        PrepareSelect(set);
        set->Select(0);
    }
    if (set->Serial() != watchSerial)
        Adopt(set);
    bool work = false;
    // Idle connections take new work only while some is waiting.
    if (activeCount < connections.count && StartIdle(set))
        work = true;
    if (activeCount >= connections.count && IsIncomingReady(set) && TakeWhenFull(set))
        work = true;
    if (ServiceSockets(set) || HasUrgentVisits())
        work = true;
    return work ? 1 : 0;
}

int CMultiplexer::HasUrgentVisits() const
{
    for (const CMultiplexerConnection* connection : due) {
        if (connection->entry.urgent)
            return 1;
    }
    return 0;
}

bool CMultiplexer::Release(CMultiplexerConnection* connection, CSocketSet* set)
{
    visiting = connection;
    connection->Disconnect();
    visiting = nullptr;
    Settle(connection, set, false);
    return !connection->IsActive();
}

void CMultiplexer::ReportError(CMultiplexerConnection* connection, int result, int code)
{
    char* text = WinsockErrorText(code);
    if (code == WSAECONNABORTED)
        result = -8;
    else if (code == WSAECONNREFUSED)
        result = -3;
    if (OnConnectionError(connection, result, text))
        connection->Disconnect();
    std::free(text);
}

bool CMultiplexer::Service(CMultiplexerConnection* connection, CSocketSet* set)
{
    connection->entry.serviceRound = serviceRounds;
    if (!connection->socket || !connection->IsActive()) {
        Settle(connection, set, false);
        return false;
    }
    // A connection sitting out a pass, or waiting for nothing, is left
    // as it is until its next visit.
    bool wanted = connection->IsReceiving() || connection->WantsWrite() || connection->closing;
    if (!wanted) {
        Settle(connection, set, true);
        return false;
    }
    if (connection->rates.TakeSkip()) {
        Settle(connection, set, false, true);
        return false;
    }
    if (EndIfOutlived(connection, set, connection->machine->clock))
        return true;
    visiting = connection;
    bool work = false;
    bool held = false;  // output the kernel (or the pass's share) left unsent
    int handle = connection->socket->handle;
    int wantsBefore = connection->sending | connection->receiving << 1 | connection->closing << 2;
    if (set->HasError(handle)) {
        work = true;
        int code = connection->socket->GetSocketError();
        if (code != 0)
            ReportError(connection, 0, code);
    } else {
        int rc = kNetOk;
        bool tls = connection->socket->tls != nullptr;
        if (set->IsWritable(handle)) {
            int32_t sent = 0;
            rc = connection->closing ? connection->FinishClose() : connection->Send(&sent);
            // Ciphertext of a handshake moves too.
            if (sent > 0 || tls)
                work = true;
            held = connection->send.Unsent() > 0;
        }
        if (connection->socket &&
            (set->IsReadable(handle) || connection->socket->HasPendingData())) {
            int32_t received = 0;
            rc = connection->closing ? connection->FinishClose() : connection->Receive(&received);
            if (received > 0 || tls)
                work = true;
        }
        // A close still waiting for its TLS notification is no failure.
        if (rc != kNetOk && rc != kNetWouldBlock && rc != kNetNotYet) {
            work = true;
            ReportError(connection, rc, WSAGetLastError());
        }
    }
    int step = kStepIdle;
    if (connection->WantsWrite())
        connection->machine->CheckTimeout(-1);
    else
        step = connection->machine->Step();
    // Output that went is progress, as in the pass before the wait: a state
    // that answered and stayed may hold more of its client's input.
    const bool sent = !held && SendNowThenStep(connection, step);
    if (sent)
        work = true;
    visiting = nullptr;
    // Finishing output or turning to a close changes what the connection
    // waits for: that is work too.
    int wantsAfter = connection->sending | connection->receiving << 1 | connection->closing << 2;
    if (step == kStepMoved || step == kStepTimedOut || !connection->IsActive() ||
        wantsAfter != wantsBefore)
        work = true;
    Settle(connection, set, step == kStepStayed && !sent);
    return work;
}

int CMultiplexer::ServiceSockets(CSocketSet* set)
{
    ++serviceRounds;
    bool work = false;
    for (int handle : set->ReadyHandles()) {
        if (handle >= static_cast<int>(byHandle.size()))
            continue;
        CMultiplexerConnection* connection = byHandle[handle];
        if (!connection || connection->entry.watchedHandle != handle || !connection->socket ||
            connection->socket->handle != handle || connection->entry.serviceRound == serviceRounds)
            continue;
        if (Service(connection, set))
            work = true;
    }
    // The connections changed since the wait are stepped after it too; one
    // that its socket brought here already waits for the next pass.
    visits.swap(due);
    for (CMultiplexerConnection* connection : visits) {
        if (connection->entry.serviceRound == serviceRounds) {
            due.push_back(connection);
            continue;
        }
        connection->entry.queued = 0;
        if (Service(connection, set))
            work = true;
    }
    visits.clear();
    if (ExpireTimers(set, false))
        work = true;
    return work ? 1 : 0;
}
