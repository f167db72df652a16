/*
 * Runs a TLS session over a socket through two memory BIOs, so OpenSSL itself never touches the
 * handle. Bytes from recv go into networkIn and come out of SSL_read into plaintext; what OpenSSL
 * produces lands in networkOut, moves to outgoing and leaves through send. Start must come first.
 * Transfer then drives both the handshake and the data, and its paths end in Finish, which derives
 * the result from state and tells through wantsWrite whether ciphertext is still waiting.
 */
#include "net/tls_layer.h"

#include "net/net_result.h"
#include "net/socket.h"
#include "net/tls_credentials.h"
#include "net/tls_settings.h"
#include "net/ip_text.h"
#include "net/winsock_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace {

constexpr int32_t kChunk = 16384;

// The text a failed client handshake leaves in the socket's error text.
const char* HandshakeFailureText(long verifyResult, unsigned long error)
{
    // The certificate verdict goes first; the OpenSSL error is consulted only when that verdict is
    // X509_V_OK.
    switch (verifyResult) {
    case X509_V_OK:
        break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "SSPI Wrong Principal - incorrect host specified";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return "SSPI Untrusted root certificate on server";
    default:
        return "SSPI error";
    }
    // A peer that does not speak TLS ends up here: the start of a plain HTTP reply, read as a
    // record header, gives SSL_R_WRONG_VERSION_NUMBER.
    if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
        switch (ERR_GET_REASON(error)) {
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_HTTP_REQUEST:
            return "SSPI Invalid token error";
        }
    }
    return "SSPI error";
}

}  // namespace

CSSPISocket::CSSPISocket(int role, int verifyPeer) : role(role), verifyPeer(verifyPeer) {}

void SSLSessionFree::operator()(SSL* session) const
{
    SSL_free(session);
}

CSSPISocket::~CSSPISocket() = default;

int CSSPISocket::Start(CSocket* socket, CSchannelCredentials* credentials, int handle,
                       const char* peerHost)
{
    // Frees an earlier session together with the BIOs it owns, so the raw pointers to them must be
    // cleared with it.
    ssl.reset();
    networkIn = networkOut = nullptr;
    owner = socket;
    serverCredentials = credentials;
    plaintext.Set(0, nullptr);
    outgoing.Set(0, nullptr);
    outgoingOffset = 0;
    peerClosed = 0;
    shutdownStarted = 0;
    wantsRead = wantsWrite = 0;
    targetName.Set(0, nullptr);
    // Stays kFailed until the set-up is complete, so that after an early return Transfer reports a
    // failure.
    state = kFailed;
    if (!input)
        input.reset(new (std::nothrow) char[kInputSize]);

    SSL_CTX* context = nullptr;
    if (role == kTLSClient) {
        context = AcquireClientContext();
    } else if (credentials && credentials->context) {
        context = credentials->context.get();
        // The credentials keep their own reference; this extra one lets the SSL_CTX_free below
        // serve client and server alike.
        SSL_CTX_up_ref(context);
    }
    if (!context || !input)
        return kTransferFailed;
    ssl.reset(SSL_new(context));
    SSL_CTX_free(context);
    networkIn = BIO_new(BIO_s_mem());
    networkOut = BIO_new(BIO_s_mem());
    if (!ssl || !networkIn || !networkOut) {
        // Until SSL_set_bio the session does not own the BIOs, so they are freed by hand here;
        // afterwards SSL_free does it.
        BIO_free(networkIn);
        BIO_free(networkOut);
        networkIn = networkOut = nullptr;
        return kTransferFailed;
    }
    // An empty input means "more to come", never the end of the stream.
    BIO_set_mem_eof_return(networkIn, -1);
    SSL_set_bio(ssl.get(), networkIn, networkOut);

    if (role == kTLSClient) {
        SSL_set_connect_state(ssl.get());
        if (peerHost)
            targetName.Set(static_cast<int32_t>(std::strlen(peerHost)), peerHost);
        targetName.Trim();
        uint32_t address = 0;
        bool isAddress = targetName.length > 0 && ParseIPAddress(targetName.data, &address);
        // The server name extension carries host names only, so an address is left out and is
        // matched against the certificate's IP entries below.
        if (targetName.length > 0 && !isAddress)
            SSL_set_tlsext_host_name(ssl.get(), targetName.data);
        SSL_set_verify(ssl.get(), verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
        if (verifyPeer && targetName.length > 0) {
            if (isAddress)
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), targetName.data);
            else
                SSL_set1_host(ssl.get(), targetName.data);
        }
        // The client speaks first: asking for writability brings about the Send that produces the
        // first handshake message. A server waits for input instead.
        wantsWrite = 1;
    } else {
        SSL_set_accept_state(ssl.get());
        wantsRead = 1;
    }
    state = kHandshaking;
    return 0;
}

int CSSPISocket::Transfer(int receive, int handle, char* buffer, int32_t length, int* error)
{
    *error = 0;
    if (!ssl)
        return Finish(0);
    return receive ? Receive(handle, buffer, length, error) : Send(handle, buffer, length, error);
}

int CSSPISocket::Receive(int handle, char* buffer, int32_t length, int* error)
{
    // Comes before any look at state, so data decrypted ahead of a close still reaches the caller.
    // With 5000 bytes and the close read at once and a buffer of 2000, the calls return 2000, 2000
    // and 1000, and only the next one reports the close.
    if (plaintext.length > 0)
        return Finish(Deliver(buffer, length));
    if (state != kHandshaking && state != kEstablished)
        return Finish(0);
    if (peerClosed) {
        state = kShutDown;
        return Finish(0);
    }
    int32_t room = kInputSize - static_cast<int32_t>(BIO_ctrl_pending(networkIn));
    // When networkIn is full, recv is skipped: asked for 0 bytes it would return 0, which looks
    // like the peer closing.
    if (room > 0) {
        ssize_t n;
        do {
            n = recv(handle, input.get(), room, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            *error = WinsockErrorFromErrno(errno);
            return Finish(kTransferSocketError);
        }
        if (n == 0) {
            // The peer closed the connection: a handshake cannot finish, a
            // session ends without the peer's close notification.
            if (state == kHandshaking)
                HandshakeFailed();
            else
                state = kShutDown;
            return Finish(0);
        }
        BIO_write(networkIn, input.get(), static_cast<int>(n));
    }
    if (state == kHandshaking)
        return Finish(Handshake(buffer, length));
    return Finish(Decrypt(buffer, length));
}

int CSSPISocket::Send(int handle, const char* buffer, int32_t length, int* error)
{
    // No new plaintext is taken while older ciphertext waits.
    if (OutgoingLength() > 0 || BIO_ctrl_pending(networkOut) > 0)
        return Finish(Flush(handle, error) < 0 ? kTransferSocketError : 0);
    if (state == kHandshaking) {
        // A server's handshake steps run in Receive; the replies they leave are sent by the flush
        // at the top of Send.
        if (role != kTLSClient)
            return Finish(0);
        // No buffer is passed, so data decrypted right after the handshake stays in plaintext for
        // the next Receive.
        Handshake(nullptr, 0);
        if (Flush(handle, error) < 0 && *error != WSAEWOULDBLOCK)
            return Finish(kTransferSocketError);
        *error = 0;
        return Finish(0);
    }
    if (state != kEstablished)
        return Finish(0);
    if (length > 0 && buffer) {
        ERR_clear_error();
        if (SSL_write(ssl.get(), buffer, length) <= 0) {
            ERR_clear_error();
            state = kFailed;
            return Finish(0);
        }
        CollectOutput();
    }
    // A full socket is no failure here, since the unsent ciphertext stays in outgoing.
    if (Flush(handle, error) < 0 && *error != WSAEWOULDBLOCK)
        return Finish(kTransferSocketError);
    *error = 0;
    // The full length is reported even when nothing has left yet: the data is already encrypted
    // and queued, and offering it again would send it twice.
    return Finish(buffer ? length : 0);
}

int CSSPISocket::Handshake(char* buffer, int32_t length)
{
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl.get());
    // Done before rc is examined, because a failed handshake may also leave an alert to send.
    CollectOutput();
    if (rc == 1) {
        state = kEstablished;
        wantsRead = 1;
        LogVerification();
        // Records that came with the last handshake message are decrypted now.
        return Decrypt(buffer, length);
    }
    int reason = SSL_get_error(ssl.get(), rc);
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
        wantsRead = 1;
        return 0;
    }
    HandshakeFailed();
    return 0;
}

void CSSPISocket::HandshakeFailed()
{
    // Read first, as the calls below could change the error queue; 0 means OpenSSL reported
    // nothing, as when the peer just closed.
    unsigned long error = ERR_peek_last_error();
    if (role == kTLSClient) {
        // With checking off the verdict counts as X509_V_OK, so the text comes from the OpenSSL
        // error alone.
        long verifyResult = verifyPeer ? SSL_get_verify_result(ssl.get()) : X509_V_OK;
        const char* text = HandshakeFailureText(verifyResult, error);
        if (owner)
            owner->errorText.Set(static_cast<int32_t>(std::strlen(text)), text);
        CStr line;
        line.Format("TLS handshake with %s failed: %s", targetName.length ? targetName.data : "?",
                    verifyResult != X509_V_OK ? X509_verify_cert_error_string(verifyResult)
                    : error ? ERR_reason_error_string(error)
                            : "connection closed");
        LogTLSLine(1, line.data);
        // Makes Finish return kTransferClosed for a client, while a server's kFailed gives
        // kTransferFailed.
        state = kShutDown;
    } else {
        wantsRead = 0;
        state = kFailed;
    }
    ERR_clear_error();
}

int CSSPISocket::Decrypt(char* buffer, int32_t length)
{
    char chunk[kChunk];
    // Reads until OpenSSL has no more to give. One SSL_read returns data of at most one record,
    // and the socket need not become readable again for bytes already taken from it.
    for (;;) {
        // SSL_get_error also looks at the error queue, so a stale entry would distort its answer.
        ERR_clear_error();
        int n = SSL_read(ssl.get(), chunk, sizeof chunk);
        if (n > 0) {
            plaintext.Append(n, chunk);
            continue;
        }
        int reason = SSL_get_error(ssl.get(), n);
        if (reason == SSL_ERROR_ZERO_RETURN)
            peerClosed = 1;
        else if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE)
            state = kFailed;
        break;
    }
    ERR_clear_error();
    // Reading can produce output as well, such as an alert or a key update reply.
    CollectOutput();
    // Input is awaited while part of a record is held.
    wantsRead = state == kEstablished && !peerClosed &&
                (SSL_has_pending(ssl.get()) || BIO_ctrl_pending(networkIn) > 0);
    return Deliver(buffer, length);
}

int CSSPISocket::Deliver(char* buffer, int32_t length)
{
    int32_t n = std::min(length, plaintext.length);
    if (!buffer || n <= 0)
        return 0;
    std::memcpy(buffer, plaintext.data, n);
    plaintext.Mid(n, plaintext.length - n);
    return n;
}

void CSSPISocket::CollectOutput()
{
    char chunk[kChunk];
    // Tested before each read, so one last chunk may overshoot kMaxOutgoing. What is left stays in
    // networkOut, which is why callers check both places for waiting ciphertext.
    while (OutgoingLength() < kMaxOutgoing) {
        int n = BIO_read(networkOut, chunk, sizeof chunk);
        if (n <= 0)
            break;
        if (outgoingOffset > 0 && outgoingOffset == outgoing.length) {
            outgoing.Set(0, nullptr);
            outgoingOffset = 0;
        }
        outgoing.Append(n, chunk);
    }
}

int CSSPISocket::Flush(int handle, int* error)
{
    int32_t total = 0;
    CollectOutput();
    while (OutgoingLength() > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error code; without it SIGPIPE
        // could end the process.
        ssize_t n = send(handle, outgoing.data + outgoingOffset, OutgoingLength(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = WinsockErrorFromErrno(errno);
            // A socket that fills up after taking some bytes counts as success; one that took none
            // returns kNetFailed, with the code in error.
            if (*error == WSAEWOULDBLOCK && total > 0)
                break;
            return kNetFailed;
        }
        outgoingOffset += static_cast<int32_t>(n);
        total += static_cast<int32_t>(n);
        if (OutgoingLength() == 0) {
            outgoing.Set(0, nullptr);
            outgoingOffset = 0;
            // Fetches what the kMaxOutgoing limit held back, so the loop ends only when both
            // stores are empty or send stops it.
            CollectOutput();
        }
    }
    return 0;
}

int CSSPISocket::Finish(int rc)
{
    wantsWrite = OutgoingLength() > 0 || (networkOut && BIO_ctrl_pending(networkOut) > 0);
    // A byte count wins over an ended state; the next call without data then reports the end.
    if (rc > 0)
        return rc;
    if (state == kFailed || state == kShutDown) {
        wantsRead = wantsWrite = 0;
        return state == kFailed ? kTransferFailed : kTransferClosed;
    }
    return rc;
}

int CSSPISocket::Shutdown()
{
    if (state == kEstablished) {
        ERR_clear_error();
        // Only queues the close notification in networkOut; the peer's own is not awaited.
        SSL_shutdown(ssl.get());
        ERR_clear_error();
        CollectOutput();
        state = kShutDown;
        shutdownStarted = time(nullptr);
    } else if (state != kShutDown) {
        // A session still in its handshake or already failed has no close notification to send, so
        // it is done at once.
        return 1;
    }
    if (OutgoingLength() == 0 && (!networkOut || BIO_ctrl_pending(networkOut) == 0))
        return 1;
    int error = 0;
    if (!owner || (Flush(owner->handle, &error) < 0 && error != WSAEWOULDBLOCK))
        return 1;
    // The time limit keeps a peer that stops reading from holding the connection open; until then
    // 0 asks for another call.
    if (OutgoingLength() == 0 || time(nullptr) - shutdownStarted > kCloseNotifySeconds)
        return 1;
    wantsWrite = 1;
    return 0;
}

void CSSPISocket::LogVerification()
{
    if (role != kTLSClient)
        return;
    // OpenSSL records the chain's verdict for a client even under SSL_VERIFY_NONE, so the log can
    // tell what checking would have found.
    long result = SSL_get_verify_result(ssl.get());
    CStr line;
    line.Format("TLS session with %s (%s, %s): ", targetName.length ? targetName.data : "?",
                SSL_get_version(ssl.get()), SSL_get_cipher_name(ssl.get()));
    if (verifyPeer)
        line.AppendSz("server certificate verified");
    else if (result == X509_V_OK)
        line.AppendSz("server certificate not checked (checking is off); its chain would have passed");
    else
        line.AppendFormat("server certificate not checked (checking is off): %s",
                          X509_verify_cert_error_string(result));
    LogTLSLine(verifyPeer ? 0 : 1, line.data);
}
