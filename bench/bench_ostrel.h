// The real ostrel program in a folder of its own, on free loopback ports,
// for the benchmarks that talk to it over HTTP.
#pragma once

#include "bench_folder.h"
#include "platform/spawn.h"
#include "tests/support/net/ostrel_launch.h"

#include <fstream>
#include <memory>
#include <string>

class BenchOstrel {
public:
    // Started with the port lines and extra configuration lines after them;
    // failure says why it is not ready when it is not.
    explicit BenchOstrel(const std::string& extraLines = "")
    {
        if (!LayOutOstrelFolder(folder.path, ports)) {
            failure = "no free loopback ports";
            return;
        }
        auto configure = [this, extraLines](const OstrelPorts& fresh) {
            std::ofstream(folder.path + "ostrel.cfg") << OstrelPortLines(fresh) << extraLines;
        };
        configure(ports);
        LaunchOstrel(folder.path, ports, configure, child, failure);
    }

    bool Ready() const { return failure.empty(); }
    // The folder local adds must name their files in.
    std::string QueueFolder() const { return folder.path + "archive/queue/"; }

    BenchFolder folder;
    OstrelPorts ports;
    std::unique_ptr<CChildProcess> child;
    std::string failure;
};
