// Binding a listening server's ports. Each call makes one try per port and
// returns at once: a port in use is tried again by the main loop, so the
// loop never sleeps on a bind.
#include "foundation/containers/xsz_list.h"
#include "net/multiplexed_server.h"
#include "net/net_result.h"
#include "net/network_tables.h"
#include "net/winsock_error.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char kPortInUse[] = "Port and bind host combination already in use";

int32_t OwnerCount(CXSZList** owners)
{
    return owners && *owners ? (*owners)->count : 0;
}

}  // namespace

// On kListenOk and kListenShared the socket stays open and listening is 1; after any other result
// it is not left open, so the next try starts with a new one. Failures of the SSL port leave
// lastError alone, except for a bind host that does not resolve.
int CMultiplexedServer::Listen(CListenPort& listener, bool isSSL, CXSZList** owners,
                               const char* ownName)
{
    if (listener.socket.Create(isSSL ? 15 : listener.flags, SOCK_STREAM) != kNetOk)
        return kListenNoSocket;
    listener.socket.tlsEnabled = isSSL ? 1 : 0;
    listener.socket.credentials = isSSL ? credentials.get() : nullptr;

    bool shared = false;
    if (owners && ownName) {
        CNetworkTables tables;
        tables.Load();
        // The list may already hold the owners of the other port, so only growth counts: with 1
        // entry before, 2 after means this port has an owner.
        int32_t before = OwnerCount(owners);
        int rc = tables.FindPortOwners(0, listener.port, owners, listener.host.data, ownName);
        bool found = OwnerCount(owners) > before;
        if (rc == 0 && found) {
            listener.socket.Close();
            if (!isSSL)
                lastError.Set(sizeof kPortInUse - 1, kPortInUse);
            return kListenPortOwned;
        }
        // Owners that could not be named do not stop the bind.
        shared = rc != 0 && found;
    }

    int result = kListenBindFailed;
    int error = 0;
    int bound = listener.socket.Bind(listener.host.data, listener.port);
    if (bound != kNetOk && WSAGetLastError() == WSAHOST_NOT_FOUND) {
        // Tried again like a port in use: the name may resolve later.
        lastError.Format("The bind host %s does not resolve to an IPv4 address of this machine",
                         listener.host.data ? listener.host.data : "");
        listener.socket.Close();
        return result;
    }
    if (bound == kNetOk) {
        result = kListenFailed;
        if (listener.socket.Listen(kListenBacklog) == kNetOk)
            result = kListenOk;
        else
            error = WSAGetLastError();
    } else {
        error = WSAGetLastError();
        // These two codes need no text here: an address in use gets its fixed message below, and
        // WSAEISCONN is turned into success.
        if (error != WSAEADDRINUSE && error != WSAEISCONN && !isSSL) {
            char* text = WinsockErrorText(error);
            if (text && std::strcmp(text, "Unknown") != 0)
                lastError.Set(static_cast<int32_t>(std::strlen(text)), text);
            else
                lastError.Format("Error %ld", static_cast<long>(error));
            std::free(text);
        }
    }
    if (result != kListenOk && error == WSAEISCONN)
        result = kListenOk;
    if (result != kListenOk) {
        if (error == WSAEADDRINUSE && !isSSL)
            lastError.Set(sizeof kPortInUse - 1, kPortInUse);
        listener.socket.Close();
        return result;
    }
    listener.listening = 1;
    if (shared) {
        if (!isSSL)
            lastError.Set(sizeof kPortInUse - 1, kPortInUse);
        return kListenShared;
    }
    return kListenOk;
}

// A port that is 0 or already listening keeps kListenOk and so does not count as a failure; the
// SSL port is also passed over while there are no credentials.
int CMultiplexedServer::StartListening(int* plainResult, int* sslResult, CXSZList** owners,
                                       const char* ownName)
{
    int results[2] = {kListenOk, kListenOk};
    if (!plain.listening && plain.port != 0)
        results[0] = Listen(plain, false, owners, ownName);
    if (ssl && !ssl->listening && ssl->port != 0 && credentials)
        results[1] = Listen(*ssl, true, owners, ownName);
    if (plainResult)
        *plainResult = results[0];
    if (sslResult)
        *sslResult = results[1];
    // A port that does not listen is tried again, 5 seconds later per failure.
    bool failed = (results[0] != kListenOk && results[0] != kListenShared) ||
                  (results[1] != kListenOk && results[1] != kListenShared);
    if (failed) {
        ++listenFailures;
        // The wait grows with each failure in a row: 5 seconds after the first, 15 after the
        // third. One failing port is enough, even if the other listens; only a call without
        // failure resets the count.
        nextListenTry = time(nullptr) + kRetryStepSeconds * listenFailures;
        // When both ports fail, the plain port's result is returned; sslResult still tells the
        // other.
        return results[0] != kListenOk && results[0] != kListenShared ? results[0] : results[1];
    }
    listenFailures = 0;
    nextListenTry = 0;
    // kListenShared is reported as kListenOk here, so a caller that wants to know of the sharing
    // must read plainResult or sslResult.
    return kListenOk;
}
