// A clamd of its own for the antivirus tests: on a local socket in a
// temporary folder, reading only the signatures of one database folder made
// offline; stopped with the object.
#pragma once

#include "platform/spawn.h"
#include "tests/support/mailcore/antivirus_signatures.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

class ClamdDaemon {
public:
    static bool Available() { return HaveSigtool() && access("/usr/sbin/clamd", X_OK) == 0; }

    // Writes <folder>/conf/clamd.conf (socket <folder>/clamd.sock) and starts
    // clamd on database; succeeds once the daemon answers on its socket.
    ::testing::AssertionResult Start(const TempFolder& folder, const std::string& database)
    {
        socketPath = folder.Path("clamd.sock");
        folder.Write("conf/clamd.conf", "Foreground yes\n"
                                        "LocalSocket " + socketPath + "\n"
                                        "DatabaseDirectory " + database + "\n"
                                        "TemporaryDirectory " + folder.Path("") + "\n"
                                        "LogSyslog no\n"
                                        "LogFile " + folder.Path("clamd.log") + "\n"
                                        "SelfCheck 0\n");
        const std::string configArg = "--config-file=" + folder.Path("conf/clamd.conf");
        const char* argv[] = {"/usr/sbin/clamd", configArg.c_str(), nullptr};
        SpawnOptions options;
        options.output = ChildStream::Null;
        options.error = ChildStream::Null;
        if (process.Start(argv[0], argv, options) != 0)
            return ::testing::AssertionFailure() << "clamd did not start";
        if (!WaitUntil([&] { return Answers(); }, 60000))
            return ::testing::AssertionFailure() << folder.Read("clamd.log");
        return ::testing::AssertionSuccess();
    }

    bool Answers() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

    std::string socketPath;
    CChildProcess process;
};
