/*
 * Translates errno values and getaddrinfo results into Winsock codes, keeps a last error for each
 * thread, and turns a code back into text. One table serves both directions: it is searched by
 * errno to produce a code, and by code to find an errno value for strerror_r. Errno values outside
 * the table travel as kWinsockUnmappedBase plus errno and are recovered by subtraction.
 * Translating a resolver result only returns the code; storing it takes a separate call to
 * WSASetLastError.
 */
#include "net/winsock_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

namespace {

// Per thread, as the system's last error is.
thread_local int lastError = 0;

struct ErrnoCode {
    int error;
    int code;
};

// Several errno values may share a code, so row order decides the way back: WSAEWOULDBLOCK leads
// to EAGAIN, not EINPROGRESS. A new row placed above one with the same code changes what
// ErrnoOfCode returns.
constexpr ErrnoCode kErrnoCodes[] = {
    {EAGAIN, WSAEWOULDBLOCK},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, WSAEWOULDBLOCK},
#endif
    // A non-blocking connect under way is what Winsock reports as would-block.
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {ENOTSOCK, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {EHOSTDOWN, WSAEHOSTUNREACH},
};

// A code listed with a text never reaches the errno lookup in WinsockErrorText, so its wording
// does not depend on the system.
struct CodeText {
    int code;
    const char* text;
};

// The trailing blanks of four texts belong to them.
constexpr CodeText kCodeTexts[] = {
    {0, "None"},
    {10004, "The (blocking) call was canceled using WSACancelBlockingCall."},
    {10014, "The buf parameter is not totally contained in a valid part of the user address space."},
    {10022, "The socket has not been bound with bind."},
    {10024, "No more socket descriptors are available. "},
    {10035, "The socket is marked as nonblocking and the receive operation would block."},
    {10036, "A blocking Windows Sockets operation is in progress."},
    {10038, "The descriptor is not a socket."},
    {10040, "The datagram was too large to fit into the specified buffer and was truncated."},
    {10045, "MSG_OOB was specified, but the socket is not of type SOCK_STREAM."},
    {10048, "The socket's local address is already in use and the socket was not marked to allow "
            "address reuse with SO_REUSEADDR. This error usually occurs during execution of the "
            "bind function, but could be delayed until this function if the bind was to a "
            "partially wild-card address (involving ADDR_ANY) and if a specific address needs to "
            "be committed at the time of this function."},
    {10049, "Cannot contact/assign requested address. Host does not exist (client), or Host "
            "binding IP is incorrect (server)"},
    {10050, "The Windows Sockets implementation has detected that the network subsystem has failed."},
    {10052, "The connection has been broken due to the remote host resetting."},
    {10053, "The virtual circuit was aborted due to timeout or other failure."},
    {10054, "Connection reset"},
    {10055, "No buffer space is available. "},
    {10056, "The socket is already connected. "},
    {10057, "The socket is not connected."},
    {10058, "The socket has been shut down; it is not possible to recv on a socket after shutdown "
            "has been invoked with how set to 0 or 2."},
    {10060, "The connection has been dropped because of a network failure or because the peer "
            "system failed to respond."},
    {10061, "Connection refused."},
    {10065, "Socket operation was attempted to an unreachable host. "},
    {10093, "A successful WSAStartup must occur before using this function."},
};

// The errno value a code was made from (the first that maps to it); 0 for
// a code that no errno value gives.
int ErrnoOfCode(int code)
{
    // 20002 gives back 2, ENOENT on Linux. 20000 is not above the base, so it falls through to the
    // table and ends as 0.
    if (code > kWinsockUnmappedBase)
        return code - kWinsockUnmappedBase;
    for (const ErrnoCode& entry : kErrnoCodes) {
        if (entry.code == code)
            return entry.error;
    }
    return 0;
}

}  // namespace

int WSAGetLastError()
{
    // Reading does not clear the value; it stays until this thread stores another.
    return lastError;
}

void WSASetLastError(int code)
{
    lastError = code;
}

int WinsockErrorFromErrno(int error)
{
    // Without this return, 0 would miss the table and come out as 20000, an error.
    if (error == 0)
        return 0;
    for (const ErrnoCode& entry : kErrnoCodes) {
        if (entry.error == error)
            return entry.code;
    }
    return kWinsockUnmappedBase + error;
}

int WinsockErrorFromResolver(int error)
{
    switch (error) {
    case 0:
        return 0;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_MEMORY:
        return WSAENOBUFS;
    // The cause is in errno here, so this must be called before anything else can overwrite errno.
    case EAI_SYSTEM:
        return WinsockErrorFromErrno(errno);
    default:
        return WSANO_RECOVERY;
    }
}

int SetLastErrorFromErrno()
{
    lastError = WinsockErrorFromErrno(errno);
    return lastError;
}

char* WinsockErrorText(int code)
{
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code == code)
            return strdup(entry.text);
    }
    // 10013 has no text of its own and goes through EACCES to the system's text; 10009 and 11001
    // have neither a text nor a table row and end as "Unknown".
    const int error = ErrnoOfCode(code);
    if (error == 0)
        return strdup("Unknown");
    // The GNU strerror_r may return a fixed string and leave buffer unused, so its return value is
    // what gets copied. The copy is needed because buffer ends with this call.
    char buffer[256];
    return strdup(strerror_r(error, buffer, sizeof buffer));
}
