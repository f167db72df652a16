/*
 * Wraps one IPv4 handle: opens or adopts it, sets its options, connects or binds it and moves
 * bytes in single steps that report would-block instead of retrying. Send and ReceiveInto hand the
 * bytes to the TLS layer when there is one and to the kernel otherwise. Failures become kNet*
 * results, with the Winsock code left behind for WSAGetLastError. Create, Attach and CloseHandle
 * each report the handle number to CSocketSet::ForgetHandle, because the kernel reuses numbers and
 * a socket set would otherwise take a new socket for the old one.
 */
#include "net/socket.h"

#include "net/host_lookup.h"
#include "net/ip_text.h"
#include "net/net_result.h"
#include "net/socket_set.h"
#include "net/tls_layer.h"
#include "net/winsock_error.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <pthread.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace {

// Reuse-address is missing here because Create sets it itself, ahead of these.
constexpr int kCreateOrder[] = {kSocketDontLinger, kSocketKeepAlive, kSocketNonBlocking};
constexpr int kAttachOrder[] = {kSocketReuseAddress, kSocketNonBlocking, kSocketDontLinger,
                                kSocketKeepAlive};

void SetNonBlocking(int handle, bool on)
{
    // The other status flags are read first and written back, so that only the blocking mode
    // changes.
    int mode = fcntl(handle, F_GETFL, 0);
    if (mode < 0)
        return;
    fcntl(handle, F_SETFL, on ? mode | O_NONBLOCK : mode & ~O_NONBLOCK);
}

void SetIntOption(int handle, int level, int name, int value)
{
    setsockopt(handle, level, name, &value, sizeof value);
}

// Maps a failed TLS transfer to the socket's result.
int TLSFailure(int rc, int error)
{
    if (rc == -1 && error == WSAEWOULDBLOCK) {
        WSASetLastError(error);
        return kNetWouldBlock;
    }
    // A negative result other than -1 leaves 0 as the last error, so that no older code is
    // mistaken for its cause.
    WSASetLastError(rc == -1 ? error : 0);
    return kNetFailed;
}

// Reads errno, so it has to run before any other call that could change it.
int IOFailure()
{
    return SetLastErrorFromErrno() == WSAEWOULDBLOCK ? kNetWouldBlock : kNetFailed;
}

}  // namespace

CSocket::CSocket() = default;

CSocket::~CSocket()
{
    // Unlike Close, the destructor does not ask the layer for its Shutdown, which may need several
    // calls to finish.
    tls.reset();
    CloseHandle();
}

bool CSocket::NewScratch()
{
    // The empty parentheses zero the buffer; nothrow turns a lack of memory into false instead of
    // an exception.
    scratch.reset(new (std::nothrow) char[kScratchSize]());
    return scratch != nullptr;
}

void CSocket::ApplyFlags(int flags, const int* order, int count)
{
    for (int i = 0; i < count; ++i) {
        switch (order[i]) {
        // Flags of 1 make the handle non-blocking, 17 (1 + 16) makes no call at all, and 0 or 16
        // makes it blocking.
        case kSocketNonBlocking:
            // Blocking mode is set in every case, unless the handle was
            // opened in the mode asked for.
            if ((flags & (kSocketNonBlocking | kSocketOpenedNonBlocking)) !=
                (kSocketNonBlocking | kSocketOpenedNonBlocking))
                SetNonBlocking(handle, flags & kSocketNonBlocking);
            break;
        case kSocketKeepAlive:
            if (flags & kSocketKeepAlive)
                SetIntOption(handle, SOL_SOCKET, SO_KEEPALIVE, 1);
            break;
        case kSocketDontLinger:
            if (flags & kSocketDontLinger) {
                // With lingering off, close returns at once and the kernel goes on delivering what
                // is queued.
                linger off{0, 0};
                setsockopt(handle, SOL_SOCKET, SO_LINGER, &off, sizeof off);
            }
            break;
        case kSocketReuseAddress:
            if (flags & kSocketReuseAddress)
                SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, 1);
            break;
        }
    }
}

int CSocket::Create(int flags, int type)
{
    // The layer belongs to the old handle, so both go before a new handle is made.
    tls.reset();
    CloseHandle();
    int protocol = type == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP;
    handle = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (handle < 0) {
        SetLastErrorFromErrno();
        return kNetFailed;
    }
    // The number may have named an earlier socket; forgetting it here makes every socket set drop
    // what it knew under that number.
    CSocketSet::ForgetHandle(handle);
    readClosed = 0;
    if (flags & kSocketReuseAddress)
        SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, 1);
    // Small writes go out at once: a command's last piece held back until
    // the peer's delayed acknowledgement of the one before cost 40 ms per
    // exchange (a relay session delivered 23 messages a second).
    if (type == SOCK_STREAM)
        SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1);
    ApplyFlags(flags, kCreateOrder, 3);
    return kNetOk;
}

int CSocket::Attach(int newHandle, int flags)
{
    if (newHandle == -1)
        return kNetOk;
    // Attaching the handle already held neither closes it nor drops its TLS layer; only the
    // options are applied again.
    if (newHandle != handle) {
        tls.reset();
        CloseHandle();
    }
    handle = newHandle;
    CSocketSet::ForgetHandle(handle);
    readClosed = 0;
    ApplyFlags(flags, kAttachOrder, 4);
    return kNetOk;
}

int CSocket::CloseHandle()
{
    if (handle < 0)
        return kNetOk;
    // Done while the number is still held: after close another thread may be given the same number
    // at once.
    CSocketSet::ForgetHandle(handle);
    bool shutFailed = shutdown(handle, SHUT_WR) != 0;
    bool closeFailed = close(handle) != 0;
    handle = -1;
    // Shutdown can fail merely because the socket is not connected, so only both calls failing is
    // reported.
    return shutFailed && closeFailed ? kNetNotYet : kNetOk;
}

int CSocket::Close()
{
    if (handle < 0)
        return kNetOk;
    // A Shutdown of 0 means the layer is not finished, so the handle and the layer are both kept
    // for the next call.
    if (tls && tls->Shutdown() == 0)
        return kNetNotYet;
    int rc = CloseHandle();
    tls.reset();
    return rc;
}

// The address of host: a dotted address as it is, any other name through
// the host-lookup service. The lookup service's result, or kNetNoLookup
// without one.
static int ResolveHost(const char* host, int port, sockaddr_in* address, int blocking)
{
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    uint32_t value = 0;
    // The value is stored without htonl, so ParseIPAddress has to deliver it in network byte
    // order, as the port is after htons.
    if (ParseIPAddress(host, &value)) {
        address->sin_addr.s_addr = value;
        return 0;
    }
    if (!g_hostLookup) {
        WSASetLastError(WSANOTINITIALISED);
        return kNetNoLookup;
    }
    return g_hostLookup->GetHostByName(host, port, address, blocking);
}

int CSocket::Connect(const char* host, int port, int waitForLookup)
{
    if (handle < 0) {
        WSASetLastError(WSAENOTSOCK);
        return kNetFailed;
    }
    if (!host || !*host)
        return kNetNoHost;
    CStr name(host);
    name.Trim();
    // A name that trims to nothing is treated like an empty one.
    if (name.length == 0)
        return kNetNoHost;
    sockaddr_in address{};
    switch (ResolveHost(name.data, port, &address, waitForLookup)) {
    case 0:
        break;
    // The lookup is still pending. The handle stays open, so the caller can repeat the same call
    // until the name is known.
    case -3:
        return kNetNotYet;
    case -5:
        return kNetNoHost;
    default:
        return kNetFailed;
    }
    if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return kNetOk;
    // On a non-blocking socket this is the normal course: the connection is made in the
    // background. A connect interrupted by a signal also goes on by itself and must not be
    // reported as failed.
    if (SetLastErrorFromErrno() == WSAEWOULDBLOCK || errno == EINTR)
        return kNetOk;
    // Kept across CloseHandle, so that the caller reads why the connect failed and not how the
    // close went.
    int error = WSAGetLastError();
    CloseHandle();
    WSASetLastError(error);
    return kNetFailed;
}

int CSocket::Bind(const char* host, int port)
{
    // A number past 16 bits would wrap to another port.
    if (port < 0 || port > 65535) {
        WSASetLastError(WSAEINVAL);
        return kNetFailed;
    }
    // The zeroed address is INADDR_ANY, which is what an empty host binds to.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A host that does not resolve binds nowhere: taking the any-address
    // instead would open the port to every network.
    if (host && *host) {
        int resolved = ResolveHost(host, port, &address, 1);
        if (resolved != 0) {
            // Replaces whatever code the lookup left, so the caller sees one error for every host
            // that gave no address.
            WSASetLastError(WSAHOST_NOT_FOUND);
            return resolved == -5 ? kNetNoHost : kNetFailed;
        }
    }
    if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        SetLastErrorFromErrno();
        return kNetFailed;
    }
    return kNetOk;
}

int CSocket::Listen(int backlog)
{
    if (listen(handle, backlog) != 0) {
        SetLastErrorFromErrno();
        return kNetFailed;
    }
    return kNetOk;
}

int CSocket::Send(const char* data, int32_t length, int32_t* sent, bool more)
{
    *sent = 0;
    // Longer data is cut, not refused: of 300000 bytes 262144 are offered, and the caller goes on
    // from what sent reports.
    if (length > kMaxSend)
        length = kMaxSend;
    if (length < 0)
        length = 0;
    if (tls) {
        int error = 0;
        // The first argument is the direction, 0 to send and 1 to receive. One buffer type serves
        // both, hence the cast.
        int rc = tls->Transfer(0, handle, const_cast<char*>(data), length, &error);
        if (rc < 0)
            return TLSFailure(rc, error);
        *sent = rc;
        return kNetOk;
    }
    if (length == 0)
        return kNetOk;
    // MSG_NOSIGNAL turns a broken connection into an error result instead of a SIGPIPE, which
    // would end the process.
    ssize_t n = send(handle, data, length, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0)
        return IOFailure();
    *sent = static_cast<int32_t>(n);
    return kNetOk;
}

int CSocket::SendFile(int fd, int64_t offset, int64_t length, int32_t* sent)
{
    *sent = 0;
    if (tls)
        return kNetFailed;
    if (length <= 0)
        return kNetOk;
    // sendfile has no MSG_NOSIGNAL: a peer that is gone would end the
    // process with SIGPIPE. It is held off for the call, and one the call
    // raised taken before it is let through again; a call that sent some
    // bytes before the connection broke raises it too, and still succeeds.
    sigset_t pipe;
    sigset_t before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    // Given an offset of its own, sendfile leaves the file's position alone, so transfers from the
    // same fd do not disturb each other.
    off_t from = static_cast<off_t>(offset);
    ssize_t n = sendfile(handle, fd, &from, static_cast<size_t>(std::min<int64_t>(length, kMaxSend)));
    // The signal calls below may change errno, which IOFailure still has to read.
    const int error = errno;
    // If SIGPIPE was blocked before the call, a pending one may belong to the caller and is left
    // alone. Otherwise the zero time-out takes a pending signal without waiting for one.
    if (!sigismember(&before, SIGPIPE)) {
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    if (n < 0)
        return IOFailure();
    *sent = static_cast<int32_t>(n);
    return kNetOk;
}

void CSocket::Push()
{
    // Turning the option on, as every stream socket here has it, sends what
    // waits in the socket's queue.
    if (!tls && handle >= 0)
        SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1);
}

int CSocket::ReceiveInto(char* buffer, int32_t length, int32_t* received)
{
    *received = 0;
    if (tls) {
        int error = 0;
        int rc = tls->Transfer(1, handle, buffer, length, &error);
        if (rc < 0)
            return TLSFailure(rc, error);
        *received = rc;
        return kNetOk;
    }
    // Comes after the TLS branch: with a layer, readClosed is neither read nor set.
    if (readClosed) {
        WSASetLastError(0);
        return kNetClosed;
    }
    // Without a layer length must be above 0, because recv also returns 0 for an empty request and
    // that would be taken for the end of the stream.
    ssize_t n = recv(handle, buffer, length, 0);
    if (n < 0)
        return IOFailure();
    if (n == 0) {
        readClosed = 1;
        WSASetLastError(0);
        return kNetClosed;
    }
    *received = static_cast<int32_t>(n);
    return kNetOk;
}

int CSocket::ReceiveAppend(CBinStr& text)
{
    if (!tls) {
        if (!text.GrowFor(kReceiveRoom)) {
            WSASetLastError(WSAENOBUFS);
            return kNetFailed;
        }
        // One byte is kept for the terminating zero: a capacity of 20000 with 100 bytes held
        // leaves 19899.
        int32_t room = text.capacity - 1 - text.length;
        int32_t received = 0;
        int rc = ReceiveInto(text.data + text.length, room < kMaxReceive ? room : kMaxReceive,
                             &received);
        // On failure received is 0, so the text keeps its length and only its terminator is
        // written again.
        text.length += received;
        text.data[text.length] = 0;
        return rc;
    }
    // Kept once made, so later receives reuse the same buffer.
    if (!scratch && !NewScratch()) {
        WSASetLastError(WSAENOBUFS);
        return kNetFailed;
    }
    int32_t received = 0;
    // Offers the layer 32800 - 32 = 32768 bytes.
    int rc = ReceiveInto(scratch.get(), kScratchSize - 32, &received);
    if (received > 0)
        text.Append(received, scratch.get());
    return rc;
}

int CSocket::WantsRead() const
{
    return tls ? tls->wantsRead : 0;
}

int CSocket::WantsWrite() const
{
    return tls ? tls->wantsWrite : 0;
}

int CSocket::HasPendingData() const
{
    return tls ? tls->HasPendingData() : 0;
}

int CSocket::GetSocketError()
{
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so a caller that needs the code must keep it: a second call
    // does not report the same error.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return kNetFailed;
    int code = WinsockErrorFromErrno(error);
    return code == WSAEWOULDBLOCK ? 0 : code;
}

int CSocket::GetLocalAddress(char* buffer, int32_t size, int* port)
{
    sockaddr_in address{};
    socklen_t addressSize = sizeof address;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&address), &addressSize) != 0) {
        SetLastErrorFromErrno();
        return kNetFailed;
    }
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    int32_t length = static_cast<int32_t>(std::strlen(text));
    if (!buffer || length > size - 1)
        return kNetNoMemory;
    std::memcpy(buffer, text, length + 1);
    if (port)
        *port = ntohs(address.sin_port);
    return kNetOk;
}

// Needs the open handle, so it comes after Create or Attach; a later Create, or Attach of another
// handle, drops the layer again.
int CSocket::StartTLS(CSchannelCredentials* credentials, int role, const char* peerHost,
                      int verifyPeer)
{
    tls.reset();
    tls = std::make_unique<CSSPISocket>(role, verifyPeer);
    return tls->Start(this, role == kTLSServer ? credentials : nullptr, handle,
                      role == kTLSClient ? peerHost : nullptr);
}
