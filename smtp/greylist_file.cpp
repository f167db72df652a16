// The greylist's data file.
#include "smtp/greylist_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// How much of the file one read asks for: more than the largest record.
constexpr size_t kReadPiece = 1 << 20;

void Append16(std::string& out, uint16_t value)
{
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    out.append(bytes, 2);
}

void Append32(std::string& out, uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
    out.append(bytes, 4);
}

void AppendText(std::string& out, const std::string& text)
{
    const size_t length = std::min(text.size(), kGreylistMaxText);
    Append16(out, static_cast<uint16_t>(length));
    out.append(text.data(), length);
}

uint16_t Read16(const unsigned char* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

uint32_t Read32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

void AppendGreylistRecord(std::string& out, const CGreylistEntry& entry)
{
    Append32(out, entry.ip);
    Append32(out, static_cast<uint32_t>(entry.time));
    Append16(out, entry.attempts);
    Append16(out, entry.passes);
    AppendText(out, entry.sender);
    AppendText(out, entry.recipient);
}

bool ReadGreylistRecord(std::string_view bytes, size_t& offset, CGreylistEntry& entry)
{
    if (offset > bytes.size())
        return false;
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    const size_t left = bytes.size() - offset;
    if (left < 14)
        return false;
    const size_t senderLength = Read16(at + 12);
    if (left < 16 + senderLength)
        return false;
    const size_t recipientLength = Read16(at + 14 + senderLength);
    if (left < 16 + senderLength + recipientLength)
        return false;
    entry.ip = Read32(at);
    entry.time = static_cast<int32_t>(Read32(at + 4));
    entry.attempts = Read16(at + 8);
    entry.passes = Read16(at + 10);
    entry.hasSender = true;
    entry.sender.assign(reinterpret_cast<const char*>(at + 14), senderLength);
    entry.recipient.assign(reinterpret_cast<const char*>(at + 16 + senderLength), recipientLength);
    offset += 16 + senderLength + recipientLength;
    return true;
}

CGreylistFileReader::~CGreylistFileReader()
{
    if (fd >= 0)
        close(fd);
}

bool CGreylistFileReader::Open(const std::string& path)
{
    if (fd >= 0)
        close(fd);
    buffer.clear();
    offset = 0;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

bool CGreylistFileReader::Fill()
{
    if (fd < 0)
        return false;
    buffer.erase(0, offset);
    offset = 0;
    const size_t had = buffer.size();
    buffer.resize(had + kReadPiece);
    ssize_t got;
    do {
        got = read(fd, buffer.data() + had, kReadPiece);
    } while (got < 0 && errno == EINTR);
    buffer.resize(had + (got > 0 ? static_cast<size_t>(got) : 0));
    return got > 0;
}

bool CGreylistFileReader::ReadMagic()
{
    while (buffer.size() - offset < kGreylistMagic.size()) {
        if (!Fill())
            return false;
    }
    const bool matches = std::string_view(buffer).substr(offset, kGreylistMagic.size()) == kGreylistMagic;
    if (matches)
        offset += kGreylistMagic.size();
    return matches;
}

bool CGreylistFileReader::Next(CGreylistEntry& entry)
{
    while (!ReadGreylistRecord(buffer, offset, entry)) {
        if (!Fill())
            return false;
    }
    return true;
}
