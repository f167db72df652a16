// A mail folder in a fresh directory, sample messages, and a reader of the
// folder's files through python3's struct module.
#pragma once

#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/mailfolder_result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

// A plain text message with the given subject, body and extra header lines
// (each ending in CR LF).
inline SFolderMessage TextMessage(const std::string& subject, const std::string& body,
                                  const std::string& extraHeaders = "", const std::string& sender = "a@example.com")
{
    SFolderMessage message;
    message.sender = sender;
    message.raw = "From: Alice <a@example.com>\r\nTo: Bob <b@example.com>\r\nSubject: " + subject + "\r\n" +
                  extraHeaders + "\r\n" + body;
    return message;
}

// Repeats a line of text up to length bytes.
inline std::string Filler(size_t length, const std::string& line = "The quick brown fox jumps over the lazy dog.\r\n")
{
    std::string text;
    while (text.size() < length)
        text += line;
    text.resize(length);
    return text;
}

// The output of a python3 script run with the folder path as sys.argv[1];
// empty when /usr/bin/python3 is missing.
inline std::string RunPython(const std::string& script, const std::string& folder)
{
    ToolResult result = RunTool({"/usr/bin/python3", "-c", script, folder}, 20000);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// Prints "version validity next n m" and then one line "uid flags entry size attributes" per live record.
inline const char* kRefMapDump = R"PY(
import struct, sys
data = open(sys.argv[1] + 'refmap.dat', 'rb').read()
at = 0
def word():
    global at
    value = struct.unpack_from('<I', data, at)[0]
    at += 4
    return value
version = word()
validity = word() if version > 1 else -1
nxt = word()
n = word()
records = [struct.unpack_from('<IIII', data, at + 16 * i) for i in range(n)]
at += 16 * n
m = word()
assert at + 16 * m == len(data), 'trailing bytes'
print(version, validity, nxt, n, m)
for w0, w1, w2, w3 in records:
    print(w0 & 0xFFFFFF, w0 >> 24, w1, w2, w3)
)PY";

// Walks every message chain of the live records: prints per entry
// "id link namelen time textlen compressed" and checks the marker.
inline const char* kEntryDump = R"PY(
import struct, sys
folder = sys.argv[1]
header = open(folder + 'emaildata.bih', 'rb').read()
nextfree, live, reserved, slot, perfile, capacity, tag = struct.unpack_from('<QIIIIQI', header, 0)
assert slot == 512 and tag == 0xABFABFAB, (slot, tag)
def entry(eid):
    f = open(folder + 'emailentrydata%04x.bid' % ((eid - 1) // perfile), 'rb')
    f.seek(((eid - 1) % perfile) * slot)
    raw = f.read(8 * slot + 300000)
    marker, link, namelen = struct.unpack_from('<IQB', raw, 0)
    assert marker == 0xABFABFAB, hex(marker)
    name = raw[13:13 + namelen]
    time, textlen = struct.unpack_from('<II', raw, 13 + namelen)
    text = raw[21 + namelen:21 + namelen + textlen]
    used = 21 + namelen + textlen
    pad = raw[used:((used + slot - 1) // slot) * slot]
    assert pad == b'\0' * len(pad), 'padding'
    return link, name, time, text
data = open(folder + 'refmap.dat', 'rb').read()
version = struct.unpack_from('<I', data, 0)[0]
at = 12 if version > 1 else 8
n = struct.unpack_from('<I', data, at)[0]
for i in range(n):
    w0, first, size, attrs = struct.unpack_from('<IIII', data, at + 4 + 16 * i)
    eid = first
    print('message', w0 & 0xFFFFFF, size)
    while True:
        link, name, time, text = entry(eid)
        print(eid, link, len(name), time, len(text), int(text.startswith(b'59662D2T')))
        if link == 0:
            break
        eid += link
)PY";

class MailFolderTest : public ::testing::Test {
protected:
    void SetUp() override { OpenFolder(); }

    void OpenFolder(int compress = 1)
    {
        folder = std::make_unique<CMailFolderStore>();
        folder->SetFolder(Dir().c_str(), "INBOX", false, true, compress);
    }
    // Drops the folder object (saving it) and opens the directory again.
    void Reopen(int compress = 1)
    {
        folder.reset();
        OpenFolder(compress);
    }
    std::string Dir() const { return temp.Path("folder0/"); }
    bool Exists(const std::string& name) const { return access((Dir() + name).c_str(), F_OK) == 0; }
    uint32_t Add(const SFolderMessage& message, bool save = true, uint8_t flags = 0)
    {
        EXPECT_EQ(folder->Messages().AddEmail(0, &message, flags, save, false), kFolderOk);
        return folder->Index().GetLastAddedUID();
    }
    std::string Text(uint32_t uid)
    {
        std::unique_ptr<CMessageCacheEntry> first;
        if (folder->Messages().GetEntryByUID(uid, first) != kFolderOk)
            return "<none>";
        CStr text;
        folder->Messages().LoadMessageText(*first, nullptr, text);
        return std::string(text.data, static_cast<size_t>(text.length));
    }

    TempFolder temp;
    std::unique_ptr<CMailFolderStore> folder;
};
