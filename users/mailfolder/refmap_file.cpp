/*
 * Converts the folder index file between its bytes on disk and an SRefMapImage. The layout is a
 * run of little-endian 32-bit words: version, UID validity from version 2 on, next UID, then the
 * live and the removed list, each a count followed by records of four words. ParseRefMap,
 * EncodeRefMap and the offsets in WriteRefMapFlags each spell out this layout and must change
 * together. A full write replaces the file, while WriteRefMapFlags alters one byte of it in place.
 */
#include "users/mailfolder/refmap_file.h"

#include "foundation/files/atomic_file.h"
#include "storage/file_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A cursor over bytes it does not own, which must outlive it. The position never passes the
// length, so the unsigned subtraction of the two cannot wrap.
class CRefMapReader {
public:
    CRefMapReader(const char* data, size_t length) : data(reinterpret_cast<const uint8_t*>(data)), length(length) {}

    bool Word(uint32_t& out)
    {
        // With too few bytes left, neither out nor the position changes.
        if (length - position < 4)
            return false;
        out = GetLE32(data + position);
        position += 4;
        return true;
    }
    // Up to count whole records; false when the data ended first.
    bool Records(uint32_t count, std::vector<SRefMapRecord>& out)
    {
        size_t whole = (length - position) / 16;
        // The count comes from the file, so it is limited by the bytes really there before memory
        // is reserved. A count of 1000000 with 40 bytes left takes 2 records and returns false.
        size_t taken = count < whole ? count : whole;
        out.reserve(taken);
        for (size_t i = 0; i < taken; ++i) {
            SRefMapRecord record;
            for (uint32_t& word : record.word) {
                word = GetLE32(data + position);
                position += 4;
            }
            out.push_back(record);
        }
        return taken == count;
    }

private:
    const uint8_t* data;
    size_t length;
    size_t position = 0;
};

}  // namespace

// Whatever was read before the data ran out stays in out, so a short file still yields its leading
// records. Bytes after the removed list are ignored.
RefMapRead ParseRefMap(const char* data, size_t length, SRefMapImage& out)
{
    out = SRefMapImage();
    CRefMapReader reader(data, length);
    uint32_t count = 0;
    if (!reader.Word(out.version))
        return RefMapRead::kShort;
    if (out.version > 1 && !reader.Word(out.uidValidity))
        return RefMapRead::kShort;
    // A live list cut short ends the parse here, since the bytes left over could not be read as
    // the removed count.
    if (!reader.Word(out.nextUid) || !reader.Word(count) || !reader.Records(count, out.live))
        return RefMapRead::kShort;
    if (!reader.Word(count) || !reader.Records(count, out.removed))
        return RefMapRead::kShort;
    return RefMapRead::kLoaded;
}

std::string EncodeRefMap(const SRefMapImage& image)
{
    std::string bytes;
    // Twenty bytes are the five words outside the records. With version 2, three live records and
    // one removed, the file has 84 bytes; version 1 needs four fewer.
    bytes.reserve(20 + 16 * (image.live.size() + image.removed.size()));
    auto word = [&bytes](uint32_t value) {
        uint8_t le[4];
        PutLE32(le, value);
        bytes.append(reinterpret_cast<const char*>(le), 4);
    };
    word(image.version);
    if (image.version > 1)
        word(image.uidValidity);
    word(image.nextUid);
    for (const std::vector<SRefMapRecord>* list : {&image.live, &image.removed}) {
        word(static_cast<uint32_t>(list->size()));
        for (const SRefMapRecord& record : *list)
            for (uint32_t value : record.word)
                word(value);
    }
    return bytes;
}

// A failed open gives kMissing, while an empty file opens and gives kShort because its first word
// is absent.
RefMapRead ReadRefMapFile(const std::string& path, SRefMapImage& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out = SRefMapImage();
        return RefMapRead::kMissing;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return ParseRefMap(bytes.data(), bytes.size(), out);
}

bool WriteRefMapFile(const std::string& path, const SRefMapImage& image)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The last argument is the file's own name with ".new" added, without its directory:
    // "refmap.dat.new" for "refmap.dat".
    return WriteFileAtomic(path, EncodeRefMap(image), 0600, kAtomicSyncAll, name + ".new");
}

namespace {

// A read that returns fewer bytes counts as failure, so callers never compare a partly filled
// buffer.
bool ReadAt(int fd, uint8_t* out, size_t length, off_t offset)
{
    ssize_t got;
    do
        got = pread(fd, out, length, offset);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(length);
}

}  // namespace

// Changes one live record's flags without rewriting the file, but only when the file still matches
// what the caller has in memory: the same live count and, at that index, the same record.
bool WriteRefMapFlags(const std::string& path, uint32_t version, size_t count, size_t index,
                      const SRefMapRecord& record, uint8_t flags)
{
    if (index >= count)
        return false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Version, the UID validity from version 2 on, the next UID; then the
    // live count and the live records.
    const off_t countAt = version > 1 ? 12 : 8;
    // With version 2 and index 3 the count is at 12 and the record at 12 + 4 + 48 = 64, so its
    // flag byte is at 67.
    const off_t recordAt = countAt + 4 + static_cast<off_t>(16 * index);
    uint8_t countWord[4];
    uint8_t stored[16];
    // The mask leaves out the flags, which are expected to differ. UID 258 with flags 5 is the
    // word 0x05000102, stored as the bytes 02 01 00 05.
    bool same = ReadAt(fd, countWord, 4, countAt) && GetLE32(countWord) == count && ReadAt(fd, stored, 16, recordAt) &&
                (GetLE32(stored) & 0xFFFFFF) == record.Uid();
    for (int word = 1; same && word < 4; ++word)
        same = GetLE32(stored + 4 * word) == record.word[word];
    // Word 0 is little-endian: its top byte, the flags, is the fourth.
    bool written = false;
    if (same) {
        ssize_t put;
        do
            put = pwrite(fd, &flags, 1, recordAt + 3);
        while (put < 0 && errno == EINTR);
        // Success is reported only once the byte has been synced to disk.
        written = put == 1 && fdatasync(fd) == 0;
    }
    close(fd);
    return written;
}
