// One plain HTTP/1.1 exchange with a server on 127.0.0.1, over a socket of
// its own outside the classes under test and without any test framework, so
// that tests and benchmarks share it.
#pragma once

#include "tests/support/net/loopback_port.h"

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

struct HttpAnswer {
    int status = 0;  // 0 when no answer came
    std::string body;
};

// One request on a connection of its own (closed after the answer), with a
// Content-Length when body is not null; waits timeoutSeconds at most for
// each part of the answer. The whole answer goes to reply, which the caller
// may keep from one exchange to the next so that its room is reused; the
// status, 0 when no answer came, and bodyAt where the body begins in reply.
inline int HttpExchangeInto(int port, const std::string& head, const std::string* body, std::string& reply,
                            size_t& bodyAt, int timeoutSeconds = 60)
{
    reply.clear();
    bodyAt = 0;
    int handle = ConnectLoopbackRaw(port);
    if (handle < 0)
        return 0;
    timeval limit{timeoutSeconds, 0};
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request = head + "Host: 127.0.0.1\r\nConnection: close\r\n";
    if (body)
        request += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    request += "\r\n";
    if (body)
        request += *body;
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(handle, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    char buffer[65536];
    for (ssize_t n; (n = recv(handle, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(handle);
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0 && reply.compare(0, 9, "HTTP/1.0 ") != 0)
        return 0;
    size_t end = reply.find("\r\n\r\n");
    bodyAt = end != std::string::npos ? end + 4 : reply.size();
    return atoi(reply.c_str() + 9);
}

// The same, the body copied out of the answer.
inline HttpAnswer HttpExchange(int port, const std::string& head, const std::string* body, int timeoutSeconds = 60)
{
    HttpAnswer answer;
    std::string reply;
    size_t bodyAt = 0;
    answer.status = HttpExchangeInto(port, head, body, reply, bodyAt, timeoutSeconds);
    if (answer.status != 0)
        answer.body = reply.substr(bodyAt);
    return answer;
}

inline HttpAnswer HttpGet(int port, const std::string& target, int timeoutSeconds = 60)
{
    return HttpExchange(port, "GET " + target + " HTTP/1.1\r\n", nullptr, timeoutSeconds);
}
