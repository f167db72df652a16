// Telling the service manager that started this process how the service is
// doing: systemd's notify protocol, one datagram of "KEY=value" lines
// ("READY=1", "STATUS=...", "STOPPING=1", "EXTEND_TIMEOUT_USEC=...") sent to
// the unix datagram socket that NOTIFY_SOCKET names. A name beginning with
// '@' lies in the abstract namespace.
#pragma once

#include <string>

class CServiceNotifier {
public:
    // No socket: Send does nothing.
    CServiceNotifier() = default;
    explicit CServiceNotifier(const std::string& socketName) : socketName(socketName) {}
    CServiceNotifier(const CServiceNotifier&) = delete;
    CServiceNotifier& operator=(const CServiceNotifier&) = delete;
    ~CServiceNotifier();

    // Takes the socket from NOTIFY_SOCKET and removes the variable, so that
    // programs started from here do not speak for this service.
    void TakeFromEnvironment();
    void SetSocketName(const std::string& name);
    bool HasSocket() const { return !socketName.empty(); }
    const std::string& GetSocketName() const { return socketName; }

    // Sends text as one datagram; true when it was sent, and when there is no
    // socket to send to. Never waits: a message the manager cannot take at
    // once is dropped. Safe to call from several threads.
    bool Send(const std::string& text);

private:
    void Close();

    std::string socketName;
    int fd = -1;
};

// Whether the service manager started this process as a service: it gave
// a notify socket, or it started the process itself (INVOCATION_ID set and
// the parent is systemd; children of a service inherit INVOCATION_ID too).
bool IsStartedByServiceManager();
