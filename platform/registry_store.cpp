/*
 * Loads a registry export file into sections of trimmed text lines, answers key and value queries
 * from them, and writes the whole file back after a text value is set. The lines stay text in
 * memory and ParseValueLine reads them anew on each query, so a line it cannot interpret still
 * reaches Save as it was. The file is read once, in the constructor; afterwards sections_ is what
 * both queries and Save work from.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Reads a quoted text starting at line[at] (the opening quote); the text
// without its escapes in out and the position after the closing quote, or
// npos when the quote is not closed.
size_t ReadQuoted(std::string_view line, size_t at, std::string& out)
{
    out.clear();
    for (size_t i = at + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            out += line[++i];
        } else if (line[i] == '"') {
            return i + 1;
        } else {
            out += line[i];
        }
    }
    return std::string_view::npos;
}

// The inverse of ReadQuoted: C:\a is written as "C:\\a". Without the added backslashes a quote
// inside the text would end it early when the line is read back.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string TrimLine(const std::string& line)
{
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    // The "\r" is what getline leaves of a CRLF line end; left in place, it would keep a heading
    // from ending in "]". For a line of "\r" alone, start is 0 and end is npos, so the length
    // wraps to 0 and the result is empty.
    size_t end = line.find_last_not_of(" \t\r");
    return line.substr(start, end - start + 1);
}

// The value of a value line; type kRegNone when the line holds none.
RegistryValue ParseValueLine(const std::string& line)
{
    RegistryValue value;
    if (line.empty() || line[0] != '"')
        return value;
    size_t after = ReadQuoted(line, 0, value.name);
    if (after == std::string::npos || after >= line.size() || line[after] != '=')
        return value;
    std::string_view data = std::string_view(line).substr(after + 1);
    if (!data.empty() && data[0] == '"') {
        if (ReadQuoted(data, 0, value.text) != std::string_view::npos)
            value.type = kRegSz;
    } else if (data.size() == 14 && EqualNoCase(data.substr(0, 6), "dword:")) {
        // The length of 14 is "dword:" plus eight digits, so the number fits 32 bits:
        // "dword:0000001f" gives 31. The test of the digits below is needed because strtoul also
        // accepts leading blanks, a sign and "0x".
        char* end = nullptr;
        const std::string digits(data.substr(6));
        unsigned long number = std::strtoul(digits.c_str(), &end, 16);
        if (end && *end == '\0' && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
            value.type = kRegDword;
            value.number = static_cast<uint32_t>(number);
        }
    } else if (data.size() >= 3 && EqualNoCase(data.substr(0, 3), "hex")) {
        // Only the type is noted; the bytes are not decoded, and text and number keep their
        // defaults.
        value.type = kRegBinary;
    }
    return value;
}

}  // namespace

CRegistryStore::CRegistryStore(std::string path) : path_(std::move(path))
{
    std::ifstream file(path_);
    // The section without a key comes first, so sections_.back() is valid even for lines above the
    // first heading.
    sections_.push_back({});
    std::string raw;
    while (file && std::getline(file, raw)) {
        const std::string line = TrimLine(raw);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections_.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        if (!line.empty())
            sections_.back().lines.push_back(line);
    }
}

size_t CRegistryStore::Find(const std::string& key) const
{
    // The section without a key is passed over, so an empty key is never found. Of two headings
    // that differ only in case, the first one counts.
    for (size_t i = 0; i < sections_.size(); ++i)
        if (!sections_[i].key.empty() && EqualNoCase(sections_[i].key, key))
            return i;
    return sections_.size();
}

bool CRegistryStore::KeyExists(const std::string& key) const
{
    if (key.empty())
        return false;
    for (const Section& section : sections_) {
        if (section.key.size() < key.size())
            continue;
        // A matching prefix counts only when it ends at a whole path part: "A\B" exists through
        // the heading "A\B\C", but not through "A\BC".
        if (EqualNoCase(std::string_view(section.key).substr(0, key.size()), key) &&
            (section.key.size() == key.size() || section.key[key.size()] == '\\'))
            return true;
    }
    return false;
}

std::vector<RegistryValue> CRegistryStore::Values(const std::string& key) const
{
    std::vector<RegistryValue> values;
    if (size_t at = Find(key); at < sections_.size()) {
        for (const std::string& line : sections_[at].lines) {
            RegistryValue value = ParseValueLine(line);
            if (value.type != kRegNone)
                values.push_back(std::move(value));
        }
    }
    return values;
}

bool CRegistryStore::SetText(const std::string& key, const std::string& name, const std::string& text)
{
    if (key.empty() || name.empty())
        return false;
    const std::string line = Quoted(name) + "=" + Quoted(text);
    size_t at = Find(key);
    // When the key is missing, at equals the old size, which is the index of the section appended
    // here, so the access below is valid in both cases.
    if (at == sections_.size())
        sections_.push_back({key, {}});
    std::vector<std::string>& lines = sections_[at].lines;
    bool replaced = false;
    for (std::string& existing : lines) {
        RegistryValue value = ParseValueLine(existing);
        if (value.type != kRegNone && EqualNoCase(value.name, name)) {
            existing = line;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        lines.push_back(line);
    return Save();
}

bool CRegistryStore::Save() const
{
    std::string text;
    for (const Section& section : sections_) {
        if (!section.key.empty())
            text += (text.empty() ? "[" : "\n[") + section.key + "]\n";
        for (const std::string& line : section.lines)
            text += line + "\n";
    }
    std::error_code error;
    const std::filesystem::path target(path_);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), error);
    // The temporary file lies beside the target, hence on the same file system, where rename
    // replaces the target in one step and a reader sees either the old or the new content.
    const std::string temporary = path_ + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the final name on a
    // file whose content never reached the disk.
    bool ok = written == text.size() && ::fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even when the write
    // or the flush failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path_.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
