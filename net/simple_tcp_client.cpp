/*
 * Blocks its caller for one request and answer: a fresh handle each time, TLS if the endpoint asks
 * for it, then connect, send, receive and close.
 */
#include "net/simple_tcp_client.h"

#include "net/net_result.h"
#include "net/socket.h"

#include <cstdlib>
#include <cstring>

CSimpleTCPClient::~CSimpleTCPClient() = default;

void CSimpleTCPClient::SetRequest(const char* text)
{
    request.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
}

int CSimpleTCPClient::Exchange(CStr** answer, int wait, int total)
{
    *answer = nullptr;
    waitSeconds = wait;
    totalSeconds = total;
    if (!socket)
        socket = std::make_unique<CSocket>();
    // 15 is 1 + 2 + 4 + 8, so the handle is non-blocking too: Connect returns at once and SendAll
    // does the waiting.
    if (socket->Create(15, SOCK_STREAM) != kNetOk)
        return kNetFailed;
    const char* host = endpoint.host.data ? endpoint.host.data : "";
    // The layer must be in place before SendAll, or the request would go out as plain text.
    if (endpoint.ssl)
        socket->StartTLS(nullptr, kTLSClient, host, endpoint.verifyPeer);
    int rc = kNetFailed;
    if (socket->Connect(host, endpoint.port, 1) == kNetOk &&
        socket->SendAll(waitSeconds, totalSeconds, request.data, request.length) == kNetOk) {
        char* buffer = nullptr;
        int32_t received = 0;
        rc = socket->ReceiveUntil(waitSeconds, totalSeconds, &buffer, &received, 1, 0);
        *answer = new CStr(256);
        if (rc == kNetOk && buffer)
            (*answer)->Set(received, buffer);
        std::free(buffer);
    }
    socket->Close();
    return rc;
}
