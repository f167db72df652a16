// The command line against a running instance of the real program: a
// remote action prints the administration server's reply, and -stop ends
// the instance. The password comes from the configuration file, the command
// line or the environment.
#include "admin_curl.h"
#include "app_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/net/quarn_program.h"
#include "core/crypto/rsa_key_file.h"
#include "tests/support/build_paths.h"
#include "foundation/text/quoting.h"

#include <chrono>
#include <thread>

namespace {

constexpr const char kRemotePassword[] = "Remote-Pw1";

class CommandLineRemote : public AppFolder {
protected:
    void TearDown() override
    {
        instance.reset();
        AppFolder::TearDown();
    }

    // Starts quarn in the folder with the administrator password stored in
    // its configuration (or none) and waits until it answers.
    void Start(bool withPassword = true)
    {
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        std::filesystem::copy_file(QuarnDescriptorFile(), folder / "quarn.cfgml");
        std::string configuration = "[Service]\nPort=" + std::to_string(port) + "\n";
        if (withPassword) {
            ASSERT_EQ(EnsureRSAKeyFile(kDefaultRSAKeyFile), 0);
            CStr stored(RSAStringForm(kDefaultRSAKeyFile, kRemotePassword).c_str());
            QuoteEscape(stored);
            configuration += std::string("[Administrator]\nPassword=") + stored.data + "\n";
        }
        WriteFile("quarn.cfg", configuration);
        GiveQuarnItsCertificate(folder.string());
        const char* argv[] = {QuarnProgram(), nullptr};
        SpawnOptions options;
        options.folder = folder.c_str();
        options.output = ChildStream::Null;
        options.error = ChildStream::Null;
        instance = std::make_unique<CChildProcess>();
        ASSERT_EQ(instance->Start(argv[0], argv, options), 0);
        // A generous bound: on a loaded machine starting every component
        // can take most of a minute, which is not the test's concern.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (HttpGet(port, "/?ACTION=GETENCRYPT", 2).status != 200) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "quarn does not answer";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::string HostOption() const { return "-host127.0.0.1:" + std::to_string(port); }

    std::unique_ptr<CChildProcess> instance;
    int port = 0;
};

TEST_F(CommandLineRemote, ActionPrintsTheReplyWithThePasswordFromEachSource)
{
    Start();
    ProgramRun fromFile = RunQuarn({"-actionGETSTATUS", HostOption()}, folder.string());
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.error;
    EXPECT_NE(fromFile.output.find("<STATUS>RUNNING</STATUS>"), std::string::npos) << fromFile.output;

    // The caller's password wins over the file's; the command line and
    // standard input over the environment.
    std::filesystem::remove("quarn.cfg");
    ProgramRun fromEnvironment = RunQuarn({"-actionGETSTATUS", HostOption()}, folder.string(),
                                          {std::string("QUARN_ADMIN_PASSWORD=") + kRemotePassword});
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.error;
    ProgramRun fromArgument = RunQuarn({"-actionGETSTATUS", HostOption(), std::string("-password") + kRemotePassword},
                                       folder.string(), {"QUARN_ADMIN_PASSWORD=wrong"});
    EXPECT_EQ(fromArgument.exitCode, 0) << fromArgument.error;

    ProgramRun fromInput = RunQuarnWithInput(kRemotePassword, {"-actionGETSTATUS", HostOption(), "-password-"},
                                             folder.string(), {"QUARN_ADMIN_PASSWORD=wrong"});
    EXPECT_EQ(fromInput.exitCode, 0) << fromInput.error;
    EXPECT_NE(fromInput.output.find("<STATUS>RUNNING</STATUS>"), std::string::npos) << fromInput.output;

    ProgramRun refused =
        RunQuarn({"-actionGETSTATUS", HostOption()}, folder.string(), {"QUARN_ADMIN_PASSWORD=wrong"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.error.find("Not authorized"), std::string::npos) << refused.error;
    for (const char* log : {kQuarnLog, "logs/ServiceServer.log"})
        EXPECT_EQ(ReadFile(log).find(kRemotePassword), std::string::npos) << log;
    // The clients ran in the service's folder; none of them wrote its start
    // or its end into the service's log.
    const std::string log = ReadFile(kQuarnLog);
    EXPECT_EQ(log.find("Exiting"), std::string::npos) << log;
    EXPECT_EQ(log.find("Log started."), log.rfind("Log started.")) << log;
}

TEST_F(CommandLineRemote, ActionWithoutAPortOrServerFails)
{
    TempFolder empty;
    ProgramRun noPort = RunQuarn({"-actionGETSTATUS", "-hostserver"}, empty.Path());
    EXPECT_EQ(noPort.exitCode, 1);
    EXPECT_NE(noPort.error.find("-host needs a port"), std::string::npos) << noPort.error;
    // Held, not just found free: a server another test starts meanwhile
    // cannot take it.
    int unused = 0;
    int held = HoldRefusingLoopbackPort(&unused);
    ASSERT_GE(held, 0);
    ProgramRun nobody =
        RunQuarn({"-actionGETSTATUS", "-host127.0.0.1:" + std::to_string(unused)}, empty.Path());
    close(held);
    EXPECT_EQ(nobody.exitCode, 1);
    EXPECT_NE(nobody.error.find("Communications error"), std::string::npos) << nobody.error;
    EXPECT_FALSE(std::filesystem::exists(empty.Path("logs"))) << "a client makes no logs folder";
}

TEST_F(CommandLineRemote, StopEndsTheRunningInstance)
{
    Start();
    // Without a service manager to leave time to, the stop need not wait
    // the installer's pause first.
    ProgramRun stop = RunQuarn({"-stop"}, folder.string(), {"QUARN_SERVICE_CONTROL_DELAY_MS=1"});
    EXPECT_EQ(stop.exitCode, 0) << stop.error;
    ASSERT_EQ(instance->Wait(20000, nullptr), CChildProcess::kEnded);
    EXPECT_EQ(instance->ExitCode(), 0);
    EXPECT_NE(ReadFile(kQuarnLog).find("Command line option '-stop' executed, application exited."),
              std::string::npos);
}

}  // namespace
