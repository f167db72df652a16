/*
 * Collects writes as records, serialises them into one checksummed file and carries them out on
 * their targets. Commit runs from the staged records to the file and on to Apply; Recover starts
 * from the file, rebuilds the records with Parse and ends in the same Apply. Records hold absolute
 * offsets and complete bytes, so applying a batch again after it was partly applied gives the same
 * result. A journal that parses is therefore unlinked only once Apply has succeeded.
 */
#include "storage/write_journal.h"

#include "foundation/codecs/checksum.h"
#include "storage/file_io.h"
#include "storage/storage_result.h"

#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace {

constexpr char kJournalMagic[8] = {'Q', 'J', 'R', 'N', 'L', '0', '0', '1'};
constexpr uint32_t kJournalEnd = 0x444E454A;   // "JEND"
constexpr size_t kJournalTrailer = 12;          // end mark, record count, checksum

void AppendLE32(std::string& out, uint32_t value)
{
    uint8_t bytes[4];
    PutLE32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

void AppendLE64(std::string& out, uint64_t value)
{
    uint8_t bytes[8];
    PutLE64(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 8);
}

// Process-wide test hook: set by crash tests before any journal is applied.
CWriteJournal::ApplyObserver applyObserver = nullptr;
// Process-wide test hook: counts the writes applied while applyObserver is set.
int64_t appliedWrites = 0;

}  // namespace

void CWriteJournal::SetApplyObserver(ApplyObserver observer)
{
    applyObserver = observer;
    appliedWrites = 0;
}

CWriteJournal::CWriteJournal(const char* path) : path(path ? path : "")
{
}

void CWriteJournal::Stage(const char* target, int64_t offset, const void* data, int32_t length)
{
    if (!target || length <= 0)
        return;
    if (!records.empty()) {
        Record& last = records.back();
        // Only the last record is tried, so the order of the writes is kept and a later write over
        // the same range still wins. 100 bytes at offset 0 followed by 50 at offset 100 become one
        // record of 150 at offset 0.
        if (last.target == target && last.offset + static_cast<int64_t>(last.bytes.size()) == offset) {
            last.bytes.append(static_cast<const char*>(data), static_cast<size_t>(length));
            return;
        }
    }
    records.push_back({target, offset, std::string(static_cast<const char*>(data), static_cast<size_t>(length))});
}

int32_t CWriteJournal::Commit()
{
    if (records.empty())
        return kStorageOk;
    std::string text(kJournalMagic, sizeof kJournalMagic);
    for (const Record& record : records) {
        AppendLE32(text, static_cast<uint32_t>(record.target.size()));
        text += record.target;
        AppendLE64(text, static_cast<uint64_t>(record.offset));
        AppendLE32(text, static_cast<uint32_t>(record.bytes.size()));
        text += record.bytes;
    }
    // Taken before the trailer is appended, so it covers the magic and the records but not the end
    // mark or the count. Parse must compute it over the same bytes.
    uint32_t check = Crc32(static_cast<int32_t>(text.size()), text.data());
    AppendLE32(text, kJournalEnd);
    AppendLE32(text, static_cast<uint32_t>(records.size()));
    AppendLE32(text, check);

    int32_t result = kJournalFailed;
    int fd = OpenStoreFile(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd >= 0) {
        bool durable = WriteAllAt(fd, text.data(), static_cast<int64_t>(text.size()), 0) && fdatasync(fd) == 0;
        close(fd);
        // The order of the tests matters: no target is touched until the journal and its folder
        // entry are durable, as Recover could not finish a half-applied batch otherwise.
        if (durable && SyncParentFolder(path.c_str()) && Apply(records) == kStorageOk) {
            unlink(path.c_str());
            result = kStorageOk;
        }
    }
    records.clear();
    return result;
}

int32_t CWriteJournal::Apply(const std::vector<Record>& records)
{
    std::map<std::string, int> open;
    int32_t result = kStorageOk;
    for (const Record& record : records) {
        auto found = open.find(record.target);
        // Each target is opened once; a failed open is remembered as a negative descriptor and not
        // tried again for later records.
        if (found == open.end())
            found = open.emplace(record.target, OpenStoreFile(record.target.c_str(), O_RDWR | O_CREAT)).first;
        if (found->second < 0 ||
            !WriteAllAt(found->second, record.bytes.data(), static_cast<int64_t>(record.bytes.size()), record.offset))
            result = kJournalFailed;
        if (applyObserver)
            applyObserver(++appliedWrites);
    }
    // Every target is synced before the result is returned, because the callers remove the journal
    // on success and with it the only means of repeating the writes.
    for (auto& [target, fd] : open) {
        if (fd < 0)
            continue;
        if (fdatasync(fd) != 0)
            result = kJournalFailed;
        close(fd);
    }
    return result;
}

bool CWriteJournal::Parse(const std::string& text, std::vector<Record>& out)
{
    // At least 8 + 12 = 20 bytes are required, which also keeps the subtraction for bodyEnd from
    // wrapping.
    if (text.size() < sizeof kJournalMagic + kJournalTrailer ||
        std::memcmp(text.data(), kJournalMagic, sizeof kJournalMagic) != 0)
        return false;
    size_t bodyEnd = text.size() - kJournalTrailer;
    const uint8_t* trailer = reinterpret_cast<const uint8_t*>(text.data()) + bodyEnd;
    if (GetLE32(trailer) != kJournalEnd ||
        GetLE32(trailer + 8) != Crc32(static_cast<int32_t>(bodyEnd), text.data()))
        return false;
    uint32_t count = GetLE32(trailer + 4);
    const uint8_t* at = reinterpret_cast<const uint8_t*>(text.data());
    size_t position = sizeof kJournalMagic;
    for (uint32_t i = 0; i < count; ++i) {
        // position never passes bodyEnd, so comparing what remains cannot wrap, whatever length
        // the record claims.
        if (bodyEnd - position < 4)
            return false;
        uint32_t nameLength = GetLE32(at + position);
        position += 4;
        if (bodyEnd - position < static_cast<size_t>(nameLength) + 12)
            return false;
        Record record{text.substr(position, nameLength), 0, {}};
        position += nameLength;
        record.offset = static_cast<int64_t>(GetLE64(at + position));
        uint32_t length = GetLE32(at + position + 8);
        position += 12;
        if (bodyEnd - position < length || record.offset < 0)
            return false;
        record.bytes = text.substr(position, length);
        position += length;
        out.push_back(std::move(record));
    }
    // Catches a count that is too small, which the checksum does not cover; one too large already
    // fails in the loop for want of bytes.
    return position == bodyEnd;
}

int32_t CWriteJournal::Recover(const char* path)
{
    std::string text;
    if (!ReadStoreFile(path, text))
        return 0;
    std::vector<Record> records;
    // Commit applies nothing before its journal is fully written and synced, so a journal cut
    // short by a crash belongs to a batch whose targets are untouched and can be dropped.
    if (!Parse(text, records)) {
        unlink(path);
        return 0;
    }
    if (Apply(records) != kStorageOk)
        return kJournalFailed;
    unlink(path);
    return 1;
}
