/*
 * Decides which messages on a mail server still have to be fetched, by keeping the keys and
 * recording hours of those already fetched in a table and two files. File name and options are set
 * first; Compare then loads both files into the table and takes the known messages out of the
 * listing. During the fetching a new key goes to the side file alone, while a change to a known
 * one is made in the table and marked by dirty. Save brings both together in the UID file, so a
 * check ends with it.
 */
#include "retrieval/eml_uid_cache.h"

#include "foundation/files/atomic_file.h"
#include "foundation/text/string_trim.h"
#include "message/word_table.h"
#include "retrieval/retrieval_result.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class FileRead { kMissing, kRead, kUnreadable, kTooLarge };

// Reads the whole file at path into text, refusing files past the bound
// before reading them. NUL bytes, which no entry holds, become entry
// separators, so that the entries after a damaged stretch are not lost.
FileRead ReadUIDFileBounded(const std::string& path, std::string& text)
{
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileRead::kMissing : FileRead::kUnreadable;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return FileRead::kUnreadable;
    }
    if (info.st_size > CEmlUIDCache::kMaxFileBytes) {
        close(fd);
        return FileRead::kTooLarge;
    }
    text.resize(static_cast<size_t>(info.st_size));
    size_t have = 0;
    for (;;) {
        // A file of 100 bytes fills text at once; the room then grows to 4196 and the next read
        // returns 0, which ends the loop. Growth stops one byte past the bound, and that extra
        // byte is what shows a file to be too large.
        if (have == text.size()) {
            // The file may have grown since fstat: read on, within the bound.
            if (text.size() >= static_cast<size_t>(CEmlUIDCache::kMaxFileBytes) + 1)
                break;
            text.resize(std::min<size_t>(text.size() + 4096, CEmlUIDCache::kMaxFileBytes + 1));
        }
        const ssize_t got = read(fd, text.data() + have, text.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            text.clear();
            return FileRead::kUnreadable;
        }
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    close(fd);
    text.resize(have);
    if (have > static_cast<size_t>(CEmlUIDCache::kMaxFileBytes)) {
        text.clear();
        return FileRead::kTooLarge;
    }
    std::replace(text.begin(), text.end(), '\0', ';');
    return FileRead::kRead;
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &info) == 0;
}

bool StartsWithHeader(const std::string& text)
{
    return text.compare(0, std::strlen(CEmlUIDCache::kHeader), CEmlUIDCache::kHeader) == 0;
}

std::string ReplaceSeparators(std::string text, const char* which)
{
    // strchr also finds the terminating NUL of which, so without the test for 0 a NUL in text
    // would be replaced too.
    for (char& c : text)
        if (std::strchr(which, c) && c != 0)
            c = '_';
    return text;
}

}  // namespace

CEmlUIDCache::CEmlUIDCache() { ResetTable(); }

CEmlUIDCache::~CEmlUIDCache() = default;

std::string CEmlUIDCache::FileNameFor(const std::string& folder, const std::string& login, const std::string& host)
{
    return folder + ReplaceSeparators(login, ":\\/") + "@" + ReplaceSeparators(host, ":\\/") + ".uid";
}

void CEmlUIDCache::SetFileName(const std::string& path)
{
    uidPath = path;
    sidePath = path.empty() ? std::string() : path + ".new";
}

void CEmlUIDCache::SetOptions(bool persistentCache, bool fetchAll, int64_t expiry)
{
    persistent = persistentCache;
    downloadAll = fetchAll;
    expirySeconds = expiry;
}

std::string CEmlUIDCache::FileKey(const std::string& key) { return ReplaceSeparators(key, ":;"); }

void CEmlUIDCache::ResetTable()
{
    table = std::make_unique<CWordTable>(kBuckets);
    table->countSeparator = ':';
    table->keepCase = 0;
    version = 0;
}

void CEmlUIDCache::SetVersion(int fileVersion)
{
    version = fileVersion;
    // The table has to know the case rule before keys are parsed, which is why Compare strips the
    // header ahead of ParseText.
    table->keepCase = fileVersion == 2 ? 1 : 0;
}

void CEmlUIDCache::Reset()
{
    ResetTable();
    if (!uidPath.empty())
        unlink(uidPath.c_str());
    if (!sidePath.empty())
        unlink(sidePath.c_str());
}

// An empty text changes nothing. Version 0 with the header: version 2 (keys
// with case), header removed. Version 2: a leading header is removed.
// Otherwise (version 0 without header, version 1) the version becomes 1.
void CEmlUIDCache::StripHeader(std::string& text)
{
    if (text.empty())
        return;
    if (version == 0 && StartsWithHeader(text)) {
        SetVersion(2);
        text.erase(0, std::strlen(kHeader));
    } else if (version == 2) {
        if (StartsWithHeader(text))
            text.erase(0, std::strlen(kHeader));
    } else {
        SetVersion(1);
    }
}

int64_t CEmlUIDCache::Find(const std::string& key) const
{
    if (!table || key.empty())
        return kRetrievalNone;
    const std::string fileKey = key.find_first_of(":;") == std::string::npos ? key : FileKey(key);
    uint32_t bucket = 0;
    const CWordEntry* entry = table->FindEntry(fileKey.c_str(), &bucket);
    // The whole value is returned, state bits included: hour 480000 in state 2 reads 34034432. A
    // key recorded since the last merge is still in the side file only and is not found here.
    return entry ? int64_t{entry->Count()} : -1;
}

bool CEmlUIDCache::AppendSide(const std::string& key, uint32_t value)
{
    if (sidePath.empty())
        return false;
    std::string text;
    // Only a side file begun while the version is unknown gets a header; later entries follow
    // without one, and a version 1 cache never writes it.
    if (version == 0 && !FileExists(sidePath)) {
        text = kHeader;
        SetVersion(2);
    }
    text += FileKey(key);
    text += ':';
    text += std::to_string(value);
    text += ';';
    // Read access is for the pread below. O_APPEND puts each write at the end, and O_NOFOLLOW
    // makes the open fail when the side file's name is a symbolic link.
    const int fd = open(sidePath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // A side file cut short inside an entry (a full disk) must not swallow
    // the key appended next.
    struct stat info {};
    char last = ';';
    // After a file ending in "abc:34", the entry "x:5;" is written as ";x:5;". If the last byte
    // cannot be read, last keeps its ';' and nothing is inserted.
    if (fstat(fd, &info) == 0 && info.st_size > 0 && pread(fd, &last, 1, info.st_size - 1) == 1 && last != ';')
        text.insert(0, ";");
    size_t done = 0;
    // write may take only part of the text, so the rest is offered again until all is out or an
    // error ends it.
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    const bool written = done == text.size();
    // close comes first in the test so that the descriptor is released even after a short write;
    // its own failure also counts as not written.
    return close(fd) == 0 && written;
}

bool CEmlUIDCache::Record(const std::string& key, time_t now)
{
    if (key.empty() || !table)
        return false;
    // Time 1728000000 gives hour 480000, well within the 24 bits the value has for it.
    const uint32_t hour = static_cast<uint32_t>(now / 3600) & kHourMask;
    const std::string fileKey = FileKey(key);
    uint32_t bucket = 0;
    if (CWordEntry* entry = table->FindEntry(fileKey.c_str(), &bucket)) {
        // An hour already set is kept, so that a message's age counts from its first recording and
        // not from the latest one.
        if ((entry->Count() & kHourMask) == 0) {
            table->SetEntryCount(entry, static_cast<int32_t>((entry->Count() & ~kHourMask) | hour));
            dirty = true;
        }
        return true;
    }
    // State 2 shifted by 24 is 33554432, so hour 480000 is stored as 34034432.
    return AppendSide(key, hour | (kStateListed << kStateShift));
}

bool CEmlUIDCache::Unrecord(const std::string& key)
{
    if (key.empty() || !table)
        return false;
    uint32_t bucket = 0;
    if (CWordEntry* entry = table->FindEntry(FileKey(key).c_str(), &bucket)) {
        table->SetEntryCount(entry, 0);
        dirty = true;
    }
    // The side file may hold an earlier entry of this key from the same check. After "a:34034432;"
    // the appended "a:0;" wins at the merge, since the later entry replaces the earlier one.
    return AppendSide(key, 0);
}

void CEmlUIDCache::Forget(const std::string& key)
{
    if (key.empty() || !table)
        return;
    uint32_t bucket = 0;
    if (CWordEntry* entry = table->FindEntry(FileKey(key).c_str(), &bucket)) {
        // Clearing the state but keeping the hour turns 34034432 into 480000. Save sets such
        // entries to 0, which drops them from the file.
        table->SetEntryCount(entry, static_cast<int32_t>(entry->Count() & kHourMask));
        dirty = true;
        return;
    }
    // Recorded in this check: only the side file knows it yet.
    AppendSide(key, 0);
}

int CEmlUIDCache::Compare(time_t now, CEmlUIDList* listing, bool expire, CEmlUIDList* expiry)
{
    if (!listing || !table)
        return kUIDCacheOk;
    const bool uidFileExists = !uidPath.empty() && FileExists(uidPath);
    if (!downloadAll && !uidFileExists) {
        // First check: what is on the server now counts as fetched.
        SetVersion(2);
        // Each key goes through the side file, and the Save below turns that into the UID file
        // whose presence makes the next check an ordinary one.
        for (int32_t i = 0; i < listing->Count(); ++i)
            Record(listing->At(i)->Key(), now);
        listing->Clear();
        return Save();
    }

    int result = kUIDCacheOk;
    std::string known;
    if (uidFileExists) {
        const FileRead read = ReadUIDFileBounded(uidPath, known);
        // Without the known keys every message would look new, so the listing is emptied and
        // nothing is fetched in this check.
        if (read == FileRead::kTooLarge) {
            listing->Clear();
            return kUIDCacheTooLarge;
        }
        if (read == FileRead::kUnreadable)
            result = kUIDCacheUnreadable;
        known = std::string(TrimmedView(known));
        StripHeader(known);
    }
    if (!sidePath.empty()) {
        std::string side;
        const FileRead read = ReadUIDFileBounded(sidePath, side);
        if (read == FileRead::kTooLarge) {
            listing->Clear();
            return kUIDCacheTooLarge;
        }
        if (read == FileRead::kUnreadable)
            result = kUIDCacheUnreadable;
        if (read == FileRead::kRead && !side.empty()) {
            StripHeader(side);
            // Without the separator, "a:5" followed by "b:6;" would run together as one entry. The
            // side text goes last so that its entries override those of the UID file.
            if (!known.empty() && known.back() != ';')
                known += ';';
            known += side;
            // Once the side file is deleted its entries exist only in memory, and dirty makes sure
            // that the Save at the end writes them.
            dirty = true;
            unlink(sidePath.c_str());
        }
    }
    // With nothing known the listing stays complete, so every message on it is fetched.
    if (known.empty())
        return result;

    // Entries left from an earlier comparison must not mix with what the files hold now.
    table->Clear();
    known = std::string(TrimmedView(known));
    CStr text(static_cast<int32_t>(known.size()), known.data());
    table->ParseText(text, 1, -1, -1);

    // Returning false leaves the message in the listing to be fetched; returning true takes it out
    // as known.
    listing->TakeOutBackwards([&](std::unique_ptr<CEmlUIDMsg>& entry) {
        const std::string key = entry->Key();
        const std::string fileKey = key.find_first_of(":;") == std::string::npos ? key : FileKey(key);
        uint32_t bucket = 0;
        CWordEntry* found = table->FindEntry(fileKey.c_str(), &bucket);
        if (!found)
            return false;
        const uint32_t old = found->Count();
        const uint32_t hour = old & kHourMask;
        const uint32_t updated = hour | (kStateListed << kStateShift);
        table->SetEntryCount(found, static_cast<int32_t>(updated));
        // An entry already in state 2 comes out unchanged, so a check that finds nothing new does
        // not cause a rewrite.
        if (updated != old)
            dirty = true;
        // The age runs from the start of the recorded hour. With hour 480000, time 1728090000 and
        // a limit of 86400, the age is 90000 and the entry moves to expiry; an age equal to the
        // limit does not.
        if (expire && expiry && int64_t{now} - int64_t{hour} * 3600 > expirySeconds)
            expiry->Append(std::move(entry));
        return true;
    });

    const int saved = Save();
    // A failed save outranks an unreadable file in the result.
    return saved != kUIDCacheOk ? saved : result;
}

int CEmlUIDCache::Save()
{
    if (uidPath.empty() || sidePath.empty() || !table)
        return kUIDCacheOk;
    std::string side;
    const FileRead sideRead = ReadUIDFileBounded(sidePath, side);
    if (sideRead == FileRead::kTooLarge)
        return kUIDCacheTooLarge;
    const bool hasSide = sideRead != FileRead::kMissing;
    if (!dirty && !hasSide)
        return kUIDCacheOk;
    // Entries in any state but listed, such as those passed to Forget, get value 0 and so are left
    // out of the file.
    if (dirty) {
        for (int32_t i = 0;; ++i) {
            CWordEntry* entry = table->GetEntry(i);
            if (!entry)
                break;
            if (((entry->Count() & kStateMask) >> kStateShift) != kStateListed)
                table->SetEntryCount(entry, 0);
        }
    }
    // The side file stays as well, and the next Compare merges it.
    if (persistent && table->entryCount == 0 && FileExists(uidPath)) {
        dirty = false;
        return kUIDCacheOk;
    }

    // A version 1 file stays without a header, since its keys must go on being compared without
    // case; versions 0 and 2 are both written as 2.
    const bool header = version == 0 || version == 2;
    if (header)
        SetVersion(2);
    std::string body;
    // Left in place, the header would become part of the first side key once the texts are joined.
    if (StartsWithHeader(side))
        side.erase(0, std::strlen(kHeader));
    CStr entries;
    table->WriteText(entries, -1, 1);
    if (!side.empty()) {
        // The side file's entries go through the table, so that a later
        // entry of a key (a cancelled record) replaces the earlier one.
        entries.Append(static_cast<int32_t>(side.size()), side.data());
        // Parsing the joined text also brings the side entries into the table, where later lookups
        // find them.
        table->ParseText(entries, 1, -1, -1);
        CStr merged;
        table->WriteText(merged, -1, 1);
        body.assign(merged.data ? merged.data : "", static_cast<size_t>(merged.length));
    } else {
        body.assign(entries.data ? entries.data : "", static_cast<size_t>(entries.length));
    }
    std::string text = header ? kHeader : "";
    text += body;
    // Only version 1 without entries gets here, because a header alone already makes the text
    // non-empty.
    if (text.empty())
        text = " ";
    if (!WriteFileAtomic(uidPath, text, 0600))
        return kUIDCacheWriteFailed;
    // The side file goes only after the new UID file is in place. A stop between the two steps
    // leaves both, and the next merge reads the same entries again.
    if (hasSide)
        unlink(sidePath.c_str());
    dirty = false;
    return kUIDCacheOk;
}

bool CEmlUIDCache::Touch()
{
    if (uidPath.empty())
        return false;
    std::string text;
    const FileRead read = ReadUIDFileBounded(uidPath, text);
    // Rewriting after a failed read would replace entries that were never seen. A missing file is
    // accepted, and the one then created keeps the next Compare from treating its check as the
    // first.
    if (read == FileRead::kUnreadable || read == FileRead::kTooLarge)
        return false;
    text += "\r\n";
    return WriteFileAtomic(uidPath, text, 0600);
}
