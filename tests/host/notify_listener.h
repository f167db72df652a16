// The service manager's side of the notify protocol, for the tests: a unix
// datagram socket that collects the messages a service sends.
#pragma once

#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class NotifyListener {
public:
    // Bound to a fresh name in the abstract namespace ("@...").
    NotifyListener()
    {
        static int count = 0;
        name = "@quarn-notify-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~NotifyListener()
    {
        if (fd >= 0)
            close(fd);
    }

    // One message, or false when none came within timeoutMs.
    bool Receive(std::string& message, int timeoutMs)
    {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) != 1)
            return false;
        char buffer[4096];
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0)
            return false;
        message.assign(buffer, static_cast<size_t>(got));
        return true;
    }

    std::string name;
    bool bound = false;

private:
    int fd = -1;
};
