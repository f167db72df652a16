/*
 * Stores files by content: an add whose size, checksum and bytes match a stored content becomes
 * one more instance in that content's ".meta" file instead of a second copy. AddFile places the
 * content first and writes the ".meta" file after it; Lookup takes an id apart, finds that file
 * again and serves GetFileInfo and RemoveFile. Written files and changed folders gather in pending
 * lists, which are synced at the end of each change or, inside a batch, by the outermost
 * CommitBatch. WalkMeta visits the ".meta" files for searching, listing and recounting the totals.
 * Methods call each other with the lock held, so the lock must let the same thread in again.
 */
#include "storage/bin_store.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/text/binstr.h"
#include "foundation/rules/wildmatch.h"
#include "foundation/files/zip_archive.h"
#include "foundation/text/search.h"
#include "message/media_types.h"
#include "platform/single_lock.h"
#include "storage/bin_checksum.h"
#include "storage/file_io.h"
#include "storage/storage_result.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace {

// Cuts at either kind of slash, as names may come from other systems: "C:\in\a.txt" and
// "/in/a.txt" both give "a.txt". Null gives an empty string.
std::string AfterLastSeparator(const char* path)
{
    std::string text = path ? path : "";
    size_t cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Compares block by block, so large files never have to fit in memory. A file that cannot be
// opened or read counts as different; two empty files are the same.
bool SameFileBytes(const std::string& a, const std::string& b)
{
    int first = OpenStoreFile(a.c_str(), O_RDONLY);
    int second = OpenStoreFile(b.c_str(), O_RDONLY);
    bool same = first >= 0 && second >= 0;
    std::string left(65536, '\0'), right(65536, '\0');
    for (int64_t offset = 0; same; offset += static_cast<int64_t>(left.size())) {
        int64_t gotLeft = ReadSomeAt(first, left.data(), static_cast<int64_t>(left.size()), offset);
        int64_t gotRight = ReadSomeAt(second, right.data(), static_cast<int64_t>(right.size()), offset);
        // The lengths are compared before the bytes, and a negative length is turned into 0 for
        // memcmp, since it would become a huge size.
        same = gotLeft == gotRight && gotLeft >= 0 &&
               std::memcmp(left.data(), right.data(), static_cast<size_t>(gotLeft > 0 ? gotLeft : 0)) == 0;
        if (gotLeft <= 0)
            break;
    }
    if (first >= 0)
        close(first);
    if (second >= 0)
        close(second);
    return same;
}

bool SyncFile(const std::string& path)
{
    int fd = OpenStoreFile(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// The trailing slash is kept, so a path that already ends in one gives itself; callers wanting its
// parent strip the slash first.
std::string FolderOf(const std::string& path)
{
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
}

void AddOnce(std::vector<std::string>& list, const std::string& item)
{
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

// Moves a file, copying across file systems; the target is replaced.
bool MoveFileAcross(const std::string& from, const std::string& to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    // Only a move between file systems is worth a copy; after another error the source stays where
    // it is.
    if (errno != EXDEV)
        return false;
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    // The source is unlinked last, once the copy's bytes are synced, so a failure before that
    // costs no data.
    return !error && SyncFile(to) && unlink(from.c_str()) == 0;
}

// An empty pattern sets no condition and fits every text.
bool Matches(const std::string& pattern, const std::string& text)
{
    return pattern.empty() || WildMatchAll(pattern.c_str(), text.c_str(), 0) != 0;
}

// One of the required bits is enough, while a single excluded bit refuses. With required 6 and
// excluded 1, flags 2 qualify and flags 3 do not.
bool FlagsQualify(int32_t flags, const CBinStoreQuery& query)
{
    return (query.requiredFlags == 0 || (flags & query.requiredFlags)) && !(flags & query.excludedFlags);
}

}  // namespace

CBinStore::CBinStore() = default;

CBinStore::~CBinStore() = default;

void CBinStore::CreateLock(int flag)
{
    if (flag && !GetLock())
        SetLock(nullptr);
}

// Both folders end up with forward slashes and a trailing one, because paths are made by appending
// names to them. An empty root is refused.
int32_t CBinStore::Open(const char* rootArg, const char* workArg)
{
    auto folderOf = [](const char* text) {
        std::string path = text ? text : "";
        for (char& c : path) {
            if (c == '\\')
                c = '/';
        }
        if (!path.empty() && path.back() != '/')
            path += '/';
        return path;
    };
    root = folderOf(rootArg);
    work = folderOf(workArg);
    if (root.empty())
        return kBinFileFailed;
    std::error_code error;
    // Has to be asked before the folder is created, as afterwards it always exists.
    bool fresh = !std::filesystem::exists(root, error);
    std::filesystem::create_directories(root, error);
    if (error)
        return kBinFileFailed;
    if (!work.empty())
        std::filesystem::create_directories(work, error);
    totalsPath = root + "binstore.dat";
    CSingleLock lock(GetLock(), 1);
    files = live = sizeKB = lastAdd = 0;
    startTime = fresh ? static_cast<int64_t>(std::time(nullptr)) : 0;
    // A new root has nothing to count. In an existing one the totals are counted again from the
    // ".meta" files when their own file is missing or unusable.
    if (!LoadTotals() && !fresh)
        RebuildTotals();
    return kStorageOk;
}

// Changes the members only after the text has parsed and its root is "meta"; on 0 they keep their
// values. A missing attribute reads as 0.
int32_t CBinStore::LoadTotals()
{
    CSingleLock lock(GetLock(), 1);
    std::string text;
    if (!ReadStoreFile(totalsPath.c_str(), text))
        return 0;
    CXMLDocument document(1);
    if (document.Parse(static_cast<int32_t>(text.size()), text.data(), nullptr) != kXMLParsed || !document.root ||
        std::strcmp(document.root->name ? document.root->name : "", "meta") != 0)
        return 0;
    auto number = [&](const char* name) {
        const char* value = document.root->GetAttribute(name);
        return value ? std::strtoll(value, nullptr, 10) : 0LL;
    };
    startTime = number("start");
    files = number("files");
    live = number("live");
    sizeKB = number("size");
    return 1;
}

int32_t CBinStore::SaveTotals()
{
    CSingleLock lock(GetLock(), 1);
    char text[160];
    // Four numbers of at most 20 characters and 49 fixed ones make 129, so the text fits the
    // buffer.
    int length = std::snprintf(text, sizeof text, "<meta ver=\"1\" start=\"%lld\" files=\"%lld\" live=\"%lld\" size=\"%lld\"/>",
                               static_cast<long long>(startTime), static_cast<long long>(files),
                               static_cast<long long>(live), static_cast<long long>(sizeKB));
    // Overwritten in place and cut to length, so that its blocks are not
    // given up and taken again at every add.
    int fd = OpenStoreFile(totalsPath.c_str(), O_WRONLY | O_CREAT);
    if (fd < 0)
        return 0;
    // Without the cut, a text shorter than the last one would leave the old tail after the closing
    // "/>", and LoadTotals would meet it.
    bool written = WriteAllAt(fd, text, length, 0) && ftruncate(fd, length) == 0;
    close(fd);
    return written ? 1 : 0;
}

// Adds to the counters as they stand, so the caller must have set them to 0.
void CBinStore::RebuildTotals()
{
    int64_t firstAdd = 0;
    WalkMeta("", [&](CBinStoreEntry& entry) {
        for (const CBinStoreInstance& instance : entry.instances) {
            ++files;
            if (!(instance.flg & kBinInstanceRemoved))
                ++live;
            // Size is counted per instance, not per content, and rounded down each time: three
            // instances of 5000 bytes add 4 KB each, 12 in all. AddFile and CountRemoval round the
            // same way, which keeps the sums in step.
            sizeKB += static_cast<int64_t>(entry.size / 1024);
            // Instances without an add time must not set the start time, or it would fall to 0.
            if (instance.add > 0 && (firstAdd == 0 || instance.add < firstAdd))
                firstAdd = instance.add;
            lastAdd = std::max(lastAdd, instance.add);
        }
        return true;
    });
    CSingleLock lock(GetLock(), 1);
    startTime = firstAdd ? firstAdd : static_cast<int64_t>(std::time(nullptr));
    SaveTotals();
}

void CBinStore::BeginBatch()
{
    CSingleLock lock(GetLock(), 1);
    ++batchDepth;
}

// Batches nest: at depth 2 a commit only counts down, at depth 1 it syncs. A commit without a
// BeginBatch syncs too and leaves the depth at 0.
int32_t CBinStore::CommitBatch()
{
    CSingleLock lock(GetLock(), 1);
    if (batchDepth > 0 && --batchDepth > 0)
        return kStorageOk;
    return SyncPending();
}

// The folder is noted with the file because syncing a file does not make its name in the folder
// durable.
void CBinStore::NoteWritten(const std::string& file)
{
    AddOnce(pendingFiles, file);
    AddOnce(pendingFolders, FolderOf(file));
}

// Ends a change: passes result through when the sync succeeds, else kBinFileFailed. Inside a batch
// nothing is synced here, so a good result is not yet durable; CommitBatch tells whether it became
// so.
int32_t CBinStore::Settle(int32_t result)
{
    int32_t synced = batchDepth > 0 ? kStorageOk : SyncPending();
    return synced == kStorageOk ? result : kBinFileFailed;
}

// Hands over the pending lists without asking for the outcome, which SyncPending gets from Wait.
void CBinStore::SyncAhead()
{
    CSingleLock lock(GetLock(), 1);
    syncs.Start(pendingFiles, pendingFolders);
}

int32_t CBinStore::SyncPending()
{
    SyncAhead();
    return syncs.Wait() ? kStorageOk : kBinFileFailed;
}

// For a zipped content the first file of the archive is unpacked and compared, with both sides
// held in memory as a whole.
bool CBinStore::SameContent(const CBinStoreEntry& entry, const std::string& path) const
{
    if (!(entry.flags & kBinContentZipped))
        return SameFileBytes(entry.contentPath, path);
    CZipArchive archive;
    if (archive.Open(entry.contentPath.c_str(), kZipRead) != kZipOk)
        return false;
    CStr stored;
    if (archive.ReadFirst(&stored, nullptr) != kZipOk)
        return false;
    std::string given;
    // Sizes must agree before memcmp, which would otherwise read past the shorter side.
    return ReadStoreFile(path.c_str(), given) && given.size() == static_cast<size_t>(stored.length) &&
           std::memcmp(given.data(), stored.data, given.size()) == 0;
}

// Tells a content that merely differs from an added file from one that is damaged. A zipped one
// must unpack to the recorded size; a plain one must have the recorded size and checksum. The size
// is tested first because the checksum reads the whole file.
bool CBinStore::ContentIntact(const CBinStoreEntry& entry) const
{
    if (entry.flags & kBinContentZipped) {
        CZipArchive archive;
        CStr stored;
        return archive.Open(entry.contentPath.c_str(), kZipRead) == kZipOk &&
               archive.ReadFirst(&stored, nullptr) == kZipOk && static_cast<uint64_t>(stored.length) == entry.size;
    }
    struct stat status;
    uint32_t checksum = 0;
    return stat(entry.contentPath.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_size) == entry.size &&
           FileChecksum(entry.contentPath.c_str(), &checksum) && checksum == entry.checksum;
}

bool CBinStore::MakeContentFolder(const CBinStoreEntry& entry)
{
    // Two levels below the root: "<size>/<checksum>/".
    std::string level = entry.contentFolder.substr(0, entry.contentFolder.size() - 1);
    // For "/s/1200/77/" level is "/s/1200/77" and first is "/s/1200/". The outer folder comes
    // first in the loop, as mkdir makes one level at a time.
    std::string first = FolderOf(level);
    for (const std::string& folder : {first, entry.contentFolder}) {
        // A new folder is an entry in its parent, so it is the parent that needs syncing. A folder
        // already there is fine.
        if (mkdir(folder.c_str(), 0700) == 0)
            AddOnce(pendingFolders, FolderOf(folder.substr(0, folder.size() - 1)));
        else if (errno != EEXIST)
            return false;
    }
    // EEXIST is also what mkdir gives when a plain file has the name, so the result is checked to
    // be a folder.
    struct stat status;
    return stat(entry.contentFolder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Without zip the source is moved and gone afterwards. With zip it is copied as it is
// (kBinContentNoZip) or packed, and stays in place, so the caller has to unlink it once the
// ".meta" file is written.
int32_t CBinStore::PlaceContent(CBinStoreEntry& entry, bool zip)
{
    if (!MakeContentFolder(entry))
        return kBinFileFailed;
    if (!zip) {
        if (!MoveFileAcross(entry.sourcePath, entry.contentPath))
            return kBinFileFailed;
        NoteWritten(entry.contentPath);
        return kStorageOk;
    }
    std::error_code error;
    if (entry.flags & kBinContentNoZip) {
        std::filesystem::copy_file(entry.sourcePath, entry.contentPath, std::filesystem::copy_options::overwrite_existing,
                                   error);
        if (error)
            return kBinFileFailed;
        NoteWritten(entry.contentPath);
        return kStorageOk;
    }
    entry.flags |= kBinContentZipped;
    // The paths are built again because the flag has just changed and the archive must go where
    // later look-ups of a zipped content will search for it.
    entry.BuildPaths(root);
    CStr inner(entry.sourceName.c_str());
    inner.SanitizeFileName(0, 0);
    CZipArchive archive;
    bool made = archive.Open(entry.contentPath.c_str(), kZipCreate) == kZipOk &&
                archive.AddFile(inner.data, entry.sourcePath.c_str(), nullptr, 0) == kZipOk;
    // Close stands left of made so that it runs even after a failed step; its own failure also
    // counts as a failed archive.
    made = archive.Close() == 1 && made;
    if (!made) {
        unlink(entry.contentPath.c_str());
        return kBinFileFailed;
    }
    NoteWritten(entry.contentPath);
    return kStorageOk;
}

// Returns kStorageOk for a new content and kBinExisting when the bytes joined a stored one; in
// both cases the source file is used up. The outputs are optional and are set only on these two
// results.
int32_t CBinStore::AddFile(const char* name, const char* sourcePath, const char* contentType, const char* text,
                           std::string* id, std::string* outName, uint64_t* outSize, bool zip,
                           CBinStoreEntry* outEntry)
{
    if (!sourcePath || !*sourcePath)
        return kBinNoSource;
    struct stat status;
    if (stat(sourcePath, &status) != 0 || !S_ISREG(status.st_mode))
        return kBinMissing;
    CBinStoreEntry entry;
    if (!FileChecksum(sourcePath, &entry.checksum))
        return kBinMissing;
    // Checked before anything changes on disk, so a caller who needs an id never gets a stored
    // file without one.
    if (id && !ids.Usable())
        return kBinBadId;
    entry.size = static_cast<uint64_t>(status.st_size);
    entry.modified = status.st_mtime;
    entry.accessed = status.st_atime;
    entry.created = status.st_ctime;
    entry.sourcePath = sourcePath;
    entry.sourceName = AfterLastSeparator(name && *name ? name : sourcePath);
    size_t dot = entry.sourceName.rfind('.');
    // "a.tar.gz" gives "gz"; a name without a dot, or with an extension ValidExtension refuses,
    // gives an empty one.
    std::string extension = dot == std::string::npos ? "" : entry.sourceName.substr(dot + 1);
    entry.extension = CBinStoreId::ValidExtension(extension) ? extension : "";
    entry.contentType = contentType ? contentType : "";
    // Small files and types taken as binary are marked to stay unpacked; PlaceContent heeds the
    // mark when zip is asked for.
    if (entry.size < kNoZipBelow || IsBinaryMediaType(entry.contentType.c_str()) ||
        FindNoCaseFrom(entry.sourceName, ".wmv") != std::string::npos ||
        FindNoCaseFrom(entry.sourceName, ".rar") != std::string::npos)
        entry.flags |= kBinContentNoZip;

    CBinStoreInstance instance;
    instance.name = entry.sourceName;
    instance.ctype = entry.contentType;
    instance.path = entry.sourcePath;
    instance.add = static_cast<int64_t>(std::time(nullptr));
    instance.mod = entry.modified;
    instance.acc = entry.accessed;
    instance.crt = entry.created;
    instance.text = text ? text : "";

    // Taken only now, so that reading a large file for its checksum does not hold up other
    // threads.
    CSingleLock lock(GetLock(), 1);
    int32_t result = kBinFileFailed;
    // Different bytes can share size and checksum, so each such content has its own variant. If
    // variant 0 holds other, intact bytes and variant 1 has no ".meta" file, the new content
    // becomes variant 1. When all variants are taken, result stays kBinFileFailed.
    for (int32_t variant = 0; variant < kMaxVariants; ++variant) {
        CBinStoreEntry candidate = entry;
        candidate.variant = variant;
        candidate.BuildPaths(root);
        // The ".meta" file alone decides whether a variant is taken. A content left without one,
        // as by a crash between the two writes, is simply replaced.
        if (access(candidate.metaPath.c_str(), F_OK) != 0) {
            entry = candidate;
            if (PlaceContent(entry, zip) != kStorageOk)
                return kBinFileFailed;
            entry.instances.push_back(instance);
            entry.current = 0;
            if (entry.WriteMeta(0) != kStorageOk) {
                if (!zip)
                    rename(entry.contentPath.c_str(), entry.sourcePath.c_str());
                else
                    unlink(entry.contentPath.c_str());
                return kBinFileFailed;
            }
            NoteWritten(entry.metaPath);
            // The source goes only now that content and ".meta" file are both written; without zip
            // the move has already taken it.
            if (zip)
                unlink(entry.sourcePath.c_str());
            result = kStorageOk;
            break;
        }
        // A ".meta" that cannot be read is left as it is: its content keeps its place.
        int32_t read = candidate.ReadMeta(-1);
        // An entry without instances is accepted as well: its content can still be shared, and the
        // new instance becomes its first.
        if (read != kStorageOk && read != kBinNoInstance)
            continue;
        // Set again after the read, so that the paths are those of the variant being tried,
        // whatever the read left in the entry.
        candidate.variant = variant;
        candidate.BuildPaths(root);
        if (candidate.size != entry.size || candidate.checksum != entry.checksum)
            continue;
        if (!SameContent(candidate, sourcePath)) {
            // Intact but different bytes are a true checksum collision, so the next variant is
            // tried.
            if (ContentIntact(candidate))
                continue;
            // Its ".meta" file outlived a crash that cut the content short:
            // these bytes have its size and checksum, so they take its place.
            candidate.sourcePath = entry.sourcePath;
            candidate.sourceName = entry.sourceName;
            if (PlaceContent(candidate, (candidate.flags & kBinContentZipped) != 0) != kStorageOk)
                return kBinFileFailed;
        }
        // Taken before the push, this is the new instance's index: with 3 instances stored it is
        // 3.
        candidate.current = static_cast<int32_t>(candidate.instances.size());
        candidate.instances.push_back(instance);
        candidate.flags &= ~kBinContentNoLiveInstance;
        if (candidate.WriteMeta(candidate.current) != kStorageOk)
            return kBinFileFailed;
        NoteWritten(candidate.metaPath);
        // Fails harmlessly when the repair above has already moved the source.
        unlink(sourcePath);
        // The entry handed back describes the file just given, not the one that first brought the
        // content.
        candidate.sourceName = entry.sourceName;
        candidate.sourcePath = entry.sourcePath;
        candidate.contentType = entry.contentType;
        candidate.modified = entry.modified;
        candidate.accessed = entry.accessed;
        candidate.created = entry.created;
        entry = std::move(candidate);
        result = kBinExisting;
        break;
    }
    if (result == kBinFileFailed)
        return result;

    int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (startTime == 0)
        startTime = now;
    // A shared content counts again in full, since the totals follow instances rather than disk
    // use.
    ++files;
    ++live;
    sizeKB += static_cast<int64_t>(entry.size / 1024);
    lastAdd = now;
    SaveTotals();
    if (Settle(result) != result)
        return kBinFileFailed;
    if (id)
        *id = InstanceId(entry, entry.current);
    if (outName)
        *outName = entry.sourceName;
    if (outSize)
        *outSize = entry.size;
    if (outEntry)
        *outEntry = entry;
    return result;
}

// Fills entry from the id, then from the ".meta" file. Callers that write the entry back must ask
// for all instances; the others need the list only up to theirs, so index 4 asks for 5.
int32_t CBinStore::Lookup(const char* id, CBinStoreEntry& entry, bool allInstances)
{
    CBinStoreIdParts parts;
    if (!ids.Decode(id, parts))
        return kBinBadId;
    entry.size = parts.size;
    entry.checksum = parts.checksum;
    entry.extension = parts.extension;
    entry.variant = parts.variant;
    entry.BuildPaths(root);
    int32_t read = entry.ReadMeta(allInstances ? -1 : static_cast<int32_t>(parts.index + 1));
    if (read != kStorageOk)
        return read;
    // The ".meta" file must describe the very content the id names; otherwise the id would lead to
    // foreign bytes.
    if (entry.size != parts.size || entry.checksum != parts.checksum || entry.extension != parts.extension)
        return kBinBadMeta;
    if (parts.index >= static_cast<int64_t>(entry.instances.size()))
        return kBinNoInstance;
    entry.current = static_cast<int32_t>(parts.index);
    // The flags are known only after the read, and the content path of a zipped entry depends on
    // them.
    entry.BuildPaths(root);
    return kStorageOk;
}

int32_t CBinStore::GetFileInfo(const char* id, FileInfo& out)
{
    CSingleLock lock(GetLock(), 1);
    CBinStoreEntry entry;
    int32_t result = Lookup(id, entry, false);
    if (result != kStorageOk)
        return result;
    const CBinStoreInstance& instance = entry.instances[static_cast<size_t>(entry.current)];
    // A removed instance is reported as absent even while other instances keep the content alive.
    if (instance.flg & kBinInstanceRemoved)
        return kBinNoInstance;
    out.contentPath = entry.contentPath;
    // contentPath leads to the archive here, so the type must say so; size and name remain those
    // of the original file.
    out.contentType = (entry.flags & kBinContentZipped) ? "application/x-zip-compressed" : instance.ctype;
    out.size = entry.size;
    out.modified = instance.mod;
    out.name = instance.name;
    out.text = instance.text;
    out.sourcePath = instance.path;
    return kStorageOk;
}

int32_t CBinStore::GetFileInfoShort(const char* id, std::string& contentPath, std::string& contentType,
                                    std::string& name)
{
    FileInfo info;
    int32_t result = GetFileInfo(id, info);
    if (result == kStorageOk) {
        contentPath = info.contentPath;
        contentType = info.contentType;
        name = info.name;
    }
    return result;
}

// Without final the instance is only marked. With final the last one in the list is dropped,
// others are marked, and the files go once no live instance is left. A folder receives the content
// when its last live instance goes, final or not.
int32_t CBinStore::RemoveFile(const char* id, const char* folder, bool final, int64_t addedBefore)
{
    CSingleLock lock(GetLock(), 1);
    CBinStoreEntry entry;
    int32_t result = Lookup(id, entry, true);
    if (result != kStorageOk)
        return result;
    size_t index = static_cast<size_t>(entry.current);
    // A limit of 1000 lets an instance added at 999 go and keeps one added at 1000; 0 sets no
    // limit.
    if (addedBefore != 0 && entry.instances[index].add >= addedBefore)
        return kBinNoInstance;
    // Remembered before the change, so that removing an instance twice lowers the live count once.
    const bool wasLive = !(entry.instances[index].flg & kBinInstanceRemoved);
    int64_t dropped = 0;  // instances that leave the ".meta" file
    if (final && index + 1 == entry.instances.size()) {
        entry.instances.pop_back();
        dropped = 1;
    } else {
        // An id holds the instance's position in the list, so taking one out of the middle would
        // make later ids point at the wrong instance.
        entry.instances[index].flg |= kBinInstanceRemoved;
    }
    if (folder && *folder && entry.LiveInstances() == 0) {
        std::string target = std::string(folder) + "/" + AfterLastSeparator(entry.contentPath.c_str());
        // Done before the ".meta" file is touched: if the move fails, the entry on disk is
        // unchanged.
        if (!MoveFileAcross(entry.contentPath, target))
            return kBinFileFailed;
        NoteWritten(target);
        AddOnce(pendingFolders, entry.contentFolder);
    }
    if (final && entry.LiveInstances() == 0) {
        // A missing content is no failure, as the move above may just have taken it away.
        bool contentGone = unlink(entry.contentPath.c_str()) == 0 || errno == ENOENT;
        bool metaGone = unlink(entry.metaPath.c_str()) == 0;
        AddOnce(pendingFolders, entry.contentFolder);
        // The whole list leaves with the file: of 3 instances, 1 popped and 2 marked, files falls
        // by 3.
        if (metaGone)
            CountRemoval(entry, wasLive, dropped + static_cast<int64_t>(entry.instances.size()));
        return Settle(contentGone && metaGone ? kStorageOk : kBinFileFailed);
    }
    // Lets a query pick or skip such entries by flag; the next add of the same bytes clears it.
    if (entry.LiveInstances() == 0)
        entry.flags |= kBinContentNoLiveInstance;
    if (entry.WriteMeta(-1) != kStorageOk)
        return kBinFileFailed;
    NoteWritten(entry.metaPath);
    CountRemoval(entry, wasLive, dropped);
    return Settle(kStorageOk);
}

void CBinStore::CountRemoval(const CBinStoreEntry& entry, bool wasLive, int64_t dropped)
{
    // Totals started anew (Clear with a text) may count less than the files hold.
    if (wasLive)
        live = std::max<int64_t>(0, live - 1);
    files = std::max<int64_t>(0, files - dropped);
    sizeKB = std::max<int64_t>(0, sizeKB - dropped * static_cast<int64_t>(entry.size / 1024));
    SaveTotals();
}

// Calls visit for each readable entry until it returns false. A failure while walking the folders
// ends the walk without a report.
void CBinStore::WalkMeta(const std::string& filePattern, const std::function<bool(CBinStoreEntry&)>& visit)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error) || it->path().extension() != ".meta")
            continue;
        CBinStoreEntry entry;
        if (!entry.ParseContentName(it->path().stem().string()))
            continue;
        entry.BuildPaths(root);
        // A ".meta" file counts only at the path its own name leads to, so copies lying elsewhere
        // are passed over. The pattern is tested on the full path, before the file is read.
        if (std::filesystem::path(entry.metaPath) != it->path() || !Matches(filePattern, entry.metaPath))
            continue;
        CSingleLock lock(GetLock(), 1);
        int32_t variant = entry.variant;
        if (entry.ReadMeta(-1) != kStorageOk)
            continue;
        entry.variant = variant;
        entry.BuildPaths(root);
        // Released before the visit, so a slow visitor does not block other threads; the entry it
        // gets may be outdated by then.
        lock.Unlock();
        if (!visit(entry))
            break;
    }
}

std::string CBinStore::InstanceId(const CBinStoreEntry& entry, int32_t index) const
{
    return ids.Encode({entry.size, entry.checksum, entry.extension, entry.variant, index});
}

int32_t CBinStore::ForEachEntry(const std::function<void(CBinStoreEntry&)>& callback)
{
    WalkMeta("", [&](CBinStoreEntry& entry) {
        callback(entry);
        return true;
    });
    return kStorageOk;
}

int32_t CBinStore::ForEachEntryWhile(const std::function<bool(CBinStoreEntry&)>& callback)
{
    WalkMeta("", callback);
    return kStorageOk;
}

int64_t CBinStore::Files() const
{
    CSingleLock lock(GetLock(), 1);
    return files;
}

int64_t CBinStore::Live() const
{
    CSingleLock lock(GetLock(), 1);
    return live;
}

int64_t CBinStore::SizeKB() const
{
    CSingleLock lock(GetLock(), 1);
    return sizeKB;
}

int64_t CBinStore::StartTime() const
{
    CSingleLock lock(GetLock(), 1);
    return startTime;
}

int32_t CBinStore::Search(CBinStoreQuery& query)
{
    query.results.clear();
    query.counted = 0;
    if (!query.HasCriteria())
        return kBinNoInstance;
    WalkMeta(query.filePattern, [&](CBinStoreEntry& entry) {
        // A limit of 0 means none, for sizes here and for times below.
        if ((query.minSize && entry.size < query.minSize) || (query.maxSize && entry.size > query.maxSize) ||
            !FlagsQualify(entry.flags, query))
            return true;
        for (size_t i = 0; i < entry.instances.size(); ++i) {
            const CBinStoreInstance& instance = entry.instances[i];
            if (FlagsQualify(instance.flg, query) && (!query.minTime || instance.mod >= query.minTime) &&
                (!query.maxTime || instance.mod <= query.maxTime) && Matches(query.namePattern, instance.name) &&
                Matches(query.textPattern, instance.text))
                entry.matches.push_back(static_cast<int32_t>(i));
        }
        if (entry.matches.empty())
            return true;
        // Entries are counted, not instances. With start 10 and count 5, entries 11 to 15 are
        // returned and the walk stops at 15, so counted is the full number of hits only when count
        // is 0 or less, or the walk ran to its end.
        if (++query.counted > query.start)
            query.results.push_back(entry);
        return query.count <= 0 || query.counted < query.start + query.count;
    });
    return kStorageOk;
}

// With a text only the totals start anew, the files stay and the result is kBinNotCleared. Without
// one everything below the root except the totals file is deleted.
int32_t CBinStore::Clear(const char* text)
{
    CSingleLock lock(GetLock(), 1);
    files = live = sizeKB = lastAdd = 0;
    startTime = static_cast<int64_t>(std::time(nullptr));
    if (text && *text) {
        SaveTotals();
        return kBinNotCleared;
    }
    std::error_code error;
    bool failed = false;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->path() == std::filesystem::path(totalsPath))
            continue;
        // Kept apart from error, which would end the loop: one item that cannot be removed does
        // not save the rest.
        std::error_code removeError;
        std::filesystem::remove_all(it->path(), removeError);
        failed = failed || removeError;
    }
    SaveTotals();
    return failed || error ? kBinFileFailed : kStorageOk;
}

void CBinStore::StatXML(CStr& out)
{
    CSingleLock lock(GetLock(), 1);
    int64_t diskSpace = 0;
    struct statvfs disk;
    if (statvfs(root.c_str(), &disk) == 0)
        diskSpace = static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize) / 1024;
    int64_t days = (lastAdd - startTime) / 86400;
    // At least 1, because the rate divides by it; this also covers a store with no add so far.
    if (days < 1)
        days = 1;
    float average = files ? static_cast<float>(sizeKB) / static_cast<float>(files) : static_cast<float>(sizeKB);
    float rate = static_cast<float>(files) / static_cast<float>(days);
    // With 200 files, 4000 KB, 10 days and 1000000 KB free, the average is 20 KB and the growth
    // 400 KB a day: room for 50000 files or 2500 days, given as 82 months and 6 years. An empty
    // store has average 0 and reports the free KB instead of dividing by it.
    int64_t filesLeft = average != 0 ? static_cast<int64_t>(static_cast<float>(diskSpace) / average) : diskSpace;
    float perDay = rate * average;
    int64_t daysLeft = perDay != 0 ? static_cast<int64_t>(static_cast<float>(diskSpace) / perDay) : diskSpace;
    const std::pair<const char*, int64_t> stats[] = {
        {"files", files},         {"size", sizeKB},
        {"livefiles", live},      {"diskdata", sizeKB},
        {"diskspace", diskSpace}, {"diskfilesleft", filesLeft},
        {"diskdaysleft", daysLeft}, {"days", days},
        {"diskmonthsleft", daysLeft * 12 / 365}, {"diskyearsleft", daysLeft / 365},
    };
    for (const auto& [name, value] : stats)
        out.AppendFormat("<stat name=\"%s\" value=\"%lld\"/>\n", name, static_cast<long long>(value));
}
