// scripts/run-server started by a test as a new user starts it: the built
// programs run as they are (QUARN_BUILD) in the working folder "run" of the
// test's folder, on free loopback ports, with the administration password
// given; the script's output goes to a file the test reads while quarn
// runs. Ending the object ends quarn and the archive store it started.
#pragma once

#include "platform/spawn.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_processes.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

class RunServerScript {
public:
    int smtpPort = 0;
    int adminPort = 0;
    int storePort = 0;  // the store's administration port; its index and query ports follow
    int webPort = 0;
    std::string run;    // the working folder

    RunServerScript() = default;
    RunServerScript(const RunServerScript&) = delete;
    RunServerScript& operator=(const RunServerScript&) = delete;

    ~RunServerScript()
    {
        if (!started || server.Ended())
            return;
        const std::vector<int> stores = ChildrenNamed(static_cast<int>(server.Pid()), "ostrel");
        server.Signal(SIGTERM);
        if (server.Wait(60000, nullptr) != CChildProcess::kEnded)
            server.Signal(SIGKILL), server.Wait(10000, nullptr);
        for (int store : stores)
            if (!WaitUntil([&] { return !ProcessAlive(store); }, 30000))
                kill(store, SIGKILL);
    }

    // Picks the ports and starts the script in folder; empty, or what
    // failed.
    std::string Start(TempFolder& folder, const std::string& password)
    {
        const std::vector<int> ports = FreeLoopbackPorts(3);
        storePort = FreeLoopbackPortRun();
        if (ports.size() != 3 || storePort == 0)
            return "no free loopback ports";
        smtpPort = ports[0];
        adminPort = ports[1];
        webPort = ports[2];
        run = folder.Path("run");
        outputPath = folder.Path("run-server-output.txt");
        std::vector<std::string> variables = {
            std::string("QUARN_BUILD=") + BuildFolder(), "QUARN_RUN=" + run,
            "QUARN_SMTP_PORT=" + std::to_string(smtpPort), "QUARN_ADMIN_PORT=" + std::to_string(adminPort),
            "QUARN_STORE_PORT=" + std::to_string(storePort), "QUARN_WEB_PORT=" + std::to_string(webPort),
            "QUARN_ADMIN_PASSWORD=" + password};
        for (char** entry = environ; *entry; ++entry)
            if (std::string(*entry).rfind("QUARN_", 0) != 0)
                variables.emplace_back(*entry);
        std::vector<const char*> environment;
        for (const std::string& variable : variables)
            environment.push_back(variable.c_str());
        environment.push_back(nullptr);
        const std::string script = SourcePath("/scripts/run-server");
        const char* argv[] = {"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", script.c_str(), outputPath.c_str(), nullptr};
        SpawnOptions options;
        options.environment = environment.data();
        options.output = ChildStream::Null;
        options.error = ChildStream::Null;
        if (server.Start(argv[0], argv, options) != 0)
            return "the script did not start";
        started = true;
        return "";
    }

    // What the script printed so far (quarn's own output follows it).
    std::string Output() const { return TempFolder::ReadPath(outputPath); }

    // The line of the output that starts with prefix, from there; empty when
    // there is none yet.
    std::string Line(const std::string& prefix) const
    {
        const std::string output = "\n" + Output();
        const size_t at = output.find("\n" + prefix);
        if (at == std::string::npos)
            return "";
        const size_t end = output.find('\n', at + 1);
        return end == std::string::npos ? "" : output.substr(at + 1, end - at - 1);
    }

    // The script's process, which became quarn.
    CChildProcess& Server() { return server; }

private:
    CChildProcess server;
    std::string outputPath;
    bool started = false;
};
