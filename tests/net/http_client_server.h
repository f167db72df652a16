// A small HTTP/1.1 server in python3 on 127.0.0.1 for the HTTP client
// tests: plain, chunked and status-line-less answers, redirects and Digest
// challenges, plain or over TLS. It writes its port to a file and ends itself after a minute.
#pragma once

#include "python_http_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Python source, written to disk after kPythonHandlerBase, which has to come first because
// QuietHandler and md5 are used here but not defined. The arguments are the port file and, for
// TLS, the certificate and key. The port goes to a .tmp name that is then renamed, so a reader
// finds either no file or a whole number. digest_ok hashes ha1:NONCE:ha2 when the client sent no
// qop and puts nc, cnonce and qop in between when it did; after a challenge without qop, an answer
// carrying qop, cnonce or nc is refused.
inline const char* kHTTPClientServerScript = R"PY(
import http.server, os, sys, threading, time

USER, PASSWORD, REALM, NONCE, OPAQUE = "ann", "s3cret", "quarn", "abc123", "op42"

class Handler(QuietHandler):
    def digest_ok(self, qop):
        value = self.headers.get("Authorization", "")
        if not value.startswith("Digest "):
            return False
        items = {}
        for part in value[7:].split(","):
            name, _, item = part.partition("=")
            items[name.strip()] = item.strip().strip('"')
        if qop is None and ("qop" in items or "cnonce" in items or "nc" in items):
            return False
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"{self.command}:{items.get('uri')}")
        if "qop" in items:
            expected = md5(f"{ha1}:{NONCE}:{items['nc']}:{items['cnonce']}:{items['qop']}:{ha2}")
        else:
            expected = md5(f"{ha1}:{NONCE}:{ha2}")
        return (items.get("username") == USER and items.get("uri") == self.path
                and items.get("opaque") == OPAQUE and items.get("response") == expected)

    def digest(self, qop, opaque=True):
        if self.digest_ok(qop):
            return self.send(200, b"welcome " + self.headers.get("Authorization", "").encode())
        challenge = f'Digest realm="{REALM}", nonce="{NONCE}"'
        if qop is not None:
            challenge += f', qop="{qop}"'
        if opaque:
            challenge += f', opaque="{OPAQUE}"'
        self.send(401, b"no", [("WWW-Authenticate", challenge)])

    def do_GET(self):
        path = self.path
        if path == "/plain":
            self.send(200, b"plain body", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2; path=/")])
        elif path == "/echo":
            self.send(200, self.requestline.encode() + b"\n" + str(self.headers).encode())
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in [b"first ", b"x" * 70000, b" last"]:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.flush()
                time.sleep(0.05)
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/redirect":
            self.send(302, b"", [("Location", "/plain")])
        elif path == "/self":
            self.send(301, b"", [("Location", "/self")])
        elif path.startswith("/chain"):
            step = int(path[6:] or "0")
            self.send(302 if step % 2 else 301, b"", [("Location", f"/chain{step + 1}")])
        elif path == "/nostatus":
            self.wfile.write(b"just text\n")
            self.close_connection = True
        elif path == "/silent":
            self.close_connection = True
        elif path == "/server-error":
            self.send(500, b"broken")
        elif path == "/missing":
            self.send(404, b"not here")
        elif path == "/digest":
            self.digest("auth")
        elif path == "/digest-authint":
            self.digest("auth-int")
        elif path == "/digest-noqop":
            self.digest(None)
        elif path == "/digest-noopaque":
            self.digest("auth", opaque=False)
        else:
            self.send(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length)
        self.send(200, b"got " + data)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer(60, lambda: os._exit(0)).start()
with open(sys.argv[1] + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
)PY";

// Runs the script as a child process for as long as the object lives. The constructor blocks until
// the child has reported its port or fifteen seconds have passed, and the destructor stops the
// child and removes its folder.
class HTTPClientServer {
public:
    // Stays 0 when the folder, the fork or python failed or the wait ran out. The constructor
    // reports nothing else, so a test has to check for a port above 0 before it uses the server.
    int port = 0;

    // With a certificate and its key the server speaks TLS.
    explicit HTTPClientServer(const std::string& certificate = "", const std::string& key = "")
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/httpc_test_XXXXXX";
        if (!mkdtemp(folder))
            return;
        // Set only once the folder exists; an empty folder_ tells the destructor there is nothing
        // to remove.
        folder_ = folder;
        std::string script = folder_ + "/server.py";
        // The unnamed stream is closed at the end of this statement, so the whole script is on
        // disk before the child starts to read it.
        std::ofstream(script) << kPythonHandlerBase << kHTTPClientServerScript;
        std::string portFile = folder_ + "/port";
        pid_ = fork();
        if (pid_ == 0) {
            // The script turns TLS on by the number of its arguments, so empty strings must not be
            // passed for a missing certificate.
            if (certificate.empty())
                execl("/usr/bin/python3", "python3", script.c_str(), portFile.c_str(),
                      static_cast<char*>(nullptr));
            else
                execl("/usr/bin/python3", "python3", script.c_str(), portFile.c_str(),
                      certificate.c_str(), key.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit leaves without the exit handlers and buffered
            // output the child copied from the test process.
            _exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            // Opened anew on each round: until the rename has happened the open fails, port keeps
            // its 0 and the loop sleeps another 20 ms.
            std::ifstream in(portFile);
            if (in >> port)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~HTTPClientServer()
    {
        // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child, so no zombie stays behind and python has ended before its folder
            // goes.
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty())
            std::system(("rm -rf " + folder_).c_str());
    }
    // The path needs its leading slash, since it is put right behind the port. The scheme is http
    // even for a TLS server; a TLS test builds its own address.
    std::string URL(const char* path) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

private:
    pid_t pid_ = -1;
    std::string folder_;
};
