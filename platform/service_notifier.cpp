/*
 * Sends status texts to the service manager over a unix datagram socket and tells whether that
 * manager started the process. The socket name comes from the constructor, SetSocketName or the
 * environment; the descriptor is opened by the first Send that needs it and kept until the name
 * changes or the object ends.
 */
#include "platform/service_notifier.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Process-wide: the service manager's socket is the process's.
std::mutex openLock;

// The socket address of name; false when the name does not fit.
bool BuildAddress(const std::string& name, sockaddr_un& address, socklen_t& length)
{
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    // An abstract name is delimited by its length alone, so a counted zero at its end would become
    // part of it; a path includes its terminating zero. After the offset of sun_path, "@ab" adds 3
    // and "/ab" adds 4.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '@' ? 0 : 1));
    return true;
}

std::string ParentCommandName()
{
    std::ifstream in("/proc/" + std::to_string(getppid()) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

CServiceNotifier::~CServiceNotifier()
{
    Close();
}

// Does not take openLock itself: SetSocketName calls it with that lock held, and a std::mutex
// cannot be taken twice by one thread.
void CServiceNotifier::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void CServiceNotifier::TakeFromEnvironment()
{
    const char* name = getenv("NOTIFY_SOCKET");
    // The name is copied before unsetenv, after which the pointer from getenv may no longer be
    // valid.
    SetSocketName(name ? name : "");
    unsetenv("NOTIFY_SOCKET");
}

void CServiceNotifier::SetSocketName(const std::string& name)
{
    std::lock_guard<std::mutex> hold(openLock);
    Close();
    socketName = name;
}

bool CServiceNotifier::Send(const std::string& text)
{
    if (socketName.empty())
        return true;
    sockaddr_un address;
    socklen_t length = 0;
    if (!BuildAddress(socketName, address, length))
        return false;
    int socketFd;
    {
        std::lock_guard<std::mutex> hold(openLock);
        if (fd < 0)
            fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socketFd = fd;
    }
    if (socketFd < 0)
        return false;
    ssize_t sent;
    do {
        sent = sendto(socketFd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), length);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(text.size());
}

bool IsStartedByServiceManager()
{
    // TakeFromEnvironment removes this variable, so a call made after it depends on the
    // INVOCATION_ID test alone.
    const char* socketName = getenv("NOTIFY_SOCKET");
    if (socketName && *socketName)
        return true;
    const char* invocation = getenv("INVOCATION_ID");
    return invocation && *invocation && ParentCommandName() == "systemd";
}
