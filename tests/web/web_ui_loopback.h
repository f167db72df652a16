// A Web UI server made ready for the tests on a free port of 127.0.0.1:
// its pages, the plain interface, and the listening socket.
#pragma once

#include "net/server_socket.h"
#include "tests/support/net/loopback_port.h"
#include "web/web_ui_server.h"

#include <gtest/gtest.h>

#include <functional>

// Gives server a free loopback port, log as its component log and users
// (null for none) as its user database, creates its pages, runs
// addToTree (when given) to add pages before the tree is set up, sets up
// the plain interface (no integration, UTF-8) and starts listening; the
// port. The caller starts serving (ServingThread) once its handlers are in.
inline int ListenWebUIOnLoopback(CWebUIServer& server, CLog& log, CUserDB* users,
                                 const std::function<void()>& addToTree = {})
{
    CServerSocket probe;
    const int port = ListenLoopback(probe);
    probe.Close();
    server.SetHost("127.0.0.1");
    server.SetPort(port);
    server.componentLog = &log;
    server.userDB = users;
    server.CreatePages();
    if (addToTree)
        addToTree();
    server.SetupInterface(kIntegrateNone, "", "UTF-8", false, &log);
    EXPECT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    return port;
}
