// The python3 reading of an SMTP reply that the tests' raw-socket senders
// share: a sender script is this text followed by its own.
#pragma once

// Defines reply(f): reads the next reply from f (the socket's file, opened
// 'rb') and returns its last line (the one without '-' after the code),
// decoded as Latin-1; raises OSError('closed') when the server closed the
// connection first.
inline constexpr char kPythonSMTPReply[] = R"PY(
def reply(f):
    while True:
        line = f.readline()
        if not line:
            raise OSError('closed')
        if len(line) < 4 or line[3:4] != b'-':
            return line.decode('latin-1')
)PY";
