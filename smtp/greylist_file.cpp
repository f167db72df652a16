// The greylist's data file.
#include "smtp/greylist_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// How much of the file one read asks for at most (more than the largest
// record) and at least.
constexpr size_t kReadPiece = 1 << 20;
constexpr size_t kSmallestPiece = 4096;

char* Put16(char* at, uint16_t value)
{
    at[0] = static_cast<char>(value & 0xFF);
    at[1] = static_cast<char>(value >> 8);
    return at + 2;
}

// Shifts put the low byte first whatever the host's byte order, matching Read32.
char* Put32(char* at, uint32_t value)
{
    at[0] = static_cast<char>(value & 0xFF);
    at[1] = static_cast<char>((value >> 8) & 0xFF);
    at[2] = static_cast<char>((value >> 16) & 0xFF);
    at[3] = static_cast<char>(value >> 24);
    return at + 4;
}

// The length must fit the 16-bit prefix and not exceed the text; an empty text writes the prefix
// alone.
char* PutText(char* at, std::string_view text, size_t length)
{
    at = Put16(at, static_cast<uint16_t>(length));
    if (length > 0)
        std::memcpy(at, text.data(), length);
    return at + length;
}

uint16_t Read16(const unsigned char* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

uint32_t Read32(const unsigned char* at)
{
    // Each byte is widened before its shift, since at[3] << 24 as a signed int could overflow from
    // 0x80 on.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

// The caller provides the room: 16 bytes plus both texts, each cut at kGreylistMaxText. Neither
// key nor hasSender is written.
char* PutGreylistRecord(char* at, const CGreylistEntry& entry)
{
    const std::string_view sender = entry.Sender();
    const std::string_view recipient = entry.Recipient();
    at = Put32(at, entry.ip);
    at = Put32(at, static_cast<uint32_t>(entry.time));
    at = Put16(at, entry.attempts);
    at = Put16(at, entry.passes);
    at = PutText(at, sender, std::min(sender.size(), kGreylistMaxText));
    return PutText(at, recipient, std::min(recipient.size(), kGreylistMaxText));
}

// Overwrites bytes 4 to 11 of a record already in place. The address and texts stay, so the record
// keeps its length and those after it do not move.
void PatchGreylistRecord(char* record, const CGreylistEntry& entry)
{
    char* at = Put32(record + 4, static_cast<uint32_t>(entry.time));
    at = Put16(at, entry.attempts);
    Put16(at, entry.passes);
}

void AppendGreylistRecord(std::string& out, const CGreylistEntry& entry)
{
    const size_t start = out.size();
    // Must cut the texts exactly as PutGreylistRecord does, or the resized room would not match
    // what it writes.
    const size_t length =
        kGreylistSmallestRecord + std::min(entry.Sender().size(), kGreylistMaxText) + std::min(entry.Recipient().size(), kGreylistMaxText);
    out.resize(start + length);
    PutGreylistRecord(out.data() + start, entry);
}

// Changes offset and entry only once the whole record is present, so a caller can add bytes and
// try again. The key is not made here.
bool ReadGreylistRecord(std::string_view bytes, size_t& offset, CGreylistEntry& entry)
{
    if (offset > bytes.size())
        return false;
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    const size_t left = bytes.size() - offset;
    // Twelve fixed bytes and the sender's length must be there before that length is read. Each
    // later check likewise covers the next field: with a sender of 8 bytes, the recipient's length
    // lies at 22 and needs 24 bytes.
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
    // The record does not tell a missing sender from an empty one, so every entry read has
    // hasSender set.
    entry.SetTexts(true, std::string_view(reinterpret_cast<const char*>(at + 14), senderLength),
                   std::string_view(reinterpret_cast<const char*>(at + 16 + senderLength), recipientLength));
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
    taken = fileSize = 0;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // The size only guides how much Fill asks for; when it stays 0, the file is still read, in the
    // smallest pieces.
    if (fd >= 0 && fstat(fd, &status) == 0 && status.st_size > 0)
        fileSize = static_cast<size_t>(status.st_size);
    return fd >= 0;
}

bool CGreylistFileReader::Fill()
{
    if (fd < 0)
        return false;
    // Drops the records already taken and keeps the start of an unfinished one, which the new
    // bytes then complete.
    buffer.erase(0, offset);
    offset = 0;
    // No more than the rest of the file asks for, plus a byte that finds
    // its end (the buffer grows zeroed).
    const size_t left = fileSize > taken ? fileSize - taken : 0;
    // For a file of 10000 bytes the first read asks for 10001; the next asks for 4096 and finds
    // the end.
    const size_t piece = std::clamp<size_t>(left + 1, kSmallestPiece, kReadPiece);
    const size_t had = buffer.size();
    buffer.resize(had + piece);
    ssize_t got;
    do {
        got = read(fd, buffer.data() + had, piece);
    } while (got < 0 && errno == EINTR);
    // Cuts off the zeroed room that read did not fill; sixteen zero bytes would otherwise parse as
    // a record with empty texts.
    buffer.resize(had + (got > 0 ? static_cast<size_t>(got) : 0));
    taken += got > 0 ? static_cast<size_t>(got) : 0;
    // False stands for the end of the file and for a failed read alike.
    return got > 0;
}

bool CGreylistFileReader::ReadMagic()
{
    // Loops because a single read may return fewer bytes than the magic has.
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
    // A record split between two reads is parsed again from its start after each Fill; one cut
    // short by the end of the file is dropped.
    while (!ReadGreylistRecord(buffer, offset, entry)) {
        if (!Fill())
            return false;
    }
    return true;
}
