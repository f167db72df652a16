// Maildir trees and mbox files written by python3's mailbox module, and
// what that module reads back from them: the fixtures and the oracle of the
// mail readers' and imports' tests.
#pragma once

#include "tests/support/python_lines.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

// One message as python3's mailbox module reads it.
struct PythonMessage {
    std::string folder;    // "" for the inbox, else the Maildir++ name ("Sent", "Work.Projects")
    std::string subdir;    // "new" or "cur" (maildir); the From line's text (mbox)
    std::string bytes;     // the message as the module gives it
};

// Line ends made LF and trailing line ends dropped: python3 and the readers
// agree on messages "line ends aside".
inline std::string WithoutLineEnds(std::string text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

inline std::vector<PythonMessage> ReadPythonAnswer(const std::vector<std::string>& lines)
{
    std::vector<PythonMessage> messages;
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string folder, subdir, bytes;
        fields >> folder >> subdir >> bytes;
        messages.push_back({BytesOfHex(folder), BytesOfHex(subdir), BytesOfHex(bytes)});
    }
    return messages;
}

// Writes a maildir tree at root with python3: in the inbox two messages in
// "new" and two seen ones in "cur", one seen message in the folder "Sent"
// and in "Work.Projects" one seen and one new; then reads the tree back with
// the module. Message i of the tree comes from "sender<i>@example.org",
// carries "Return-Path: <sender<i>@example.org>" and "Delivered-To:
// user<i>@example.com" in its header and, in its body, a line
// "Delivered-To: body@example.org".
inline std::vector<PythonMessage> WritePythonMaildir(const std::string& root)
{
    static const char kScript[] = R"(
import mailbox, sys
root = sys.argv[1]
box = mailbox.Maildir(root, create=True)
count = [0]
def add(target, subdir, seen):
    i = count[0]; count[0] += 1
    m = mailbox.MaildirMessage()
    m['Return-Path'] = '<sender%d@example.org>' % i
    m['Delivered-To'] = 'user%d@example.com' % i
    m['From'] = 'Sender %d <sender%d@example.org>' % (i, i)
    m['To'] = 'user%d@example.com' % i
    m['Subject'] = 'Message %d' % i
    m['Message-ID'] = '<m%d@example.org>' % i
    m.set_payload('Line one of %d\nDelivered-To: body@example.org\n\nLast line\n' % i)
    m.set_subdir(subdir)
    if seen:
        m.add_flag('S')
    target.add(m)
add(box, 'new', False); add(box, 'new', False); add(box, 'cur', True); add(box, 'cur', True)
sent = box.add_folder('Sent'); add(sent, 'cur', True)
work = box.add_folder('Work.Projects'); add(work, 'cur', True); add(work, 'new', False)
def hexof(b): return b.hex() if b else '-'
for name, folder in [('', box), ('Sent', sent), ('Work.Projects', work)]:
    for key in folder.keys():
        print(hexof(name.encode()), hexof(folder.get_message(key).get_subdir().encode()), hexof(folder.get_bytes(key)))
)";
    return ReadPythonAnswer(PythonLines(kScript, {root}));
}

// Writes an mbox file at path with python3: three messages from
// "sender<i>@example.org" dated 1700000000 + i days, the second with a body
// line beginning "From " (which the module writes as ">From "); then reads
// the file back: subdir holds each From line's text.
inline std::vector<PythonMessage> WritePythonMbox(const std::string& path)
{
    static const char kScript[] = R"(
import mailbox, sys, time
box = mailbox.mbox(sys.argv[1], create=True)
for i in range(3):
    m = mailbox.mboxMessage()
    m['From'] = 'sender%d@example.org' % i
    m['To'] = 'user%d@example.com' % i
    m['Subject'] = 'Message %d' % i
    body = 'Body of %d\n' % i
    if i == 1:
        body += 'From the start this line began with From\n\nFrom here too\n'
    m.set_payload(body + 'End of %d\n' % i)
    m.set_from('sender%d@example.org' % i, time.gmtime(1700000000 + i * 86400))
    box.add(m)
box.flush()
box = mailbox.mbox(sys.argv[1])
def hexof(b): return b.hex() if b else '-'
for key in box.keys():
    print('-', hexof(box.get_message(key).get_from().encode()), hexof(box.get_bytes(key)))
)";
    return ReadPythonAnswer(PythonLines(kScript, {path}));
}
