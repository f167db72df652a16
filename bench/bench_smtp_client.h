// A blocking SMTP client of the benchmarks that set quarn's SMTP server
// beside Postfix: one loopback connection with Nagle's algorithm off (as
// both servers set on their side), replies read line by line, optionally
// under TLS.
#pragma once

#include "tests/support/net/loopback_port.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

class BenchSMTPClient {
public:
    explicit BenchSMTPClient(int port) : handle(ConnectLoopbackRaw(port))
    {
        int on = 1;
        if (handle >= 0)
            setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~BenchSMTPClient()
    {
        if (tls)
            SSL_free(tls);
        if (handle >= 0)
            close(handle);
    }
    BenchSMTPClient(const BenchSMTPClient&) = delete;
    BenchSMTPClient& operator=(const BenchSMTPClient&) = delete;

    bool Ok() const { return handle >= 0; }
    bool Send(const char* text) { return Send(text, strlen(text)); }
    bool Send(const char* text, size_t length)
    {
        while (length > 0) {
            const int sent = tls ? SSL_write(tls, text, static_cast<int>(length))
                                 : static_cast<int>(send(handle, text, length, MSG_NOSIGNAL));
            if (sent <= 0)
                return false;
            text += sent;
            length -= static_cast<size_t>(sent);
        }
        return true;
    }
    // Reads a whole reply; true when its code is code.
    bool Expect(const char* code)
    {
        for (;;) {
            size_t end;
            while ((end = pending.find("\r\n")) == std::string::npos)
                if (Receive() <= 0)
                    return false;
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (line.size() < 4 || line[3] != '-')
                return line.compare(0, 3, code) == 0;
        }
    }
    // Reads until the server closes the connection; true when nothing came
    // before the end.
    bool AwaitClose()
    {
        int got;
        while ((got = Receive()) > 0) {
        }
        return got == 0 && pending.empty();
    }
    bool StartTLS(SSL_CTX* context)
    {
        tls = SSL_new(context);
        return tls && SSL_set_fd(tls, handle) == 1 && SSL_connect(tls) == 1;
    }

private:
    // Appends what the socket has to pending: the bytes read, 0 at the
    // connection's end, -1 on an error.
    int Receive()
    {
        char buffer[4096];
        const int got =
            tls ? SSL_read(tls, buffer, sizeof buffer) : static_cast<int>(recv(handle, buffer, sizeof buffer, 0));
        if (got > 0)
            pending.append(buffer, static_cast<size_t>(got));
        return got;
    }

    int handle;
    SSL* tls = nullptr;
    std::string pending;
};
