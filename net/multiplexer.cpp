#include "net/multiplexer.h"

#include "net/net_result.h"
#include "net/socket.h"
#include "net/socket_set.h"
#include "net/winsock_error.h"

#include <cstdlib>

CMultiplexer::CMultiplexer(const char* name, int32_t connectionCount)
    : name(name), targetCount(connectionCount)
{
}

CMultiplexer::~CMultiplexer()
{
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
    int64_t share = limitKbps / (count > 0 ? count : 1);
    // More connections than kilobits would leave each a share of nothing,
    // and a connection held by its rate never times out: it would hang.
    if (share == 0 && limitKbps > 0)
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
    connection->receiveLimit = receiveBps;
    if (sendBps != connection->maxSendRate)
        connection->maxSendRate = connection->currentSendRate = sendBps;
}

void CMultiplexer::GiveShares(CMultiplexerConnection* connection, int32_t count)
{
    SetConnectionRates(connection, Share(receiveLimitKbps, count), Share(sendLimitKbps, count));
}

void CMultiplexer::AdjustConnections()
{
    int32_t target = targetCount;
    if (connections.count < target) {
        for (int32_t i = connections.count; i < target; ++i) {
            CMultiplexerConnection* connection = CreateConnection();
            if (!connection)
                break;
            connection->Init();
            GiveShares(connection, target);
            connection->owner = this;
            connection->SetTimeouts(timeout);
            connections.SetAt(-1, connection);
        }
        return;
    }
    if (connections.count == target)
        return;
    // Active connections stay; the pool shrinks further on a later call.
    for (int32_t i = connections.count - 1; i >= 0 && connections.count > target; --i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        if (!connection->IsActive())
            delete connections.RemoveAt(i);
    }
    for (int32_t i = 0; i < connections.count; ++i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        GiveShares(connection, connections.count);
        connection->SetTimeouts(timeout);
        connection->owner = this;
    }
}

bool CMultiplexer::AddWishes(CMultiplexerConnection* connection, CSocketSet* set)
{
    bool busy = false;
    if (connection->WantsWrite()) {
        busy = true;
        if (connection->IsSendWithinRate() && set->AddWrite(connection->socket->handle) < 0) {
            connection->Disconnect();
            OnConnectionError(connection, -4, "Timeout on connection");
        }
    }
    if (connection->IsReceiving()) {
        if (!connection->IsReceiveWithinRate()) {
            busy = true;
        } else if (set->AddRead(connection->socket->handle, 1) < 0) {
            connection->Disconnect();
            OnConnectionError(connection, -1, "Timeout on connection");
        }
    }
    return busy;
}

void CMultiplexer::PrepareSelect(CSocketSet* set)
{
    int32_t shareCount = activeCount > 0 ? activeCount : connections.count;
    int32_t active = 0;
    for (int32_t i = 0; i < connections.count; ++i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        if (!connection->IsActive())
            continue;
        GiveShares(connection, shareCount);
        ++active;
        bool busy = connection->closing && connection->FinishClose() != kNetOk;
        if (AddWishes(connection, set))
            busy = true;
        // A connection that waits for no output advances before the wait,
        // and what the step asks for is waited on in this very pass: a
        // connection that has just turned to reading must not sleep through
        // the wait with its socket left out.
        if (!busy && connection->SendBufferReady() && !connection->TakeSkip()) {
            connection->machine->Step();
            AddWishes(connection, set);
        }
    }
    activeCount = active;
}

int CMultiplexer::Poll(CSocketSet* set)
{
    if (connections.count == 0)
        AdjustConnections();
    CSocketSet own;
    if (!set) {
        set = &own;
        PrepareSelect(set);
        set->Select(0);
    }
    bool work = false;
    for (int32_t i = 0; i < connections.count; ++i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        if (connection->IsActive()) {
            work = true;
        } else if (IsIncomingReady(set) && StartConnection(connection, set)) {
            connection->closing = 0;
            work = true;
        }
    }
    return work ? ServiceSockets(set) : 0;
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

int CMultiplexer::ServiceSockets(CSocketSet* set)
{
    int events = 0;
    for (int32_t i = 0; i < connections.count; ++i) {
        CMultiplexerConnection* connection = connections.GetAt(i);
        if (!connection->socket || connection->TakeSkip() || !connection->IsActive())
            continue;
        if (!connection->IsReceiving() && !connection->WantsWrite() && !connection->closing)
            continue;
        int handle = connection->socket->handle;
        if (set->HasError(handle)) {
            ++events;
            int code = connection->socket->GetSocketError();
            if (code != 0)
                ReportError(connection, 0, code);
        } else {
            int rc = kNetOk;
            if (set->IsWritable(handle)) {
                int32_t sent = 0;
                rc = connection->closing ? connection->FinishClose() : connection->Send(&sent);
                if (sent > 0)
                    ++events;
            }
            if (connection->socket &&
                (set->IsReadable(handle) || connection->socket->HasPendingData())) {
                int32_t received = 0;
                rc = connection->closing ? connection->FinishClose()
                                         : connection->Receive(&received);
                if (received > 0)
                    ++events;
            }
            // A close still waiting for its TLS notification is no failure.
            if (rc != kNetOk && rc != kNetWouldBlock && rc != kNetNotYet)
                ReportError(connection, rc, WSAGetLastError());
        }
        if (connection->WantsWrite())
            connection->machine->CheckTimeout(-1);
        else
            connection->machine->Step();
    }
    return events > 0 ? 1 : 0;
}
