// The start of the python3 HTTP servers of the HTTP client tests: an md5
// helper and QuietHandler, an HTTP/1.1 request handler that logs nothing and
// whose send() answers with a status, extra header lines and a body.
#pragma once

inline constexpr const char kPythonHandlerBase[] = R"PY(
import hashlib, http.server

def md5(text):
    return hashlib.md5(text.encode()).hexdigest()

class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
)PY";
