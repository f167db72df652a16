// Import state files.
#include "archive/imports/stat_file.h"

#include "foundation/codecs/url_escape.h"
#include "foundation/files/atomic_file.h"
#include "foundation/text/binstr.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kStatReadPiece = 65536;

// A key never breaks a line: CR and LF in it stand as '?'.
std::string LineKey(const std::string& key)
{
    // Load splits the file at CR and LF, so a break left in a key would come back as two lines and
    // the value would be lost to Lookup. Keys that differ only in such a character share one line.
    std::string head = key;
    for (char& c : head)
        if (c == '\r' || c == '\n')
            c = '?';
    return head + ":";
}

// Whether line is the folder line of the key whose head ("key:") is given:
// the head, then the value as written ("%ld") and nothing else. A folder
// name may hold colons, so a line of a longer name that begins like the
// head ("key:more:5") is not this key's.
bool IsFolderLine(const std::string& line, const std::string& head)
{
    // Demanding more than the head keeps line[at] below in range; a bare "key:" without a value is
    // no folder line.
    if (line.size() <= head.size() || line.compare(0, head.size(), head) != 0)
        return false;
    size_t at = head.size();
    if (line[at] == '-')
        ++at;
    // With the head "a:", the lines "a:5" and "a:-5" match. "a:b:5" leaves "b:5" and is refused,
    // and so is "a:-", where nothing follows the sign.
    return at < line.size() && line.find_first_not_of("0123456789", at) == std::string::npos;
}

// A text of a names line: percent-encoded, so that it holds no '/', ':',
// CR or LF of its own.
std::string Encoded(const std::string& text)
{
    std::unique_ptr<char, decltype(&std::free)> encoded(URLEncode(static_cast<int32_t>(text.size()), text.data()),
                                                         &std::free);
    return encoded ? std::string(encoded.get()) : std::string();
}

std::string Decoded(std::string_view text)
{
    std::string plain(text);
    // Decoding happens in place in the copy, and the returned length cuts off what is left over
    // behind the shorter text.
    plain.resize(static_cast<size_t>(URLDecodeN(static_cast<int32_t>(plain.size()), plain.data(), 0)));
    return plain;
}

// A names line's text for key, up to and with its ':'.
std::string NamesLineHead(const std::string& key)
{
    // The key's own ':' is encoded, so the one written here ends the head. That is why LookupNames
    // and UpdateNames can compare plain prefixes: "/a:" cannot begin the line of a longer key.
    return "/" + Encoded(key) + ":";
}

}  // namespace

std::string CStatFile::PathFor(const std::string& dir, const std::string& mailbox)
{
    CStr safe(static_cast<int32_t>(mailbox.size()), mailbox.data());
    safe.SanitizeFileName(1, 1);
    std::string file(safe.data ? safe.data : "", static_cast<size_t>(safe.length));
    for (char& c : file)
        if (c == '@')
            c = '_';
    std::string folder = dir;
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    // An empty dir gets no slash, since that would move the file to the root of the file system;
    // it stays relative to the working directory.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + file + ".stat";
}

// Name and path are set before the file is opened, so a mailbox without a file can still be filled
// and saved. A file shorter than four bytes counts as existing, with completed 0 and no lines.
int CStatFile::Load(const std::string& dir, const std::string& mailbox)
{
    name = mailbox;
    path = PathFor(dir, mailbox);
    lines.clear();
    completed = 0;
    modified = 0;
    // With O_NOFOLLOW a symbolic link in the file's place fails to open and is treated as no file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    struct stat info {};
    if (fstat(fd, &info) == 0)
        modified = info.st_mtime;
    std::string text;
    std::string piece(kStatReadPiece, '\0');
    for (;;) {
        const ssize_t got = read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(piece.data(), static_cast<size_t>(got));
    }
    close(fd);
    if (text.size() >= 4) {
        // Going through unsigned char stops bytes from 0x80 up being sign-extended over the higher
        // ones. The bytes 10 01 00 00 (hex) give 16 + 256 = 272.
        const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
        completed = static_cast<int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
        size_t start = 4;
        while (start < text.size()) {
            // Either break character ends a line and empty pieces are dropped, so "a:5\r\nb:6"
            // gives two lines. The last line needs no break: it runs to the end of the text.
            size_t end = text.find_first_of("\r\n", start);
            end = end == std::string::npos ? text.size() : end;
            if (end > start)
                lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return 1;
}

int64_t CStatFile::Lookup(const std::string& key) const
{
    const std::string head = LineKey(key);
    for (const std::string& line : lines)
        if (IsFolderLine(line, head))
            return std::atoll(line.c_str() + head.size());
    return 0;
}

// Changes memory only; nothing reaches the disk before Save. Replacing the line where it stands
// keeps a single line per key, which matters because Lookup stops at the first.
void CStatFile::Update(const std::string& key, int64_t value)
{
    const std::string head = LineKey(key);
    const std::string line = head + std::to_string(value);
    for (std::string& each : lines)
        if (IsFolderLine(each, head)) {
            each = line;
            return;
        }
    lines.push_back(line);
}

bool CStatFile::LookupNames(const std::string& key, std::set<std::string>& names) const
{
    names.clear();
    const std::string head = NamesLineHead(key);
    for (const std::string& line : lines) {
        if (line.compare(0, head.size(), head) != 0)
            continue;
        const std::string_view list = std::string_view(line).substr(head.size());
        size_t start = 0;
        while (start < list.size()) {
            size_t end = list.find('/', start);
            end = end == std::string_view::npos ? list.size() : end;
            if (end > start)
                names.insert(Decoded(list.substr(start, end - start)));
            start = end + 1;
        }
        // A line with nothing after its head also gives true with an empty set, which tells
        // "known, no names" from "no line at all".
        return true;
    }
    return false;
}

void CStatFile::UpdateNames(const std::string& key, const std::set<std::string>& names)
{
    const std::string head = NamesLineHead(key);
    std::string line = head;
    for (const std::string& name : names) {
        // The separator is due only once a name stands behind the head: the key "Inbox" with the
        // names a and b gives "/Inbox:a/b".
        if (line.size() > head.size())
            line += '/';
        line += Encoded(name);
    }
    for (std::string& each : lines)
        if (each.compare(0, head.size(), head) == 0) {
            each = std::move(line);
            return;
        }
    lines.push_back(std::move(line));
}

bool CStatFile::Save()
{
    if (path.empty())
        return false;
    std::string text;
    const auto value = static_cast<uint32_t>(completed);
    // Shifting fixes the byte order whatever the machine's own is, matching Load: 272 is written
    // as 10 01 00 00 (hex).
    for (int shift = 0; shift < 32; shift += 8)
        text += static_cast<char>((value >> shift) & 0xFF);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    return WriteFileAtomic(path, text, 0600);
}
