// SMTP servers for the relay's tests, run by Debian's python3 on loopback:
// a scripted server that answers each command as a test says (odd replies,
// replies in pieces, silence, STARTTLS with a test certificate) and writes
// down every byte it was sent, and an aiosmtpd server that checks AUTH
// PLAIN, LOGIN and CRAM-MD5 against one user and keeps what it took.
#pragma once

#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/temp_folder.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// argv: port, record file, script (JSON: per command word the reply, or a
// list of replies taken in turn, the last repeated; "greeting", "END" for
// the end of the data; "" says nothing, "CLOSE" closes; "split": send every
// reply in pieces; "closeAfterEnd": close after each message; "cert"/"key":
// STARTTLS with them). The record holds per
// connection "<connect>", each command line as sent, "<data>" + the raw data
// up to its end line + "</data>", and "<tls>" once TLS runs.
inline constexpr char kScriptedSMTPServer[] = R"PY(
import json, socket, ssl, sys, time
port, record, script = int(sys.argv[1]), sys.argv[2], json.loads(sys.argv[3])
defaults = {'greeting': '220 scripted ESMTP\r\n', 'EHLO': '250-scripted\r\n250-SIZE 1000000\r\n250 8BITMIME\r\n',
            'HELO': '250 scripted\r\n', 'MAIL': '250 2.1.0 Ok\r\n', 'RCPT': '250 2.1.5 Ok\r\n',
            'DATA': '354 End data with <CR><LF>.<CR><LF>\r\n', 'END': '250 2.0.0 Ok: queued as 4A7B9\r\n',
            'RSET': '250 2.0.0 Ok\r\n', 'QUIT': '221 2.0.0 Bye\r\n', 'NOOP': '250 Ok\r\n',
            'STARTTLS': '220 2.0.0 Ready to start TLS\r\n', 'AUTH': '504 not here\r\n', 'other': '502 5.5.2 Error\r\n'}
turns = {}
class Closed(Exception):
    pass
def answer(conn, key):
    value = script.get(key, defaults.get(key, defaults['other']))
    if isinstance(value, list):
        n = turns.get(key, 0)
        turns[key] = n + 1
        value = value[min(n, len(value) - 1)]
    if value == '':
        return value
    if value == 'CLOSE':
        raise Closed()
    data = value.encode('latin-1')
    if script.get('split'):
        for i in range(0, len(data), 3):
            conn.sendall(data[i:i + 3])
            time.sleep(0.02)
    else:
        conn.sendall(data)
    return value
out = open(record, 'ab', buffering=0)
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', port))
server.listen(16)
while True:
    conn, _ = server.accept()
    buf = b''
    said = False
    def read():
        global buf
        data = conn.recv(65536)
        if not data:
            raise Closed()
        buf += data
    try:
        answer(conn, 'greeting')
        while True:
            while b'\n' not in buf:
                read()
            line, buf = buf.split(b'\n', 1)
            line += b'\n'
            if not said:
                out.write(b'<connect>\n')
                said = True
            out.write(line)
            word = line[:4].decode('latin-1').upper()
            if line[:8].upper() == b'STARTTLS':
                word = 'STARTTLS'
            if word == 'DATA':
                if not answer(conn, 'DATA').startswith('3'):
                    continue
                while not (buf.startswith(b'.\r\n') or b'\r\n.\r\n' in buf):
                    read()
                end = 0 if buf.startswith(b'.\r\n') else buf.index(b'\r\n.\r\n') + 2
                out.write(b'<data>' + buf[:end] + b'</data>\n')
                buf = buf[end + 3:]
                answer(conn, 'END')
                if script.get('closeAfterEnd'):
                    raise Closed()
            elif word == 'STARTTLS':
                if answer(conn, 'STARTTLS').startswith('220'):
                    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                    context.load_cert_chain(script['cert'], script['key'])
                    conn = context.wrap_socket(conn, server_side=True)
                    buf = b''
                    out.write(b'<tls>\n')
            elif word == 'QUIT':
                answer(conn, 'QUIT')
                break
            else:
                answer(conn, word if word in defaults else 'other')
    except (Closed, OSError, ssl.SSLError):
        pass
    try:
        conn.close()
    except OSError:
        pass
)PY";

// argv: port, user, password, cert, key, record; offers STARTTLS when cert
// is not "-", requires AUTH before MAIL, and appends per message
// "<mail from>|<rcpt,...>|<authenticated user>" to the record.
inline constexpr char kAuthSMTPServer[] = R"PY(
import hashlib, hmac, ssl, sys, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword, SMTP
port, user, password, cert, key, record, host = sys.argv[1:8]
class Handler:
    async def handle_DATA(self, server, session, envelope):
        with open(record, 'a') as out:
            login = session.auth_data or ''
            out.write('%s|%s|%s\n' % (envelope.mail_from, ','.join(envelope.rcpt_tos), login))
        return '250 2.0.0 Ok: queued'
    async def auth_CRAM__MD5(self, server, args):
        challenge = b'<1896.697170952@quarn.test>'
        response = await server.challenge_auth(challenge, encode_to_b64=True)
        if response is None:
            return AuthResult(success=False, handled=False)
        name, _, digest = response.decode().rpartition(' ')
        expected = hmac.new(password.encode(), challenge, hashlib.md5).hexdigest()
        ok = name == user and hmac.compare_digest(digest, expected)
        return AuthResult(success=ok, handled=False, auth_data=name if ok else None)
def check(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login.decode() == user and data.password.decode() == password
    return AuthResult(success=ok, handled=False, auth_data=user if ok else None)
context = None
if cert != '-':
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
controller = Controller(Handler(), hostname=host, port=int(port), tls_context=context, auth_require_tls=False,
                        auth_required=True, authenticator=check)
controller.start()
while True:
    time.sleep(3600)
)PY";

// One of the two servers above on a loopback port (or on every address).
class PythonSMTPServer {
public:
    // The scripted server with a JSON script.
    bool StartScripted(TempFolder& folder, const std::string& script, std::string& error)
    {
        port = FreeLoopbackPort();
        record = folder.Path("script-" + std::to_string(port) + ".txt");
        return process.Start({"/usr/bin/python3", "-c", kScriptedSMTPServer, std::to_string(port), record, script},
                             port, 10000, error);
    }

    // The aiosmtpd server for user and password, with STARTTLS when cert is
    // not "-", listening on host.
    bool StartAuth(TempFolder& folder, const std::string& user, const std::string& password, const std::string& cert,
                   const std::string& key, const std::string& host, std::string& error)
    {
        port = FreeLoopbackPort();
        record = folder.Path("auth-" + std::to_string(port) + ".txt");
        return process.Start({"/usr/bin/python3", "-c", kAuthSMTPServer, std::to_string(port), user, password, cert,
                              key, record, host},
                             port, 15000, error);
    }

    // What the server wrote down so far.
    std::string Record() const
    {
        std::ifstream file(record, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    int port = 0;
    std::string record;

private:
    ServerProcess process;
};
