// The administration client against the service's own administration
// server and built-in verbs in this process, over both transports: what a
// command line or a sibling service sees of a running instance.
#include "admin_curl.h"
#include "loaded_app.h"
#include "tests/support/net/serving_thread.h"

#include "host/app_statistics.h"
#include "host/reconfiguration.h"
#include "host/service_client.h"
#include "host/service_server.h"
#include "core/service/admin_result.h"
#include "core/service/sc_manager.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "tests/support/foundation/binstr_text.h"

#include <memory>

namespace {

constexpr const char* kServicePassword = "Quarn-s3cret";

// Runs each test twice, with parameter 0 for the client's own socket and 1 for the library. The
// app behind the server is real, so an answer reflects its state, and the tests change that state
// directly between calls.
class ServiceClientToService : public LoadedApp, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        LoadedApp::SetUp();
        app = Load("[Widget]\nColour=red\n");
        app->BuildComponents();
        app->GetStatistics().InitStatistics();
        // Registers the counter by name so that the statistics reply has an entry to find; the
        // returned pointer itself is not used.
        CStatistic* processed = nullptr;
        app->GetStatistics().GetManager()->GetStat(kStatCounter, "emailprocessed", &processed);
        server = std::make_unique<CServiceServer>(1025, app.get());
        server->fixedPassword.AppendSz(kServicePassword);
        int port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        server->SetHost("127.0.0.1");
        server->SetPort(port);
        // The server has to listen before the thread serves it and before the client is given the
        // port.
        ASSERT_EQ(server->StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
        serving = std::make_unique<ServingThread>(*server);
        client.SetPassword(kServicePassword);
        ASSERT_EQ(client.Setup(nullptr, "127.0.0.1", port, GetParam()), kAdminSuccess);
    }
    void TearDown() override
    {
        // The order matters: the thread uses the server and the server was given a bare pointer to
        // the app, so each is ended before what it refers to.
        serving.reset();
        server.reset();
        app.reset();
        LoadedApp::TearDown();
    }

    std::unique_ptr<CTestApp> app;
    std::unique_ptr<CServiceServer> server;
    std::unique_ptr<ServingThread> serving;
    CServiceClient client;
};

TEST_P(ServiceClientToService, StateConfigurationAndStatisticsOfARunningInstance)
{
    int32_t error = -1;
    EXPECT_EQ(client.GetStatus(&error), kServiceRunning);
    EXPECT_EQ(error, kAdminSuccess);

    CStr text;
    EXPECT_EQ(client.GetConfig(text, -1), kAdminSuccess);
    EXPECT_EQ(Text(text), "[Widget]\nColour=red\n");
    // Two minutes after the load, a copy from a minute ago is current.
    now += 120;
    // Emptied first, so that a length of 0 after the call shows that "not modified" brought no
    // text along.
    text.Set(0, "");
    EXPECT_EQ(client.GetConfig(text, time(nullptr) - 60), kAdminNotModified);
    EXPECT_EQ(text.length, 0);
    EXPECT_EQ(client.SetConfig("[Widget]\nColour=blue\n"), kAdminSuccess);
    // The text is only scheduled. Nothing here ticks the main loop, so it stays pending and can be
    // compared.
    ASSERT_EQ(app->HasPendingConfig(), 1);
    EXPECT_EQ(app->GetReconfiguration().GetPendingText(), "[Widget]\nColour=blue\n");

    EXPECT_EQ(client.GetStatistics(text), kAdminSuccess);
    EXPECT_NE(Text(text).find("<stat name=\"emailprocessed\""), std::string::npos) << Text(text);
    // The enclosing element is stripped by the client, so its name must not appear in what is
    // left.
    EXPECT_EQ(Text(text).find("statistics"), std::string::npos) << Text(text);

    CStr reply;
    EXPECT_EQ(client.Command("GETMEMUSAGE", -1, nullptr, nullptr, reply, 1), kAdminSuccess);
    EXPECT_NE(Text(reply).find("<memory kbytes="), std::string::npos) << Text(reply);
    EXPECT_EQ(client.Command("NOSUCHVERB", -1, nullptr, nullptr, reply, 0), kAdminNotHandled);
}

TEST_P(ServiceClientToService, PauseContinueAndStop)
{
    int32_t error = -1;
    // The operations return the state they lead to: 0 for continue, 1 for stop, 2 for pause, and 3
    // when refused or failed.
    EXPECT_EQ(client.Pause(&error), 2);
    EXPECT_EQ(client.GetStatus(&error), kServicePaused);
    EXPECT_EQ(client.Continue(&error), 0);
    EXPECT_EQ(client.GetStatus(&error), kServiceRunning);

    // A service run by the service manager is not stopped over HTTP.
    app->SetRunningAsService(1);
    EXPECT_EQ(client.Stop(&error), 3);
    EXPECT_EQ(error, kAdminDisabled);
    EXPECT_EQ(client.GetStatus(&error), kServiceRunning);
    app->SetRunningAsService(0);
    EXPECT_EQ(client.Stop(&error), 1);
    EXPECT_EQ(error, kAdminSuccess);
    // The stop is pending rather than finished, because the server is still being served by its
    // thread and can answer.
    EXPECT_EQ(client.GetStatus(&error), kServiceStopPending);

    // This comes last because the client keeps the wrong password. The state alone cannot tell a
    // refused login from an unknown state; the error code does.
    client.SetPassword("wrong");
    EXPECT_EQ(client.GetStatus(&error), kServiceOtherState);
    EXPECT_EQ(error, kAdminNotAuthorized);
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceClientToService, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Library" : "OwnSocket"; });

}  // namespace
