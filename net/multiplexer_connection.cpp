#include "net/multiplexer_connection.h"

#include "foundation/std_file.h"
#include "net/multiplexer.h"
#include "net/net_result.h"
#include "net/socket.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<uint32_t> nextConnectionId{0};

}  // namespace

CMultiplexerConnection::CMultiplexerConnection(ClockSource clock)
    : machine(std::make_unique<CMultiplexerStateMachine>(clock))
{
    machine->connection = this;
    id.Format("%x", nextConnectionId.fetch_add(1));
    sendRateClock = receiveRateClock = machine->clock;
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

time_t CMultiplexerConnection::SetSocket(CSocket* newSocket)
{
    if (socket.get() != newSocket)
        socket.reset(newSocket);
    ResetReceive();
    ResetSend();
    totalReceived = 0;
    SetSending(0);
    SetReceiving(0);
    startTime = machine->clock;
    return startTime;
}

int CMultiplexerConnection::HasSocket() const
{
    return socket && socket->handle >= 0;
}

int CMultiplexerConnection::IsReceiving() const
{
    return HasSocket() && (receiving || socket->WantsRead());
}

int CMultiplexerConnection::WantsWrite() const
{
    return HasSocket() && (sending || socket->WantsWrite()) && SendBufferReady();
}

int CMultiplexerConnection::TakeSkip()
{
    if (skipCount <= 0)
        return 0;
    --skipCount;
    return 1;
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
    int rc = socket ? socket->Close() : kNetOk;
    if (rc == kNetNotYet) {
        closing = 1;
    } else {
        machine->Stop();
        closing = 0;
    }
    SetReceiving(0);
    SetSending(0);
    if (trace) {
        CStr line;
        line.Format("\r\n%sClosed\r\n", id.data);
        trace->Write(line.length, line.data, 1);
        trace->Close();
    }
    return rc;
}

int CMultiplexerConnection::Send(int32_t* sent)
{
    *sent = 0;
    if (!socket) {
        SetSending(0);
        return kNetFailed;
    }
    if (send.Unsent() > 0 || socket->WantsWrite()) {
        int32_t start = send.offset;
        int32_t n = 0;
        int rc = socket->Send(send.text.data + start, send.Unsent(), &n);
        if (rc == kNetWouldBlock) {
            currentSendRate = std::max<int64_t>(currentSendRate * 9 / 10,
                                                maxSendRate / 6);
            return kNetOk;
        }
        if (rc != kNetOk)
            return rc;
        if (n > 0) {
            send.offset += n;
            totalSent += n;
            sentSinceReset += n;
            // Progress keeps the state from timing out.
            machine->entryTime = machine->clock = machine->Now();
            currentSendRate = std::min<int64_t>(currentSendRate * 1001 / 1000,
                                                maxSendRate);
            if (trace)
                TraceLine("<-", send.text.data + start, n, start < kFullTraceBytes);
        }
        *sent = n;
        return kNetOk;
    }
    if (send.source) {
        if (!send.source->IsReady())
            return kNetOk;
        send.text.Set(0, nullptr);
        send.offset = 0;
        if (send.source->Fill(send.text))
            return kNetOk;  // sent on the next writable pass
        send.SetSource(nullptr);
    }
    if (send.closeAfterSend)
        SetClosing(1);
    SetSending(0);
    return kNetOk;
}

int CMultiplexerConnection::Receive(int32_t* received)
{
    *received = 0;
    if (!socket)
        return kNetFailed;
    int32_t before = receive.length;
    int rc = socket->ReceiveAppend(receive);
    if (rc != kNetOk)
        return rc;
    int32_t added = receive.length - before;
    if (added == 0)
        return kNetOk;
    totalReceived += added;
    receivedSinceReset += added;
    // A terminator search looks at the new bytes and a little before them.
    if (receive.length < 1025)
        scanOffset = 0;
    else
        scanOffset = receive.length - std::min(receive.length, std::max(added + 32, 256));
    machine->entryTime = machine->clock = machine->clockSource();
    *received = added;
    if (trace)
        TraceLine("->", receive.data + before, added, true);
    return kNetOk;
}

int CMultiplexerConnection::IsReceiveWithinRate()
{
    time_t elapsed = machine->clock - receiveRateClock;
    int64_t rate = elapsed <= 0 ? receivedSinceReset * 8 : receivedSinceReset * 8 / elapsed;
    if (rate < receiveLimit)
        return 1;
    // A throttled connection does not time out.
    machine->entryTime = machine->clock = machine->clockSource();
    return 0;
}

int CMultiplexerConnection::IsSendWithinRate()
{
    time_t elapsed = machine->clock - sendRateClock;
    int64_t rate = elapsed <= 0 ? sentSinceReset : sentSinceReset / elapsed;
    if (rate * 8 < currentSendRate)
        return 1;
    machine->entryTime = machine->clock = machine->clockSource();
    return 0;
}

void CMultiplexerConnection::SetReceiving(int on, int flag)
{
    if ((on != 0) == (receiving != 0))
        return;
    receiving = on != 0;
    if (receiving) {
        receive.Set(0, nullptr);
        scanOffset = 0;
        receivedSinceReset = 0;
        receiveRateClock = machine->Now();
    }
}

void CMultiplexerConnection::SetSending(int on)
{
    if ((on != 0) == (sending != 0))
        return;
    sending = on != 0;
    if (sending) {
        if (sentSinceReset > 131072) {
            sentSinceReset = 0;
            sendRateClock = machine->Now();
        }
        send.offset = 0;
    } else {
        send.Empty();
    }
}

void CMultiplexerConnection::ResetReceive()
{
    receivedSinceReset = 0;
    receiveRateClock = machine->entryTime = machine->clock = machine->Now();
    receive.Set(0, nullptr);
    scanOffset = 0;
}

int CMultiplexerConnection::ResetSend()
{
    totalSent = sentSinceReset = 0;
    send.text.Set(0, nullptr);
    send.offset = 0;
    return 0;
}

void CMultiplexerConnection::ShrinkReceive()
{
    ResetReceive();
    receive.SetBufferSize(std::max(receive.capacity / 2, kReceiveCapacity));
}

void CMultiplexerConnection::ShrinkSend()
{
    send.text.Set(0, nullptr);
    send.offset = 0;
    send.text.SetBufferSize(std::max(send.text.capacity / 2, CSendBuffer::kInitialCapacity));
}
