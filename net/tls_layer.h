// The TLS layer of a socket, client or server side, over OpenSSL with memory
// BIOs: received ciphertext is fed to the session, and what the session
// writes collects in an outgoing buffer that the socket sends when it can.
// The handshake advances on the socket's readiness and nothing blocks.
//
// Used by one thread at a time: the main loop's, or the one thread that owns
// a blocking client socket.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <ctime>
#include <memory>

class CSocket;
class CSchannelCredentials;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

// Frees an OpenSSL session (and the memory BIOs attached to it).
struct SSLSessionFree {
    void operator()(SSL* session) const;
};

class CSSPISocket {
public:
    enum : int {
        kNew = 0,
        kHandshaking = 1,
        kEstablished = 3,
        kFailed = 4,
        kShutDown = 5,
    };
    // Results of Transfer besides byte counts and 0.
    enum : int {
        kTransferSocketError = -1,  // error holds the Winsock code
        kTransferFailed = -5,       // the session failed
        kTransferClosed = -6,       // the session is shut down
    };
    static constexpr int32_t kInputSize = 65536;
    static constexpr int32_t kMaxOutgoing = 33554432;
    static constexpr int kCloseNotifySeconds = 10;  // a close notification is given up after

    int state = kNew;
    int wantsWrite = 0;  // ciphertext waits to be sent (or a client must speak first)
    int wantsRead = 0;   // the session waits for input
    int role;            // kTLSServer or kTLSClient
    int verifyPeer;      // a client checks the server's certificate
    CStr targetName;     // the peer host a client connects to
    CSocket* owner = nullptr;                        // not owned; receives the handshake failure text
    CSchannelCredentials* serverCredentials = nullptr;  // not owned
    CStr plaintext;      // decrypted bytes not yet read
    CStr outgoing;       // ciphertext not yet sent, from outgoingOffset on
    int32_t outgoingOffset = 0;

    CSSPISocket(int role, int verifyPeer);
    CSSPISocket(const CSSPISocket&) = delete;
    CSSPISocket& operator=(const CSSPISocket&) = delete;
    virtual ~CSSPISocket();

    // Resets the buffers and enters the handshake: a client speaks first,
    // a server waits for input. 0, or -5 when no session can be made (no
    // credentials for a server, or OpenSSL failing).
    int Start(CSocket* socket, CSchannelCredentials* credentials, int handle, const char* peerHost);
    int HasPendingData() const { return plaintext.length > 0; }

    // receive 1: decrypted bytes (at most length) into buffer; receive 0:
    // takes plaintext from buffer. A byte count, 0 for nothing this time,
    // or one of the negative kTransfer results.
    int Transfer(int receive, int handle, char* buffer, int32_t length, int* error);

    // 1 when the socket may be closed now; 0 while a close notification
    // still waits to be sent (ask again on a later pass).
    int Shutdown();

private:
    int Receive(int handle, char* buffer, int32_t length, int* error);
    int Send(int handle, const char* buffer, int32_t length, int* error);
    // One handshake step; 0, or a count of plaintext that arrived with it.
    int Handshake(char* buffer, int32_t length);
    void HandshakeFailed();
    // Decrypts every complete record; delivers up to length bytes.
    int Decrypt(char* buffer, int32_t length);
    int Deliver(char* buffer, int32_t length);
    // Moves what the session wrote into the outgoing buffer.
    void CollectOutput();
    // Sends the outgoing buffer as far as the socket takes it. 0, or -1
    // with error (would-block only when nothing went out).
    int Flush(int handle, int* error);
    int32_t OutgoingLength() const { return outgoing.length - outgoingOffset; }
    // The common end of Transfer: the flags and the state's result.
    int Finish(int rc);
    void LogVerification();

    std::unique_ptr<SSL, SSLSessionFree> ssl;
    // The memory BIOs belong to the session once attached to it.
    BIO* networkIn = nullptr;   // ciphertext from the peer, read by the session
    BIO* networkOut = nullptr;  // ciphertext the session wrote for the peer
    std::unique_ptr<char[]> input;  // receive area of kInputSize bytes
    int peerClosed = 0;         // the peer's close notification arrived
    time_t shutdownStarted = 0;
};
