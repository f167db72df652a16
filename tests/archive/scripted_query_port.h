// A stand-in for the archive store's query port: python3's HTTP server on a
// free loopback port, answering every GET as a few lines of python say.
#pragma once

#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"

#include <string>

// Starts server on a free port answering each GET by answer: python lines
// (indented by eight blanks) that read self.path and set status (an int) and
// body (a str). The port, or 0 (with the reason in error) when it did not
// start.
inline int StartScriptedQueryPort(ServerProcess& server, const std::string& answer, std::string& error)
{
    const int port = FreeLoopbackPort();
    if (port == 0) {
        error = "no free port";
        return 0;
    }
    const std::string script = "import http.server, sys, urllib.parse\n"
                               "class Handler(http.server.BaseHTTPRequestHandler):\n"
                               "    def do_GET(self):\n" +
                               answer +
                               "        self.send_response(status)\n"
                               "        self.send_header('Content-Length', str(len(body.encode())))\n"
                               "        self.end_headers()\n"
                               "        self.wfile.write(body.encode())\n"
                               "    def log_message(self, *args):\n"
                               "        pass\n"
                               "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()\n";
    return server.Start({"python3", "-c", script, std::to_string(port)}, port, 15000, error) ? port : 0;
}
