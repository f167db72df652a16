// One IPv4 socket handle, with an optional TLS layer through which every
// byte then passes. Results are the kNet* codes of net_result.h; the Winsock
// code of a failure is read with WSAGetLastError.
//
// The sockets of the multiplexers are non-blocking and used by the main loop
// thread only; worker threads and one-off clients own their sockets and use
// the blocking operations SendAll, ReceiveUntil and ReceiveFrom.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <sys/socket.h>

class CSSPISocket;
class CSchannelCredentials;

// Option flags of Create and Attach, combined by OR.
enum : int {
    kSocketNonBlocking = 1,
    kSocketKeepAlive = 2,
    kSocketDontLinger = 4,
    kSocketReuseAddress = 8,
    // The handle is non-blocking already (made so by accept4): Attach with
    // kSocketNonBlocking leaves its mode alone.
    kSocketOpenedNonBlocking = 16,
};

// Roles of StartTLS.
enum : int {
    kTLSServer = 0,
    kTLSClient = 1,
};

class CSocket {
public:
    static constexpr int32_t kMaxReceive = 262144;  // bytes one receive takes at most
    static constexpr int32_t kMaxSend = 262144;     // bytes one send gives at most
    static constexpr int32_t kReceiveRoom = 16384;  // free room a plain receive makes first
    static constexpr int32_t kSendAllChunk = 16384; // bytes SendAll gives per send

    int handle = -1;
    std::unique_ptr<CSSPISocket> tls;  // null on a plain socket
    CStr errorText;                    // the TLS layer's text of a failed handshake
    std::unique_ptr<char[]> scratch;   // receive buffer of kScratchSize zeroed bytes, made when needed
    int readClosed = 0;                // a plain receive found the end of the peer's stream

    CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    virtual ~CSocket();

    // Closes any open handle and makes an AF_INET socket of type
    // (SOCK_STREAM or SOCK_DGRAM) with the option flags. 0, or -1.
    int Create(int flags, int type);
    // Takes over an open handle with the option flags (closing one held
    // before); -1 changes nothing.
    int Attach(int newHandle, int flags);
    // 0 when closed (or nothing was open); -2 while the TLS layer still has a
    // close notification to send: the socket stays open, call again later.
    int Close();
    // Starts connecting to host:port. 0 once under way (completion shows as
    // writability); -2 while the name's lookup is pending; -10001 for an
    // empty or unknown name; -1 otherwise (the socket is then closed).
    int Connect(const char* host, int port, int waitForLookup);
    // Binds to host (resolved, blocking) or, for an empty host, to every
    // local address. 0; kNetNoHost for a host that does not resolve and -1
    // when it could not be looked up (both with WSAHOST_NOT_FOUND, and
    // nothing bound); -1 when bind fails, or with WSAEINVAL for a port
    // outside 0-65535.
    int Bind(const char* host, int port);
    int Listen(int backlog);

    // One send of at most kMaxSend bytes; sent is what the kernel took. 0,
    // -10004 when the socket would block, else -1. With a TLS layer a
    // length of 0 still sends the ciphertext the layer holds. more, on a
    // plain socket, tells the kernel that further bytes follow at once, so
    // that these wait to go out with them instead of in a packet of their
    // own; the caller's next send without it pushes them.
    int Send(const char* data, int32_t length, int32_t* sent, bool more = false);
    // One receive appended to text: on a plain socket straight into the
    // text's free room (grown to at least kReceiveRoom, at most kMaxReceive
    // taken), through the scratch buffer with a TLS layer. 0 (also when a
    // TLS layer decrypted nothing yet), -7 when a plain socket's peer
    // closed (and from then on, without asking the kernel), -10004 would
    // block, -1 failure.
    int ReceiveAppend(CBinStr& text);
    // On a plain socket, one send of at most length bytes (and kMaxSend) of
    // the open file fd from offset, by the kernel straight from the file;
    // sent is what it took (0 at the file's end). 0, -10004 when the socket
    // would block, else -1 (also with a TLS layer, which must see the bytes).
    int SendFile(int fd, int64_t offset, int64_t length, int32_t* sent);
    // On a plain stream socket, sends at once what a send with more left
    // waiting for bytes that did not come.
    void Push();

    // The TLS layer's wishes; all 0 without a layer.
    int WantsRead() const;
    int WantsWrite() const;
    int HasPendingData() const;

    // The socket's pending error as a Winsock code (would-block gives 0; -1
    // when it cannot be read).
    int GetSocketError();
    // The local address as dotted text (-10003 when it does not fit in
    // size - 1 characters) and the local port.
    int GetLocalAddress(char* buffer, int32_t size, int* port);

    // Replaces any TLS layer by a new one of role and starts it. A client
    // names the peer host, whose certificate it checks unless verifyPeer is
    // 0; a server gives its credentials.
    int StartTLS(CSchannelCredentials* credentials, int role, const char* peerHost,
                 int verifyPeer = 1);

    // Blocking operations, each waiting on a socket set of its own.
    //
    // Sends all of data in chunks of at most kSendAllChunk bytes, waiting up to
    // waitSeconds for each chance to send and giving up when nothing went
    // out for idleSeconds + 1 seconds. 0 only when every byte (and a TLS
    // layer's ciphertext) went out; -1 otherwise, also for no data.
    int SendAll(int waitSeconds, int idleSeconds, const char* data, int32_t length);
    // Receives into a new heap buffer (*buffer, always NUL-terminated, freed
    // by the caller; *length bytes) until a line feed arrives (with
    // stopAtNewline), maxLength bytes are in (when positive), the peer
    // closes, nothing arrives for waitSeconds, or totalSeconds pass. 0 once
    // a receive succeeded; -4 when the wait ran out before that; -10003 when
    // the buffer cannot grow (nothing returned, the socket closed); else -1.
    int ReceiveUntil(int waitSeconds, int totalSeconds, char** buffer, int32_t* length,
                     int stopAtNewline, int32_t maxLength);
    // One datagram within waitSeconds, with its sender's address. 0, or -1.
    int ReceiveFrom(sockaddr* address, socklen_t* addressLength, char* buffer, int32_t size,
                    int32_t* received, int waitSeconds);

protected:
    static constexpr int32_t kScratchSize = 32800;

    // A fresh zeroed scratch buffer; false when out of memory.
    bool NewScratch();
    // Applies the option flags in the given order of flag bits.
    void ApplyFlags(int flags, const int* order, int count);
    // Closes the handle without the TLS layer's shutdown.
    int CloseHandle();
    // One receive of at most length bytes into buffer (through the TLS
    // layer when present; a length of 0 lets it progress and keeps what it
    // decrypts). Results as ReceiveAppend.
    int ReceiveInto(char* buffer, int32_t length, int32_t* received);
};
