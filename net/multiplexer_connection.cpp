#include "net/multiplexer_connection.h"

#include "net/multiplexer.h"
#include "net/net_result.h"
#include "net/server_socket.h"
#include "net/socket.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/socket.h>

namespace {

// Process-wide: connection ids are unique in the process; atomic.
std::atomic<uint32_t> nextConnectionId{0};

}  // namespace

CMultiplexerConnection::CMultiplexerConnection(ClockSource clock)
    : machine(std::make_unique<CMultiplexerStateMachine>(clock))
{
    machine->connection = this;
    // Formatted aside, so that the id holds its few characters only: a pool
    // keeps thousands of connections.
    char text[16];
    int length = std::snprintf(text, sizeof text, "%x", nextConnectionId.fetch_add(1));
    id.Set(length, text);
    rates.sendRateClock = rates.receiveRateClock = machine->clock;
}

CMultiplexerConnection::~CMultiplexerConnection() = default;

int32_t CMultiplexerConnection::Init()
{
    AddStates();
    return machine->states.count;
}

int CMultiplexerConnection::Reset(int flag)
{
    machine->Stop();
    Disconnect();
    return 0;
}

int CMultiplexerConnection::OnError(CMultiplexerStateMachine* failed, int code, const char* text)
{
    return owner ? owner->OnConnectionError(this, code, text) : 1;
}

int64_t CMultiplexerConnection::GetMemorySize()
{
    return int64_t{send.text.capacity} + receive.capacity + 128;
}

int CMultiplexerConnection::Close()
{
    OnClose();
    return Disconnect();
}

void CMultiplexerConnection::Touch()
{
    if (owner)
        owner->MarkDue(this);
}

int CMultiplexerConnection::SetState(int32_t stateId)
{
    Touch();
    return machine->SetState(stateId);
}

void CMultiplexerConnection::Idle()
{
    Touch();
    machine->Stop();
}

void CMultiplexerConnection::SetClosing(int on)
{
    closing = on;
    Touch();
}

time_t CMultiplexerConnection::SetSocket(CSocket* newSocket)
{
    // Read afresh: a pooled connection's cached clock may be as old as its
    // last client, and its duration counts from here.
    machine->clock = machine->clockSource();
    if (socket.get() != newSocket) {
        socket.reset(newSocket);
        acceptedSocket = nullptr;
    }
    Touch();
    if (!receive.data)
        receive.SetBufferSize(kReceiveStart);
    ResetReceive();
    ResetSend();
    rates.totalReceived = 0;
    SetSending(0);
    SetReceiving(0);
    startTime = machine->clock;
    outlived = 0;
    return startTime;
}

time_t CMultiplexerConnection::SetSocket(CServerSocket* accepted)
{
    const time_t started = SetSocket(static_cast<CSocket*>(accepted));
    acceptedSocket = accepted;
    return started;
}

bool CMultiplexerConnection::Outlives(time_t now) const
{
    return duration > 0 && !outlived && machine->running && HasSocket() && now - startTime > duration;
}

time_t CMultiplexerConnection::Deadline() const
{
    time_t deadline = machine->entryTime + machine->timeout;
    if (duration > 0 && !outlived && startTime + duration < deadline)
        deadline = startTime + duration;
    return deadline + 1;
}

void CMultiplexerConnection::ExpireBy(int64_t deadline)
{
    time_t entry = static_cast<time_t>(deadline - machine->timeout);
    if (entry < machine->entryTime)
        machine->entryTime = entry;
}

void CMultiplexerConnection::OnOutlived()
{
    machine->TimeOut(machine->clock);
}

int CMultiplexerConnection::HasSocket() const
{
    return socket && socket->handle >= 0;
}

int CMultiplexerConnection::IsReceiving() const
{
    return HasSocket() && (receiving || socket->WantsRead());
}

bool CMultiplexerConnection::HasUnreadInput() const
{
    if (!IsReceiving() || socket->readClosed)
        return false;
    if (socket->HasPendingData())
        return true;
    char byte;
    return recv(socket->handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

int CMultiplexerConnection::WantsWrite() const
{
    return HasSocket() && (sending || socket->WantsWrite()) && SendBufferReady();
}

int CMultiplexerConnection::FinishClose()
{
    int rc = socket ? socket->Close() : kNetOk;
    if (rc == kNetNotYet)
        return rc;
    machine->Stop();
    closing = 0;
    return rc;
}

int CMultiplexerConnection::Disconnect()
{
    Touch();
    int rc = socket ? socket->Close() : kNetOk;
    if (rc == kNetNotYet) {
        closing = 1;
    } else {
        machine->Stop();
        closing = 0;
    }
    SetReceiving(0);
    SetSending(0);
    trace.Closed();
    return rc;
}

int CMultiplexerConnection::Send(int32_t* sent)
{
    *sent = 0;
    if (!socket) {
        SetSending(0);
        return kNetFailed;
    }
    // Until the kernel takes no more, or a second's worth of the
    // connection's rate (at least the 16 KB of one send of old) went.
    int64_t cap = std::clamp<int64_t>(rates.currentSendRate / 8, 16384, kPassBytes);
    for (;;) {
        if (send.Unsent() > 0 || socket->WantsWrite()) {
            int32_t start = send.offset;
            int32_t n = 0;
            int rc = kNetOk;
            // Text that a stretch of a file follows (an answer's head before
            // its body) waits for the file's first bytes, so that both go
            // out in one push rather than the text in a packet of its own.
            SendFileStretch next;
            const bool more = SendsFiles() && send.source->NextFileStretch(next);
            do {
                int32_t taken = 0;
                rc = socket->Send(send.text.data + send.offset, send.Unsent(), &taken, more);
                if (rc != kNetOk || taken <= 0)
                    break;
                send.offset += taken;
                n += taken;
            } while (send.Unsent() > 0 && *sent + n < cap);
            if (n == 0 && rc == kNetWouldBlock) {
                rates.SlowDown();
                return kNetOk;
            }
            if (n == 0 && rc != kNetOk)
                return rc;
            if (n > 0) {
                CountSent(n);
                trace.Line("<-", send.text.data + start, n, start < CConnectionTrace::kFullTraceBytes);
            }
            *sent += n;
            if (send.Unsent() > 0 || socket->WantsWrite())
                return kNetOk;
        }
        // The end of the text is handled at once rather than on another
        // writable pass: the source's next piece goes out in this visit
        // while the visit's share lasts, or sending ends.
        if (!send.source)
            break;
        if (!send.source->IsReady())
            return kNetOk;
        send.text.Set(0, nullptr);
        send.offset = 0;
        // Without TLS (and a trace, which shows the bytes) a stretch of a
        // file goes from the file to the socket without passing through
        // the text, within the same share of the visit.
        SendFileStretch stretch;
        if (SendsFiles() && send.source->NextFileStretch(stretch)) {
            int32_t n = 0;
            int rc = kNetOk;
            while (n < stretch.length && *sent + n < cap) {
                int32_t taken = 0;
                rc = socket->SendFile(stretch.fd, stretch.offset + n,
                                      std::min<int64_t>(stretch.length - n, cap - *sent - n), &taken);
                if (rc != kNetOk || taken <= 0)
                    break;
                n += taken;
            }
            if (n > 0) {
                send.source->FileSent(n);
                CountSent(n);
                *sent += n;
            } else if (rc == kNetWouldBlock) {
                rates.SlowDown();
                return kNetOk;
            } else if (rc != kNetOk) {
                return rc;
            } else {
                // The file ended before its stretch did: text that waited
                // for its bytes goes alone.
                socket->Push();
                send.SetSource(nullptr);
                break;
            }
            if (n < stretch.length || *sent >= cap)
                return kNetOk;
            continue;
        }
        if (!send.source->Fill(send.text)) {
            send.SetSource(nullptr);
            break;
        }
        if (send.Unsent() == 0 || *sent >= cap)
            return kNetOk;
    }
    if (send.closeAfterSend)
        SetClosing(1);
    SetSending(0);
    return kNetOk;
}

void CMultiplexerConnection::CountSent(int32_t count)
{
    rates.Sent(count);
    // Progress keeps the state from timing out.
    machine->entryTime = machine->clock = machine->Now();
}

int CMultiplexerConnection::Receive(int32_t* received)
{
    *received = 0;
    if (!socket)
        return kNetFailed;
    int32_t before = receive.length;
    // Until the kernel has no more (a receive that did not fill the room it
    // had), or a second's worth of the receive limit came in.
    int64_t cap = std::clamp<int64_t>(rates.receiveLimit / 8, 32768, kPassBytes);
    int rc;
    for (;;) {
        int32_t start = receive.length;
        int32_t room = receive.capacity - 1 - start;
        rc = socket->ReceiveAppend(receive);
        int32_t got = receive.length - start;
        if (rc != kNetOk || got <= 0 || receive.length - before >= cap)
            break;
        if (socket->tls ? !socket->HasPendingData() : got < room)
            break;
    }
    int32_t added = receive.length - before;
    // Bytes that came before an end of stream or a failure are delivered
    // first; the end shows on the next receive.
    if (added == 0)
        return rc;
    rates.totalReceived += added;
    rates.receivedSinceReset += added;
    // A terminator search looks at the new bytes and a little before them.
    if (receive.length < 1025)
        scanOffset = 0;
    else
        scanOffset = receive.length - std::min(receive.length, std::max(added + 32, 256));
    machine->entryTime = machine->clock = machine->clockSource();
    *received = added;
    trace.Received(receive.data + before, added);
    return kNetOk;
}

int CMultiplexerConnection::IsReceiveWithinRate()
{
    time_t elapsed = machine->clock - rates.receiveRateClock;
    int64_t rate = elapsed <= 0 ? rates.receivedSinceReset * 8 : rates.receivedSinceReset * 8 / elapsed;
    if (rate < rates.receiveLimit)
        return 1;
    // A throttled connection does not time out.
    machine->entryTime = machine->clock = machine->clockSource();
    return 0;
}

int CMultiplexerConnection::IsSendWithinRate()
{
    time_t elapsed = machine->clock - rates.sendRateClock;
    int64_t rate = elapsed <= 0 ? rates.sentSinceReset : rates.sentSinceReset / elapsed;
    if (rate * 8 < rates.currentSendRate)
        return 1;
    machine->entryTime = machine->clock = machine->clockSource();
    return 0;
}

void CMultiplexerConnection::SetReceiving(int on, int flag)
{
    if ((on != 0) == (receiving != 0))
        return;
    Touch();
    receiving = on != 0;
    if (receiving) {
        scanOffset = 0;
        rates.receivedSinceReset = 0;
        rates.receiveRateClock = machine->Now();
    }
}

void CMultiplexerConnection::SetSending(int on)
{
    if ((on != 0) == (sending != 0))
        return;
    Touch();
    sending = on != 0;
    if (sending) {
        if (rates.sentSinceReset > 131072) {
            rates.sentSinceReset = 0;
            rates.sendRateClock = machine->Now();
        }
        send.offset = 0;
    } else {
        send.Empty();
    }
}

void CMultiplexerConnection::ResetReceive()
{
    rates.receivedSinceReset = 0;
    rates.receiveRateClock = machine->entryTime = machine->clock = machine->Now();
    receive.Set(0, nullptr);
    scanOffset = 0;
}

int CMultiplexerConnection::ResetSend()
{
    rates.totalSent = rates.sentSinceReset = 0;
    send.text.Set(0, nullptr);
    send.offset = 0;
    return 0;
}

void CMultiplexerConnection::ShrinkReceive()
{
    ResetReceive();
    // Never grown by a shrink: a buffer is only as large as it had to be.
    if (receive.capacity > kReceiveCapacity)
        receive.SetBufferSize(std::max(receive.capacity / 2, kReceiveCapacity));
}

void CMultiplexerConnection::ShrinkSend()
{
    send.text.Set(0, nullptr);
    send.offset = 0;
    if (send.text.capacity > CSendBuffer::kInitialCapacity)
        send.text.SetBufferSize(std::max(send.text.capacity / 2, CSendBuffer::kInitialCapacity));
}
