#include "net/simple_tcp_client.h"

#include "net/net_result.h"
#include "net/socket.h"

#include <cstdlib>
#include <cstring>

CSimpleTCPClient::~CSimpleTCPClient()
{
    std::free(request);
    delete socket;
}

void CSimpleTCPClient::SetRequest(const char* text)
{
    std::free(request);
    request = text ? strdup(text) : nullptr;
}

int CSimpleTCPClient::Exchange(CStr** answer, int wait, int total)
{
    *answer = nullptr;
    waitSeconds = wait;
    totalSeconds = total;
    if (!socket)
        socket = new CSocket;
    if (socket->Create(15, SOCK_STREAM) != kNetOk)
        return kNetFailed;
    const char* host = endpoint.host.data ? endpoint.host.data : "";
    if (endpoint.ssl)
        socket->StartTLS(nullptr, kTLSClient, host, endpoint.verifyPeer);
    int rc = kNetFailed;
    int32_t length = request ? static_cast<int32_t>(std::strlen(request)) : 0;
    if (socket->Connect(host, endpoint.port, 1) == kNetOk &&
        socket->SendAll(waitSeconds, totalSeconds, request, length) == kNetOk) {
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
