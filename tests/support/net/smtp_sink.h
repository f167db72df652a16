// Postfix's smtp-sink started by a test on a loopback port: the SMTP
// server every relay test delivers to, answering at once with a greeting
// and taking every message (options of its own inject failures and delays).
#pragma once

#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// smtp-sink on a loopback port, dumping each message it takes into a file
// of its own (-d); options are smtp-sink's own (-r, -f, -q, -Q, -W, -e ...).
class SinkServer {
public:
    static constexpr char kProgram[] = "/usr/sbin/smtp-sink";

    bool Start(TempFolder& folder, const std::vector<std::string>& options, std::string& error)
    {
        return StartAt(folder, "sink", 0, options, error);
    }

    // The same with the dumps in the subfolder name, on atPort (a free port
    // when 0): a sink started again on its port after Stop keeps its dumps.
    bool StartAt(TempFolder& folder, const std::string& name, int atPort, const std::vector<std::string>& options,
                 std::string& error)
    {
        dumps = folder.Path(name + "/");
        std::filesystem::create_directories(dumps);
        // smtp-sink may run as nobody: it must reach the folder too.
        chmod(folder.Path().c_str(), 0711);
        chmod(dumps.c_str(), 0777);
        port = atPort != 0 ? atPort : FreeLoopbackPort();
        std::vector<std::string> argv = {kProgram};
        // As root it must drop its rights to write the dumps.
        if (geteuid() == 0) {
            argv.push_back("-u");
            argv.push_back("nobody");
        }
        argv.push_back("-d");
        argv.push_back(dumps + "%M.");
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("127.0.0.1:" + std::to_string(port));
        argv.push_back("32");
        process = std::make_unique<ServerProcess>();
        // Bounded only against a sink that never listens: a loaded machine
        // may start it slowly.
        return process->Start(argv, port, 30000, error);
    }

    // Ends the sink; its dumps stay.
    void Stop() { process.reset(); }

    // The dumped messages, oldest first (LF line ends as smtp-sink writes them).
    std::vector<std::string> Dumps() const
    {
        std::vector<std::string> out;
        for (const Dump* dump : Read())
            out.push_back(dump->text);
        return out;
    }

    // The dumps that hold text, oldest first.
    std::vector<std::string> DumpsHolding(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const Dump* dump : Read())
            if (dump->text.find(text) != std::string::npos)
                out.push_back(dump->text);
        return out;
    }

    int port = 0;
    std::string dumps;

private:
    // A dump as last read: the sink appends to it while it takes the
    // message, so it is read again only when its size or time changed (a
    // test that waits for mail looks often, and a dump may be 40 MB).
    struct Dump {
        std::filesystem::file_time_type written;
        uintmax_t size = 0;
        std::string text;
    };

    // The dumps, oldest first, each read when new or changed.
    std::vector<const Dump*> Read() const
    {
        std::vector<std::tuple<std::filesystem::file_time_type, std::string, const Dump*>> files;
        for (const auto& entry : std::filesystem::directory_iterator(dumps)) {
            // A dump the sink is still writing may be gone by now (renamed
            // into place, or dropped): it is read on a later call.
            std::error_code gone;
            const std::filesystem::file_time_type written = entry.last_write_time(gone);
            const uintmax_t size = gone ? 0 : entry.file_size(gone);
            if (gone)
                continue;
            const std::string path = entry.path().string();
            Dump& dump = read[path];
            if (dump.text.empty() || dump.written != written || dump.size != size)
                dump = {written, size, TempFolder::ReadPath(path)};
            files.emplace_back(written, path, &dump);
        }
        std::sort(files.begin(), files.end());
        std::vector<const Dump*> out;
        for (const auto& file : files)
            out.push_back(std::get<2>(file));
        return out;
    }

    std::unique_ptr<ServerProcess> process;
    mutable std::map<std::string, Dump> read;
};
