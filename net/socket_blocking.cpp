// The blocking operations of CSocket, for worker threads and one-off clients
// that own their socket. Each waits on a socket set of its own.
#include "net/net_result.h"
#include "net/socket.h"
#include "net/socket_set.h"
#include "net/tls_layer.h"
#include "net/winsock_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>

namespace {

time_t Now()
{
    timespec now{};
    // The monotonic clock keeps a change of the system time from stretching or cutting a wait.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

}  // namespace

// While a TLS handshake runs the socket waits for what the layer asks; once
// the session is established it waits for writability (and for input when
// the layer wants some), so that plaintext can always be handed over.
static void AddForSending(CSocketSet& set, const CSocket& socket)
{
    if (!socket.tls) {
        set.AddWrite(socket.handle);
        return;
    }
    bool established = socket.tls->state == CSSPISocket::kEstablished;
    if (socket.tls->wantsRead)
        set.AddRead(socket.handle, 1);
    // A layer that wishes for nothing is added for writing as well, so the set is not left empty,
    // which Select would refuse.
    if (socket.tls->wantsWrite || established || !socket.tls->wantsRead)
        set.AddWrite(socket.handle);
}

int CSocket::SendAll(int waitSeconds, int idleSeconds, const char* data, int32_t length)
{
    if (!data || length <= 0 || handle < 0) {
        WSASetLastError(handle < 0 ? WSAENOTSOCK : WSAEINVAL);
        return kNetFailed;
    }
    int32_t position = 0;
    // Stays below 0 until the socket was readable and that step succeeded. While it is below 0,
    // one wait that runs out ends the loop; afterwards the idle limit decides.
    int lastReceive = -1;
    time_t lastProgress = Now();
    // One set for every wait, so that the handle is registered once.
    CSocketSet set;
    // Ciphertext the TLS layer still holds belongs to the data too.
    while (position < length || WantsWrite()) {
        // Now counts whole seconds, hence the added one. With idleSeconds 60 a difference of 60
        // may be little more than 59 real seconds, while 61 means that at least 60 have passed.
        if (Now() - lastProgress >= idleSeconds + 1)
            break;
        set.Clear();
        AddForSending(set, *this);
        int ready = set.Select(waitSeconds * 1000);
        if (ready <= 0) {
            if (ready == 0)
                WSASetLastError(WSAETIMEDOUT);
            if (ready < 0 || lastReceive < 0)
                break;
            continue;
        }
        if (set.HasError(handle)) {
            int error = GetSocketError();
            // An error event whose code reads as 0 does not end the sending.
            if (error != 0) {
                WSASetLastError(error);
                break;
            }
        }
        if (set.IsReadable(handle)) {
            // Lets a TLS layer progress; what it decrypts stays for the caller.
            int32_t ignored = 0;
            lastReceive = tls && (scratch || NewScratch()) ? ReceiveInto(scratch.get(), 0, &ignored) : 0;
        }
        if (set.IsWritable(handle)) {
            // 40000 bytes go out as 16384, 16384 and 7232 when each chunk is taken whole. When
            // nothing is left the chunk is 0, which only makes a TLS layer send the ciphertext it
            // holds.
            int32_t chunk = length - position;
            if (chunk > kSendAllChunk)
                chunk = kSendAllChunk;
            int32_t sent = 0;
            int rc = Send(data + position, chunk, &sent);
            // Would-block is no failure here: the loop waits again, within the idle limit.
            if (rc == kNetFailed)
                break;
            if (sent > 0) {
                position += sent;
                lastProgress = Now();
            }
        }
    }
    return position == length && !WantsWrite() ? kNetOk : kNetFailed;
}

// The failures before the loop leave *buffer and *length untouched, so callers set them first.
// After the loop the buffer is handed over whatever the result, and has to be freed even on a
// time-out.
int CSocket::ReceiveUntil(int waitSeconds, int totalSeconds, char** buffer, int32_t* length,
                          int stopAtNewline, int32_t maxLength)
{
    if (handle < 0) {
        WSASetLastError(WSAENOTSOCK);
        return kNetFailed;
    }
    int32_t capacity = 64;
    char* data = static_cast<char*>(std::malloc(capacity));
    if (!data)
        return kNetFailed;
    data[0] = 0;
    int32_t held = 0;
    // Turns to 0 with the first receive that did not fail and stays so: a later error or time-out
    // still returns what has come in.
    int rc = kNetFailed;
    bool waitedOut = false;
    time_t start = Now();
    time_t lastByte = start;
    if (!scratch)
        NewScratch();
    CSocketSet set;
    for (;;) {
        time_t now = Now();
        // One limit runs from the start, the other from the last byte received; both add one
        // because Now counts whole seconds.
        if (now - start >= totalSeconds + 1 || now - lastByte >= waitSeconds + 1) {
            waitedOut = true;
            break;
        }
        // Data the layer has already taken off the socket does not make the handle readable again,
        // so waiting for it could run into the time-out.
        if (!HasPendingData()) {
            set.Clear();
            set.AddRead(handle, 1);
            if (WantsWrite())
                set.AddWrite(handle);
            int ready = set.Select(waitSeconds * 1000);
            if (ready <= 0) {
                waitedOut = ready == 0;
                break;
            }
            if (set.HasError(handle)) {
                int error = GetSocketError();
                if (error != 0) {
                    WSASetLastError(error);
                    break;
                }
                // The event may return at once, so other threads get a turn before the next try.
                sched_yield();
                continue;
            }
            // The layer may owe the peer ciphertext, as in a handshake, before more input can
            // come; an empty send lets it go out.
            if (set.IsWritable(handle) && WantsWrite()) {
                int32_t sent = 0;
                Send(nullptr, 0, &sent);
            }
            if (!set.IsReadable(handle))
                continue;
        }
        int32_t before = held;
        CStr chunk;
        int got = ReceiveAppend(chunk);
        if (got == kNetWouldBlock) {
            sched_yield();
            continue;
        }
        if (got == kNetFailed)
            break;
        rc = kNetOk;
        if (got == kNetClosed || (chunk.length == 0 && !tls))
            break;
        if (chunk.length == 0)
            continue;  // a TLS step that decrypted nothing yet
        // Room doubles, or grows to the exact need if that is more. With 40 bytes held, 30 more
        // need 71 with the terminator, which exceeds 64, so 80 are allocated; 100 bytes into an
        // empty buffer get 101.
        if (held + chunk.length + 1 > capacity) {
            int32_t grown = held * 2;
            if (grown < held + chunk.length + 1)
                grown = held + chunk.length + 1;
            char* bigger = static_cast<char*>(std::realloc(data, grown));
            if (!bigger) {
                std::free(data);
                Close();
                return kNetNoMemory;
            }
            data = bigger;
            capacity = grown;
        }
        std::memcpy(data + held, chunk.data, chunk.length);
        held += chunk.length;
        data[held] = 0;
        lastByte = Now();
        // Only the new bytes are searched. The chunk is kept whole, so the buffer may hold bytes
        // after the line feed.
        if (stopAtNewline && std::memchr(data + before, '\n', held - before))
            break;
        // Tested after the chunk is appended, so the result can be longer than maxLength.
        if (maxLength > 0 && held >= maxLength)
            break;
    }
    if (rc != kNetOk && waitedOut)
        rc = kNetTimeout;
    *buffer = data;
    *length = held;
    return rc;
}

int CSocket::ReceiveFrom(sockaddr* address, socklen_t* addressLength, char* buffer, int32_t size,
                         int32_t* received, int waitSeconds)
{
    *received = 0;
    if (handle < 0) {
        WSASetLastError(WSAENOTSOCK);
        return kNetFailed;
    }
    CSocketSet set;
    set.AddRead(handle, 1);
    int ready = set.Select(waitSeconds * 1000);
    if (ready <= 0) {
        if (ready == 0)
            WSASetLastError(WSAETIMEDOUT);
        return kNetFailed;
    }
    // A datagram longer than size is cut and its rest lost. *addressLength must hold the room at
    // address on entry. An empty datagram is a success with 0 bytes.
    ssize_t n = recvfrom(handle, buffer, size, 0, address, addressLength);
    if (n < 0) {
        SetLastErrorFromErrno();
        return kNetFailed;
    }
    *received = static_cast<int32_t>(n);
    return kNetOk;
}
