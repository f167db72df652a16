// The real quarn in a working folder of its own for the administration
// tests: started with the administration port and the configuration lines a
// test gives, administered with curl or python3 on loopback, and stopped as
// a service manager stops it.
#pragma once

#include "admin_curl.h"
#include "app_fixture.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/net/loopback.h"
#include "tests/support/net/loopback_http.h"
#include "platform/spawn.h"
#include "tests/support/build_paths.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

inline constexpr const char kAdminPassword[] = "Adm1n-Pw";

inline bool Connects(int port)
{
    int handle = ConnectLoopbackRaw(port);
    if (handle < 0)
        return false;
    close(handle);
    return true;
}

class QuarnAdmin : public AppFolder {
protected:
    void TearDown() override
    {
        child.reset();  // one still running is killed before its folder goes
        AppFolder::TearDown();
    }

    // Starts quarn with the administration port and the given lines of its
    // configuration; returns once the administration server answers.
    void Start(const std::string& configuration)
    {
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
        base = "http://127.0.0.1:" + std::to_string(port) + "/";
        std::filesystem::create_symlink(QuarnProgram(), folder / "quarn");
        std::filesystem::copy_file(QuarnDescriptorFile(), folder / "quarn.cfgml");
        WriteFile("quarn.cfg",
                  "[Default]\nLogLevel=Debug\n[Service]\nPort=" + std::to_string(port) + "\n" + configuration);
        Launch();
        AwaitListening();
    }

    // Starts quarn administered with kAdminPassword, its SMTP server on a
    // free loopback port (smtpPort) taking mail for local.test, and the
    // further lines; returns once the SMTP server listens too.
    void StartWithSMTPServer(const std::string& lines = "")
    {
        smtpPort = FreeLoopbackPort();
        Start(std::string("[Administrator]\nPassword=") + kAdminPassword + "\n[BinStore]\nIdSecret=" +
              std::string(64, 'a') + "\n[SMTPServer]\nPort=" + std::to_string(smtpPort) + "\nDomains=local.test\n" +
              lines);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Connects(smtpPort) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(Connects(smtpPort)) << ReadFile(kQuarnLog);
    }

    // Starts the folder's quarn as it is, its Web UI on a free port unless
    // quarn.cfg names one (GiveWebUIAFreePort), without waiting for anything.
    void Launch()
    {
        GiveWebUIAFreePort(folder.string());
        GiveQuarnItsCertificate(folder.string());
        std::vector<std::string> words = launchWith;
        words.push_back((folder / "quarn").string());
        std::vector<const char*> argv;
        for (const std::string& word : words)
            argv.push_back(word.c_str());
        argv.push_back(nullptr);
        const CChildEnvironment variables(launchEnvironment);
        SpawnOptions options;
        options.folder = folder.c_str();
        options.environment = variables.Get();
        options.output = ChildStream::Null;
        options.error = ChildStream::Null;
        ASSERT_EQ(child->Start(argv[0], argv.data(), options), 0);
    }

    // Run as root, quarn keeps file modes like any other user: it is started
    // without the capabilities that pass over them.
    void KeepFileModesAsRoot()
    {
        if (geteuid() == 0)
            launchWith = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
    }

    // Returns once the administration server answers a request. The port
    // takes connections as soon as it listens, while the components still
    // start on the loop that would answer them: on a busy machine that can
    // take seconds, which a test must not count as the server's.
    void AwaitListening()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Connects(port)) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "quarn does not listen";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        while (HttpGet(port, "/", 5).status == 0)
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "quarn does not answer";
    }

    // Stops it with SIGTERM; its exit code, -1 when it did not end in time.
    int Stop()
    {
        child->Signal(SIGTERM);
        if (child->Wait(30000, nullptr) != CChildProcess::kEnded)
            return -1;
        return child->ExitCode();
    }

    // After Stop: the folder ready for another Start, its files kept.
    void ReadyForStart()
    {
        child = std::make_unique<CChildProcess>();
        std::filesystem::remove(folder / "quarn");
        std::filesystem::remove(folder / "quarn.cfgml");
    }

    // The addresses quarn listens on at the port, as ss shows them.
    std::string Listeners()
    {
        return RunTool({"ss", "-Hltn", "sport = :" + std::to_string(port)}, 10000).output;
    }

    int port = 0;
    int smtpPort = 0;  // with StartWithSMTPServer
    std::string base;
    // A program and its arguments that start quarn (its path appended);
    // empty: quarn itself.
    std::vector<std::string> launchWith;
    // "NAME=value" texts put before this process's environment for quarn.
    std::vector<std::string> launchEnvironment;
    std::unique_ptr<CChildProcess> child = std::make_unique<CChildProcess>();
};
