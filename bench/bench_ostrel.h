// The real ostrel program in a folder of its own, on free loopback ports,
// for the benchmarks that talk to it over HTTP, the curl command that posts
// local adds to it, and what the archive benchmarks measure with: the
// corpus size and the percentiles of their times.
#pragma once

#include "bench_folder.h"
#include "net/archiveproto/archive_add_list.h"
#include "platform/spawn.h"
#include "tests/support/net/ostrel_launch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// A store folder kept for later runs: below the folder the environment
// variable names, one per corpus size (see CorpusFolder).
struct KeptOstrelFolder {
    const char* variable;
    int64_t messages;
};

class BenchOstrel {
public:
    // Started with the port lines and extra configuration lines after them,
    // in a folder below base; failure says why it is not ready when it is not.
    explicit BenchOstrel(const std::string& extraLines = "",
                         const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : folder(base)
    {
        Start(extraLines);
    }
    // The same in a kept folder, which keeps its archive; the program and
    // its descriptor are laid out anew. A store of a million messages may
    // take minutes to open on a busy machine.
    explicit BenchOstrel(const KeptOstrelFolder& kept, const std::string& extraLines = "")
        : folder(kept.variable, kept.messages)
    {
        Start(extraLines, folder.Kept() ? kKeptReadyMs : kOstrelReadyMs);
    }

    bool Ready() const { return failure.empty(); }
    // The folder local adds must name their files in.
    std::string QueueFolder() const { return folder.path + "archive/queue/"; }

    CorpusFolder folder;
    OstrelPorts ports;
    std::unique_ptr<CChildProcess> child;
    std::string failure;

private:
    static constexpr int kKeptReadyMs = 600000;

    void Start(const std::string& extraLines, int readyMs = kOstrelReadyMs)
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder.path + "cfgml", ignored);
        std::filesystem::remove(folder.path + "ostrel", ignored);
        if (!LayOutOstrelFolder(folder.path, ports)) {
            failure = "no free loopback ports";
            return;
        }
        auto configure = [this, extraLines](const OstrelPorts& fresh) {
            std::ofstream(folder.path + "ostrel.cfg") << OstrelPortLines(fresh) << extraLines;
        };
        configure(ports);
        LaunchOstrel(folder.path, ports, configure, child, failure, readyMs);
    }
};

// The arguments of one curl run that posts files to url as local adds of
// perAdd files each, one after another on one connection; the add bodies
// are written into bodyFolder first.
inline std::vector<std::string> CurlLocalAdds(const std::vector<std::string>& files, const std::string& url,
                                              const std::string& bodyFolder, size_t perAdd)
{
    std::vector<std::string> argv = {"curl"};
    for (size_t first = 0, n = 0; first < files.size(); first += perAdd, ++n) {
        std::vector<std::string> part(files.begin() + static_cast<long>(first),
                                      files.begin() + static_cast<long>(std::min(files.size(), first + perAdd)));
        const std::string bodyPath = bodyFolder + "body" + std::to_string(n);
        std::ofstream(bodyPath, std::ios::binary) << FormatArchiveAddList(part);
        if (first > 0)
            argv.push_back("--next");
        for (const char* option : {"-s", "-o", "/dev/null", "--data-binary"})
            argv.push_back(option);
        argv.push_back("@" + bodyPath);
        argv.push_back(url);
    }
    return argv;
}

// The value at share (0 to 1) of values in ascending order; 0 for none.
inline double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// The number of messages a benchmark's corpus holds: the environment
// variable's value when it is a positive number, else 10,000.
inline int64_t CorpusSize(const char* variable)
{
    const char* text = getenv(variable);
    return text && atoll(text) > 0 ? atoll(text) : 10000;
}
