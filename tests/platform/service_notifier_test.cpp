// Notify messages reach a datagram socket named by a path or by an abstract
// name, and the notify socket is taken from the environment once.
#include "platform/service_notifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A datagram socket bound to name ("@..." for the abstract namespace).
class Receiver {
public:
    explicit Receiver(const std::string& name) : name(name)
    {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, name.data(), name.size());
        bool abstract = name[0] == '@';
        if (abstract)
            address.sun_path[0] = '\0';
        // The length delimits an abstract name, so its leading zero counts and no terminator is
        // added; a path takes one byte more for its terminator. For "@ab" that is the offset of
        // sun_path plus 3, for "/ab" plus 4.
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + !abstract);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~Receiver()
    {
        close(fd);
        // A path leaves a file behind after close; an abstract name disappears with its socket.
        if (name[0] != '@')
            unlink(name.c_str());
    }
    std::string Take()
    {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 2000) != 1)
            return "(nothing)";
        char buffer[512];
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        return got < 0 ? "(error)" : std::string(buffer, static_cast<size_t>(got));
    }

    std::string name;
    bool bound = false;

private:
    int fd = -1;
};

TEST(ServiceNotifier, SendsToPathAndAbstractSockets)
{
    const std::string names[] = {
        "/tmp/quarn-notify-" + std::to_string(getpid()),
        "@quarn-notify-" + std::to_string(getpid()),
    };
    for (const std::string& name : names) {
        // Bound before the first Send, since a datagram to a name nobody has bound fails.
        Receiver manager(name);
        ASSERT_TRUE(manager.bound) << name;
        CServiceNotifier notifier(name);
        EXPECT_TRUE(notifier.Send("READY=1\nSTATUS=Quarn - Running")) << name;
        EXPECT_TRUE(notifier.Send("STOPPING=1")) << name;
        // Each recv takes one datagram, so the two messages stay apart even though both were sent
        // before the first read.
        EXPECT_EQ(manager.Take(), "READY=1\nSTATUS=Quarn - Running") << name;
        EXPECT_EQ(manager.Take(), "STOPPING=1") << name;
    }
}

TEST(ServiceNotifier, WithoutASocketNothingIsSentAndTooLongANameFails)
{
    CServiceNotifier none;
    // No socket name counts as success, so a program started by hand need not treat it as an
    // error.
    EXPECT_TRUE(none.Send("READY=1"));
    // 205 characters exceed the 108 bytes of sun_path on Linux.
    CServiceNotifier tooLong("/tmp/" + std::string(200, 'x'));
    EXPECT_FALSE(tooLong.Send("READY=1"));
    CServiceNotifier nobody("@quarn-nobody-listens-" + std::to_string(getpid()));
    EXPECT_FALSE(nobody.Send("READY=1"));
}

TEST(ServiceNotifier, TheSocketIsTakenFromTheEnvironmentAndNotPassedOn)
{
    setenv("NOTIFY_SOCKET", "@quarn-env-test", 1);
    // Asked before TakeFromEnvironment, which removes NOTIFY_SOCKET.
    EXPECT_TRUE(IsStartedByServiceManager());
    CServiceNotifier notifier;
    notifier.TakeFromEnvironment();
    EXPECT_EQ(notifier.GetSocketName(), "@quarn-env-test");
    EXPECT_EQ(getenv("NOTIFY_SOCKET"), nullptr);
    // systemd sets this one too, and a test run inside a unit would inherit it.
    unsetenv("INVOCATION_ID");
    EXPECT_FALSE(IsStartedByServiceManager());
}

}  // namespace
