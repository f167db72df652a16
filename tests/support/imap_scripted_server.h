// A scripted IMAP server for tests: python3 answering each command by a
// scenario (JSON) and logging the lines it received. A command line that
// ends with a literal ("{n}" or "{n+}") has its literal read (after "+ go
// ahead" for "{n}") and logged as "LITERAL n sync" or "LITERAL n plus".
#pragma once

// Answers each command with the scenario's texts for the whole line after
// the tag, else for the command's name ("{tag}" the command's tag, "PAUSE s"
// a pause, "AWAIT path s" a pause until the file path exists, s seconds at
// most); logs every line received.
inline constexpr char kScriptedIMAPServer[] = R"PY(
import json, os, re, socket, sys, time
port, scenario, log = int(sys.argv[1]), json.load(open(sys.argv[2])), open(sys.argv[3], 'a')
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', port))
server.listen(5)
def send(conn, parts, tag):
    for part in parts:
        if part.startswith('PAUSE '):
            time.sleep(float(part[6:]))
        elif part.startswith('AWAIT '):
            path, seconds = part[6:].rsplit(' ', 1)
            until = time.monotonic() + float(seconds)
            while time.monotonic() < until and not os.path.exists(path):
                time.sleep(0.02)
        else:
            conn.sendall(part.replace('{tag}', tag).encode('latin-1'))
def serve(conn):
    reader = conn.makefile('rb')
    send(conn, scenario['greeting'], '')
    idle_tag = ''
    for raw in reader:
        line = raw.decode('latin-1').rstrip('\r\n')
        log.write(line + '\n')
        log.flush()
        words = line.split(' ')
        tag, command = words[0], (words[1].upper() if len(words) > 1 else '')
        if line == 'DONE':
            tag, command = idle_tag, 'DONE'
        elif command == 'UID':
            command = 'UID ' + words[2].upper()
        elif command == 'IDLE':
            idle_tag = tag
        rest = line[len(tag) + 1:]
        literal = re.search(r'\{(\d+)(\+?)\}$', line)
        if literal:
            if not literal.group(2):
                conn.sendall(b'+ go ahead\r\n')
            data = reader.read(int(literal.group(1)))
            reader.readline()
            log.write('LITERAL %d %s\n' % (len(data), 'plus' if literal.group(2) else 'sync'))
            log.flush()
        send(conn, scenario.get(rest, scenario.get(command, ['{tag} BAD unknown\r\n'])), tag)
        if command == 'LOGOUT':
            break
# A readiness probe that connects and closes (with the greeting unread, a
# reset) ends its session, not the server.
while True:
    conn, _ = server.accept()
    try:
        serve(conn)
    except OSError:
        pass
    conn.close()
)PY";
