// "openssl s_client" as the peer of the TLS server tests.
#pragma once

#include "platform/spawn.h"

#include <string>

// Starts s_client towards 127.0.0.1:port, quiet and staying after the end of
// its (empty) input, with its output piped for CChildProcess::Wait. 0, or
// the errno that stopped the start.
inline int StartOpenSSLClient(CChildProcess& client, int port)
{
    std::string connect = "127.0.0.1:" + std::to_string(port);
    const char* argv[] = {"openssl", "s_client", "-connect", connect.c_str(), "-quiet",
                          "-ign_eof", nullptr};
    SpawnOptions options;
    options.output = ChildStream::Pipe;
    options.error = ChildStream::Null;
    return client.Start(argv[0], argv, options);
}
