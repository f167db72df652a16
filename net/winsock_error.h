// The Winsock error codes that logs, status texts and callers see, with the
// one mapping from errno and resolver errors to them, and a per-thread
// "last error" in the manner of WSAGetLastError.
#pragma once

enum : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEMSGSIZE = 10040,
    WSAEPROTONOSUPPORT = 10043,
    WSAEOPNOTSUPP = 10045,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTUNREACH = 10065,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

// errno values without a Winsock counterpart are reported as this base plus
// errno, so that they never pass for a code above.
constexpr int kWinsockUnmappedBase = 20000;

int WSAGetLastError();
void WSASetLastError(int code);

// The Winsock code for an errno value; 0 stays 0.
int WinsockErrorFromErrno(int error);
// The Winsock code for a getaddrinfo result (EAI_*); 0 stays 0.
int WinsockErrorFromResolver(int error);
// Sets the last error from errno and returns it.
int SetLastErrorFromErrno();

// A heap copy (free with free) of the text that describes a Winsock code in
// logs: the code's own text, else the system's text (strerror) of the errno
// value it was made from; "Unknown" for other codes.
char* WinsockErrorText(int code);
