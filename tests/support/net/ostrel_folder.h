// A working folder laid out for the real ostrel program a test or benchmark
// starts: three free loopback ports, the descriptor, the program link and the
// queue folder; without any test framework. A folder is named by its path
// ending with '/', from the built program and its descriptor (build_paths.h).
#pragma once

#include "platform/spawn.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/build_paths.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct OstrelPorts {
    int admin = 0;
    int index = 0;
    int query = 0;
};

// Picks three different free ports; false when none was found. (Were two of
// them one port, the index port would answer as the program's other server,
// and the program would never be ready.)
inline bool PickOstrelPorts(OstrelPorts& ports)
{
    std::vector<int> free = FreeLoopbackPorts(3);
    if (free.size() != 3)
        return false;
    ports.admin = free[0];
    ports.index = free[1];
    ports.query = free[2];
    return true;
}

// Picks the ports and lays out the folder; false when no free port was found.
inline bool LayOutOstrelFolder(const std::string& folder, OstrelPorts& ports)
{
    if (!PickOstrelPorts(ports))
        return false;
    std::filesystem::create_directories(folder + "cfgml");
    std::filesystem::copy_file(OstrelDescriptorFile(), folder + "cfgml/ostrel.cfgml");
    std::filesystem::create_symlink(OstrelProgram(), folder + "ostrel");
    std::filesystem::create_directories(folder + "archive/queue");
    return true;
}

// The configuration lines giving ostrel the three ports and a small disk reserve.
inline std::string OstrelPortLines(const OstrelPorts& ports)
{
    return "[Service]\nPort=" + std::to_string(ports.admin) + "\n[IndexServer]\nPort=" +
           std::to_string(ports.index) + "\n[QueryServer]\nPort=" + std::to_string(ports.query) +
           "\n[Indexer]\nDiskReserve=1\n";
}

// Writes the folder's ostrel.cfg: the administrator's password (in clear),
// then the port lines; readable and writable by its owner alone, as a
// configuration holding a password is kept.
inline void WriteOstrelAdministeredConfiguration(const std::string& folder, const OstrelPorts& ports,
                                                 const std::string& password)
{
    const std::string path = folder + "ostrel.cfg";
    std::ofstream(path, std::ios::binary) << "[Administrator]\nPassword=" << password << "\n" << OstrelPortLines(ports);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Starts the program of the folder in the folder, with its command-line
// option when not null and environment ("NAME=value" texts) added to this
// process's own, its output dropped; the code of CChildProcess::Start.
inline int StartOstrel(const std::string& folder, CChildProcess& child, const char* option = nullptr,
                       const std::vector<std::string>& environment = {})
{
    std::string program = folder + "ostrel";
    const char* argv[] = {program.c_str(), option, nullptr};
    const CChildEnvironment variables(environment);
    SpawnOptions options;
    options.folder = folder.c_str();
    options.environment = variables.Get();
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    return child.Start(program.c_str(), argv, options);
}
