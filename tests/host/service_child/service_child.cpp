// A small service for the service-host tests: the service application with
// an administration server that listens on a loopback port of its own, one
// component with a statistics counter, and a configuration-file check that
// adds a line to the file "config-checks".
//
// With QUARN_CHILD_TICK_MS set, the server is also ready every that many
// milliseconds, so that the tick comes round quickly.
#include "net/socket_set.h"
#include "host/admin_server.h"
#include "host/service_app.h"
#include "core/statistics/statistics.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

class CLoopbackAdminServer : public CAdminServer {
public:
    ~CLoopbackAdminServer() override
    {
        if (listenFd >= 0)
            close(listenFd);
        if (timerFd >= 0)
            close(timerFd);
    }
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    int StartListening() override
    {
        if (listenFd >= 0)
            return 1;
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listenFd, 4) != 0)
            return 0;
        const char* tick = getenv("QUARN_CHILD_TICK_MS");
        if (tick && atoi(tick) > 0) {
            timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
            itimerspec every{};
            every.it_interval.tv_nsec = atoi(tick) * 1000000L;
            every.it_value = every.it_interval;
            timerfd_settime(timerFd, 0, &every, nullptr);
        }
        return 1;
    }
    int IsListening() override { return listenFd >= 0; }
    const char* GetErrorText() override { return "no socket"; }
    const char* GetHost() override { return "127.0.0.1"; }
    void AddSockets(CSocketSet* set) override
    {
        set->AddRead(listenFd, 1);
        if (timerFd >= 0)
            set->AddRead(timerFd, 1);
    }
    int PollConnections(CSocketSet* set) override
    {
        int worked = 0;
        if (set->IsReadable(listenFd)) {
            int client = accept(listenFd, nullptr, nullptr);
            if (client >= 0)
                close(client);
            worked = 1;
        }
        if (timerFd >= 0 && set->IsReadable(timerFd)) {
            uint64_t expirations;
            worked = read(timerFd, &expirations, sizeof expirations) > 0;
        }
        return worked;
    }
    void StopListeningAtFault() override {}
    // A stopped server takes no connections and has no tick: the stop's
    // drain, which serves it while it still works, ends at once.
    void Stop() override
    {
        if (listenFd >= 0)
            close(listenFd);
        if (timerFd >= 0)
            close(timerFd);
        listenFd = timerFd = -1;
    }

private:
    int listenFd = -1;
    int timerFd = -1;
};

CAdminServer* MakeAdminServer(int, CServiceApp*)
{
    return new CLoopbackAdminServer;
}

class CCountingComponent : public CServiceAppComponent {
public:
    CCountingComponent() : CServiceAppComponent("Widget", "widget") {}
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    void RegisterCounters() override
    {
        CStatistic* counter = nullptr;
        if (GetStatistics())
            GetStatistics()->GetStat(kStatCounter, "widgets", &counter);
    }
    int64_t GetMemoryUsage(CStr&) override { return 0; }
};

class CChildApp : public CServiceApp {
public:
    CChildApp() : CServiceApp(10000, "Maker", "", "Quarn", "", "1.0", "1") {}
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    int BuildComponents() override
    {
        AddComponent(new CCountingComponent);
        return 1;
    }
    int CheckConfigFile() override
    {
        std::ofstream("config-checks", std::ios::app) << "checked\n";
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    SetAdminServerFactory(MakeAdminServer);
    CChildApp app;
    app.CallMain(argc, argv);
    return app.Exit();
}
