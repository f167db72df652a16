// The document file store.
#include "storage/document_file_store.h"

#include "foundation/files/atomic_file.h"
#include "foundation/files/mem_stream.h"
#include "foundation/files/plain_text_document.h"
#include "message/message_file_header.h"
#include "storage/file_io.h"
#include "storage/message_file_name.h"
#include "storage/release_batch.h"
#include "storage/storage_result.h"
#include "storage/stored_document_factory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace fs = std::filesystem;

namespace {

// A temporary file left behind this long ago came from a write that died.
constexpr int64_t kStaleTemporarySeconds = 3600;
constexpr char kTemporarySuffix[] = ".tmp";
// A handed-off file's name is its own name between a dot and this.
constexpr char kHandOffSuffix[] = ".handoff";

// "in_5.twml" becomes ".in_5.twml.handoff". The leading dot keeps the file out of walks and counts
// until it is renamed, and PlaceHandedOff recovers the original name by cutting off both ends.
std::string HandOffName(const std::string& name)
{
    return "." + name + kHandOffSuffix;
}

// Runs act on each regular file of folder named ".<prefix>_..." and ending
// in suffix (the store's own dot files of one kind); the number of them
// act returned true for. Nothing without a folder or prefix.
template <class Act>
int32_t ForEachOwnDotFile(const std::string& folder, const std::string& prefix, const char* suffix, Act act)
{
    if (folder.empty() || prefix.empty())
        return 0;
    // The prefix keeps stores that share a folder apart: for prefix "in", ".in_7.twml.tmp" matches
    // and ".out_7.twml.tmp" does not.
    const std::string head = "." + prefix + "_";
    int32_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code entryError;
        if (name.starts_with(head) && name.ends_with(suffix) && it->is_regular_file(entryError) && act(it->path()))
            ++count;
    }
    return count;
}
// A document up to this size is written to a batch's temporary file from
// memory, in one write.
constexpr int32_t kWrittenInMemory = 1 << 20;

// Any name with a leading dot counts, so this covers hand-offs as well as files being written.
// Scan, the walk, GetNamed and Purge rely on it to tell documents from unfinished files.
bool IsTemporaryName(const std::string& name)
{
    return !name.empty() && name[0] == '.';
}

// Makes a rename in folder durable.
void SyncFolder(const std::string& folder)
{
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return;
    fsync(descriptor);
    close(descriptor);
}

std::unique_ptr<CFileStream> OpenFile(const std::string& path, int mode)
{
    auto stream = std::make_unique<CFileStream>();
    if (stream->Open(path.c_str(), mode) != kStreamOk)
        return nullptr;
    return stream;
}

// A file's modification time, 0 when unknown.
int64_t ModifiedTime(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : 0;
}

// Moves a file, replacing the target; across file systems by copying.
bool MoveReplacing(const fs::path& from, const fs::path& to)
{
    // Within one file system the rename replaces the target in one step. A copy across file
    // systems does not, and when the source cannot be removed afterwards the answer is false
    // although the target is already there.
    std::error_code error;
    fs::rename(from, to, error);
    if (!error)
        return true;
    if (error != std::errc::cross_device_link)
        return false;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, error))
        return false;
    return fs::remove(from, error);
}

// Creates path as a new, empty file open for writing, never through a link;
// a leftover file of that name (from a write that died) is replaced. -1 on
// failure.
int CreateNewFile(const std::string& path)
{
    // O_EXCL makes the open fail when the name exists, even as a link. Just that case is worth a
    // second try, after the old name was removed; other errors are answered as they are.
    const auto create = [&] { return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644); };
    int created = create();
    if (created < 0 && errno == EEXIST && std::remove(path.c_str()) == 0)
        created = create();
    return created;
}

bool IsPlainText(CStoredDocument* document)
{
    // The store holds documents of any kind the factory makes.
    return dynamic_cast<CPlainTextDocument*>(document) != nullptr;
}

}  // namespace

// "mail\in" becomes "mail/in/". The closing slash lets the store build paths by appending a file
// name. An empty path stays empty, which Scan reports as kFileStoreNotSetUp.
std::string StoreFolderPath(const char* path)
{
    std::string folder = path ? path : "";
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

CDocumentFileStore::CDocumentFileStore(ClockSource clock) : CCountedDocumentStore(clock)
{
    maxCount = 50000;
}

// Nothing on disk is touched here; the folder is read or made by the first method that calls Scan.
CDocumentFileStore::CDocumentFileStore(const char* prefix, const char* folder, bool repair, ClockSource clock)
    : CDocumentFileStore(clock)
{
    SetPrefix(prefix);
    folder_ = StoreFolderPath(folder);
    repairNames = repair;
}

CDocumentFileStore::~CDocumentFileStore() = default;

// Null changes nothing. A path that normalizes to the present folder keeps the counts and the
// walk; another folder drops both, as they describe the old one.
void CDocumentFileStore::SetFolder(const char* path)
{
    if (!path)
        return;
    std::lock_guard lock(mutex_);
    std::string folder = StoreFolderPath(path);
    if (folder != folder_) {
        folder_ = std::move(folder);
        Invalidate();
    }
}

// Counts stay valid, since Scan counts documents whatever their prefix. Set the prefix before the
// first Scan: without one Scan fails, and that failure stays until Invalidate.
void CDocumentFileStore::SetPrefix(const char* text)
{
    std::lock_guard lock(mutex_);
    prefix_ = text ? text : "";
}

// Null switches the trash off, so that TrashById deletes and HandleBadFile deletes where its
// caller allows it.
void CDocumentFileStore::SetTrashFolder(const char* path)
{
    std::lock_guard lock(mutex_);
    if (path)
        trashFolder_ = StoreFolderPath(path);
    else
        trashFolder_.reset();
}

void CDocumentFileStore::CreateLock(int)
{
}

// Forgets a failed scan as well as a finished one, so the next Scan looks at the folder again. The
// walk and the entry set aside go too, and the next GetNext starts from the beginning.
void CDocumentFileStore::Invalidate()
{
    std::lock_guard lock(mutex_);
    scanState_ = kNotScanned;
    SetCount(0);
    walk_.reset();
    pending_.reset();
}

// Reads the folder once and answers from scanState_ afterwards. Almost every method calls this
// while it already holds mutex_, so mutex_ has to be recursive.
int CDocumentFileStore::Scan()
{
    std::lock_guard lock(mutex_);
    if (scanState_ == kScanned)
        return kStorageOk;
    if (scanState_ == kScanFailed)
        return kFileStoreFolderFailed;
    // Failure is assumed until the end, so each early return leaves it recorded. A store without
    // folder or prefix answers kFileStoreNotSetUp the first time and kFileStoreFolderFailed from
    // then on, until Invalidate.
    scanState_ = kScanFailed;
    if (folder_.empty() || prefix_.empty())
        return kFileStoreNotSetUp;
    walk_.reset();
    pending_.reset();
    ClearCounts();
    std::error_code error;
    if (fs::is_directory(folder_, error)) {
        int32_t count = 0;
        int64_t newest = 0;
        // Sums the file sizes less the header. A file shorter than the header adds 0, and so does
        // one whose size cannot be read, since that error value becomes -1 in the cast.
        int64_t bytes = 0;
        const int64_t now = Now();
        for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
            // A code of its own for each entry: error is the loop's condition, and a file that
            // vanishes during the scan must not end it.
            std::error_code entryError;
            if (!it->is_regular_file(entryError))
                continue;
            const std::string name = it->path().filename().string();
            const int64_t time = ModifiedTime(it->path().string());
            if (IsTemporaryName(name)) {
                // A file last written 3601 seconds ago is removed, one of 3600 seconds stays. Time
                // 0 means unknown, and such a file is left alone.
                if (time > 0 && now - time > kStaleTemporarySeconds)
                    fs::remove(it->path(), entryError);
                continue;
            }
            ++count;
            newest = std::max(newest, time);
            // The content lengths are not read; the file sizes stand in for them.
            bytes += std::max<int64_t>(static_cast<int64_t>(it->file_size(entryError)) - kMessageFileHeaderSize, 0);
        }
        AddToCount(count);
        AddToTotal(bytes);
        // The newest file stands for the last change; an empty folder gets the present time.
        SetChangeTime(newest > 0 ? newest : Now());
        scanState_ = kScanned;
        return kStorageOk;
    }
    SetChangeTime(Now());
    // Only the store's own folder is made: a missing parent is a setup fault.
    if (!fs::create_directory(folder_, error) || error)
        return kFileStoreFolderFailed;
    scanState_ = kScanned;
    return kStorageOk;
}

// The scan comes first because it sets the change time from the files found.
int64_t CDocumentFileStore::GetChangeTime()
{
    std::lock_guard lock(mutex_);
    Scan();
    return CDocumentStore::GetChangeTime();
}

// The path is built even when Scan failed, so callers that must not go on then check Scan
// themselves.
std::string CDocumentFileStore::GetPath(const char* id, bool keepDots)
{
    std::lock_guard lock(mutex_);
    Scan();
    return folder_ + MessageFileName(prefix_, id ? id : "", keepDots);
}

// The document's own path comes before the one its id would give. PlaceHandOff and RemoveHandOff
// depend on this: a handed-off document's path is its dot name, which the id does not lead to.
// keepDots matters just for a document without a path.
std::string CDocumentFileStore::GetPathForDocument(CStoredDocument* document, bool keepDots)
{
    if (!document)
        return std::string();
    if (const char* own = document->GetPath(); own && *own)
        return own;
    return GetPath(document->GetId(), keepDots);
}

// A file that is gone or unreadable gets the present time, so a document's time does not fall back
// to 0.
int64_t CDocumentFileStore::FileTime(const fs::path& path) const
{
    const int64_t time = ModifiedTime(path.string());
    return time > 0 ? time : Now();
}

std::unique_ptr<CFileStream> CDocumentFileStore::OpenForRead(const char* id)
{
    std::lock_guard lock(mutex_);
    if (Scan() != kStorageOk)
        return nullptr;
    return OpenFile(GetPath(id, false), kOpenRead);
}

std::unique_ptr<CFileStream> CDocumentFileStore::CreateFile(const char* typeTag, const char* id)
{
    std::lock_guard lock(mutex_);
    if (Scan() != kStorageOk)
        return nullptr;
    std::unique_ptr<CFileStream> stream = OpenFile(GetPath(id, false), kOpenReadWriteCreate);
    if (!stream || WriteMessageFileHeader(*stream, typeTag ? typeTag : "", -1) != kStreamOk)
        return nullptr;
    return stream;
}

// Writes the document to a temporary file and lets Commit put it in place, so a write that fails
// midway does not touch the file at path.
bool CDocumentFileStore::WriteWhole(CStoredDocument* document, const std::string& path, unsigned syncs)
{
    const fs::path target(path);
    CAtomicFile file;
    if (!file.Begin(path, 0644, "." + target.filename().string() + kTemporarySuffix))
        return false;
    // The stream writes into the new file that Begin made.
    std::unique_ptr<CFileStream> stream = OpenFile(file.TemporaryPath(), kOpenReadWriteCreate);
    if (!stream)
        return false;
    document->SetContentWrite(1);
    // The stream is closed before Commit, so that bytes it still holds are in the file when it
    // takes its final name, and so that a failing close stops the commit.
    const bool written = document->WriteTo(stream.get(), -1) != 0 && stream->Close() == kStreamOk;
    return written && file.Commit(syncs);
}

// Answers the temporary file's path, or an empty string on failure. The caller brings it into
// place: StoreSyncing gives it to the batch. With the counter going from 6 to 7, "in_5.twml" is
// written as ".in_5.twml.7.tmp", a name that walks skip and RemoveInterrupted recognizes.
std::string CDocumentFileStore::WriteUnsynced(CStoredDocument* document, const std::string& path)
{
    // A name of its own for each write, so that two writes of one id
    // waiting in a batch never share a file.
    const std::string temporary = folder_ + "." + fs::path(path).filename().string() + "." +
                                  std::to_string(++temporaries_) + kTemporarySuffix;
    document->SetContentWrite(1);
    bool written = false;
    if (document->GetSize() > kWrittenInMemory) {
        // A large document is streamed to disk, which spares a second copy in memory.
        // CreateNewFile makes the file first, so that the stream opens one known to be new and not
        // whatever had the name before.
        const int created = CreateNewFile(temporary);
        if (created < 0)
            return std::string();
        close(created);
        std::unique_ptr<CFileStream> stream = OpenFile(temporary, kOpenReadWriteCreate);
        written = stream && document->WriteTo(stream.get(), -1) != 0 && stream->Close() == kStreamOk;
    } else {
        // The whole file is made in memory and goes out in one write.
        CMemStream bytes;
        if (document->WriteTo(&bytes, -1) == 0)
            return std::string();
        const int created = CreateNewFile(temporary);
        if (created < 0)
            return std::string();
        written = WriteAllAt(created, bytes.buffer.data, bytes.buffer.length, 0);
        // close stands first in the condition so that the descriptor is closed even when the write
        // failed. A failing close counts as a failed write.
        written = close(created) == 0 && written;
    }
    if (!written) {
        std::remove(temporary.c_str());
        return std::string();
    }
    return temporary;
}

int CDocumentFileStore::Store(CStoredDocument* document)
{
    return StoreSyncing(document, nullptr, nullptr);
}

int CDocumentFileStore::StoreCommittingLater(CStoredDocument* document, CReleaseBatch& batch)
{
    return StoreSyncing(document, &batch, nullptr);
}

// Common part of the two store methods and of MoveSyncing. Without a batch the file is in place
// and synced on return. With one, just a temporary file exists until the batch commits it, yet the
// document already carries its final path and is counted. unsyncedAt tells the caller where the
// bytes can be read until then.
int CDocumentFileStore::StoreSyncing(CStoredDocument* document, CReleaseBatch* batch, std::string* unsyncedAt)
{
    std::lock_guard lock(mutex_);
    if (const int scanned = Scan(); scanned != kStorageOk)
        return scanned;
    // Tested before the path is known, so a full store also refuses a document that would replace
    // an existing file.
    if (!HasRoom())
        return kFileStoreFull;
    if (!document)
        return kFileStoreWriteFailed;
    const char* id = document->GetId();
    std::string path;
    // The id decides the name. A document without one is accepted just when its own path lies
    // directly in this folder: for "/q/", "/q/in_5.twml" passes and "/q/old/in_5.twml" does not.
    if (id && *id)
        path = GetPath(id, false);
    else if (const char* own = document->GetPath(); own && fs::path(own).parent_path().string() + "/" == folder_)
        path = own;
    else
        return kFileStoreWriteFailed;
    std::error_code error;
    // Asked before the write, after which the file would exist in either case. A replaced file
    // must not raise the count.
    const bool existed = fs::exists(path, error);
    if (batch) {
        const std::string temporary = WriteUnsynced(document, path);
        if (temporary.empty())
            return kFileStoreWriteFailed;
        batch->CommitFirst(temporary, path);
        if (unsyncedAt)
            *unsyncedAt = temporary;
    } else if (!WriteWhole(document, path, kAtomicSyncAll)) {
        return kFileStoreWriteFailed;
    }
    document->SetModified(0);
    document->SetPath(path.c_str());
    if (existed)
        MarkChanged();
    else
        CountAdd(document);
    return kStorageOk;
}

// Answers kStorageOk even when there was no file to delete; the difference shows in the counts,
// which fall just for a file really removed. The data is released first so that the document does
// not hold on to the file.
int CDocumentFileStore::Remove(CStoredDocument* document)
{
    std::lock_guard lock(mutex_);
    Scan();
    if (!document)
        return kStorageOk;
    const std::string path = GetPathForDocument(document, false);
    document->ReleaseData();
    if (std::remove(path.c_str()) == 0)
        CountRemove(document);
    else
        MarkChanged();
    return kStorageOk;
}

// Deletes nothing: the path goes to removals for the caller to delete, while the document counts
// as gone at once. Calling Remove for it as well would count it out twice if the file is still
// there.
int CDocumentFileStore::RemoveLater(CStoredDocument* document, std::vector<std::string>& removals)
{
    std::lock_guard lock(mutex_);
    Scan();
    if (!document)
        return kStorageOk;
    removals.push_back(GetPathForDocument(document, false));
    document->ReleaseData();
    CountRemove(document);
    return kStorageOk;
}

// A missing file is no error here, unlike in TrashById and Delete; the count falls just when a
// file was removed.
int CDocumentFileStore::RemoveById(const char* id)
{
    std::lock_guard lock(mutex_);
    const int scanned = Scan();
    if (scanned != kStorageOk)
        return scanned;
    MarkChanged();
    if (std::remove(GetPath(id, false).c_str()) == 0)
        SubtractFromCount(1);
    return scanned;
}

int CDocumentFileStore::TrashById(const char* id)
{
    std::lock_guard lock(mutex_);
    const int scanned = Scan();
    if (scanned != kStorageOk)
        return scanned;
    MarkChanged();
    const fs::path path = GetPath(id, false);
    bool done = false;
    if (trashFolder_) {
        std::error_code error;
        fs::create_directories(*trashFolder_, error);
        // A file of the same name already in the trash is replaced.
        done = MoveReplacing(path, fs::path(*trashFolder_) / path.filename());
    } else {
        done = std::remove(path.c_str()) == 0;
    }
    if (!done)
        return kFileStoreWriteFailed;
    SubtractFromCount(1);
    return kStorageOk;
}

// Keeps the file, in the same folder, under the prefix "Deleted" in place of the store's own. The
// rename replaces one left by an earlier Delete of the same id.
int CDocumentFileStore::Delete(const char* id)
{
    std::lock_guard lock(mutex_);
    const int scanned = Scan();
    if (scanned != kStorageOk)
        return scanned;
    MarkChanged();
    const std::string deleted = folder_ + MessageFileName("Deleted", id ? id : "", false);
    if (std::rename(GetPath(id, false).c_str(), deleted.c_str()) != 0)
        return kFileStoreWriteFailed;
    SubtractFromCount(1);
    return kStorageOk;
}

int CDocumentFileStore::ResetCounts()
{
    std::lock_guard lock(mutex_);
    return CCountedDocumentStore::ResetCounts();
}

std::unique_ptr<CStoredDocument> CDocumentFileStore::Load(const char* id)
{
    std::lock_guard lock(mutex_);
    if (Scan() != kStorageOk)
        return nullptr;
    // An id can be on disk in two spellings, depending on how its dots were treated when the name
    // was made. The first spelling that opens decides: if no document can be made from it, the
    // other is not tried.
    for (const bool keepDots : {false, true}) {
        const std::string path = GetPath(id, keepDots);
        std::unique_ptr<CFileStream> stream = OpenFile(path, kOpenRead);
        if (!stream)
            continue;
        std::unique_ptr<CStoredDocument> document;
        CreateStoredDocument(stream, document, "twml", 1);
        if (!document)
            return nullptr;
        document->time = FileTime(path);
        document->SetPath(path.c_str());
        return document;
    }
    return nullptr;
}

bool CDocumentFileStore::StartWalk()
{
    pending_.reset();
    std::error_code error;
    walk_.emplace(folder_, error);
    if (error) {
        walk_.reset();
        return false;
    }
    return true;
}

// Answers the next document file, in the directory's own order, which is neither by name nor by
// time. Takes no lock itself; its callers hold mutex_.
std::optional<fs::path> CDocumentFileStore::NextEntry()
{
    if (pending_) {
        std::optional<fs::path> entry = std::move(pending_);
        // A moved-from optional still holds a value. Without the reset the next call would take it
        // for another entry set aside.
        pending_.reset();
        return entry;
    }
    if (!walk_)
        return std::nullopt;
    std::error_code error;
    for (fs::directory_iterator& it = *walk_; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || IsTemporaryName(it->path().filename().string()))
            continue;
        // The path is copied and the iterator moved on before the entry is answered, because the
        // caller may rename or delete the file, and because the step changes what the iterator
        // refers to. If the step fails, this entry is still good and just the walk ends.
        fs::path path = it->path();
        it.increment(error);
        if (error)
            walk_.reset();
        return path;
    }
    // Dropping the finished walk makes the next GetNext, Skip or SkipOlderThan start a new one at
    // the beginning.
    walk_.reset();
    return std::nullopt;
}

// Renames a file whose id part is not in the form SafeFileId gives, and answers the path to open.
// For prefix "in", "in_5.x.twml" splits into "in_5.x" and ".twml", and just "5.x" goes through
// SafeFileId; prefix and extension stay as they are.
fs::path CDocumentFileStore::RepairFileName(const fs::path& path)
{
    if (!repairNames)
        return path;
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return path;
    const std::string stem = name.substr(0, dot);
    const std::string head = prefix_ + "_";
    const std::string repaired = stem.compare(0, head.size(), head) == 0
                                     ? head + SafeFileId(stem.substr(head.size()), false)
                                     : SafeFileId(stem, false);
    if (repaired == stem)
        return path;
    const fs::path target = path.parent_path() / (repaired + name.substr(dot));
    std::error_code error;
    // An existing file is not overwritten. Here, as after a failed rename, the old path is
    // answered, since that is where the file still is.
    if (fs::exists(target, error))
        return path;
    fs::rename(path, target, error);
    return error ? path : target;
}

// Does nothing unless handleBadFiles is set. With a trash folder the file is moved there whatever
// deleteFile says; without one it is deleted if deleteFile is true and otherwise left where it is.
void CDocumentFileStore::HandleBadFile(const fs::path& path, bool deleteFile)
{
    if (!handleBadFiles)
        return;
    std::error_code error;
    if (trashFolder_) {
        fs::create_directories(*trashFolder_, error);
        MoveReplacing(path, fs::path(*trashFolder_) / path.filename());
    } else if (deleteFile) {
        fs::remove(path, error);
    }
}

// Repairs the name, opens the file and has the factory make the document. unopened governs just a
// file that cannot be opened; one that opens but yields no document is handled as bad and may be
// deleted, even for GetNamed.
std::unique_ptr<CStoredDocument> CDocumentFileStore::OpenDocument(const fs::path& entry, int loadNow,
                                                                 Unopened unopened)
{
    const fs::path path = RepairFileName(entry);
    std::unique_ptr<CFileStream> stream = OpenFile(path.string(), kOpenRead);
    if (!stream) {
        if (unopened != Unopened::kLeave)
            HandleBadFile(path, unopened == Unopened::kTrashOrDelete);
        return nullptr;
    }
    // The factory gets the extension without its dot: ".twml" becomes "twml".
    std::string extension = path.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    std::unique_ptr<CStoredDocument> document;
    if (CreateStoredDocument(stream, document, extension.c_str(), loadNow) != kStorageOk) {
        HandleBadFile(path, true);
        return nullptr;
    }
    // The factory reported success but made nothing: the file is passed over and not treated as
    // bad.
    if (!document)
        return nullptr;
    document->time = FileTime(path);
    document->SetPath(path.string().c_str());
    return document;
}

std::unique_ptr<CStoredDocument> CDocumentFileStore::NextDocument(int loadNow, bool first)
{
    std::lock_guard lock(mutex_);
    if (Scan() != kStorageOk)
        return nullptr;
    // GetFirst starts a new walk, and so does GetNext when none is under way. An entry set aside
    // by SkipOlderThan comes before both, so GetFirst right after it answers that entry instead of
    // starting over.
    if ((first || !walk_) && !pending_ && !StartWalk())
        return nullptr;
    // Without a trash folder, a file that cannot be opened may be deleted during GetFirst, while
    // GetNext leaves it.
    const Unopened unopened = first ? Unopened::kTrashOrDelete : Unopened::kTrash;
    // Files that give no document are passed over, so null means the walk has ended and not that
    // one file was bad.
    while (std::optional<fs::path> entry = NextEntry()) {
        if (std::unique_ptr<CStoredDocument> document = OpenDocument(*entry, loadNow, unopened))
            return document;
    }
    return nullptr;
}

std::unique_ptr<CStoredDocument> CDocumentFileStore::GetNamed(std::string_view name, int loadNow)
{
    // Accepts just a plain name in the folder itself: a slash or ".." would lead elsewhere, and
    // names with a leading dot belong to unfinished files. The walk is not moved by this call.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        IsTemporaryName(std::string(name)))
        return nullptr;
    std::lock_guard lock(mutex_);
    if (Scan() != kStorageOk)
        return nullptr;
    // A file gone since it was named (taken by a walk, moved on) is no bad file.
    return OpenDocument(fs::path(folder_) / name, loadNow, Unopened::kLeave);
}

std::unique_ptr<CStoredDocument> CDocumentFileStore::GetFirst(int loadNow)
{
    return NextDocument(loadNow, true);
}

std::unique_ptr<CStoredDocument> CDocumentFileStore::GetNext(int loadNow)
{
    return NextDocument(loadNow, false);
}

// Deletes the file of a document just read and hands the document on. It is answered even when the
// file could not be deleted, but then still counts as stored. The caller holds mutex_.
std::unique_ptr<CStoredDocument> CDocumentFileStore::Take(std::unique_ptr<CStoredDocument> document)
{
    MarkChanged();
    if (!document)
        return nullptr;
    // The document keeps its open file, so it stays whole after the unlink.
    if (std::remove(GetPathForDocument(document.get(), false).c_str()) == 0)
        CountRemove(document.get());
    return document;
}

std::unique_ptr<CStoredDocument> CDocumentFileStore::TakeFirst()
{
    // Held over both reading and deleting, so that two threads using this store object cannot take
    // the same document.
    std::lock_guard lock(mutex_);
    return Take(GetFirst(1));
}

std::unique_ptr<CStoredDocument> CDocumentFileStore::TakeNext()
{
    std::lock_guard lock(mutex_);
    return Take(GetNext(1));
}

// Moves the walk on by count entries, or to its end for -1, without opening files. The step that
// finds no more entries is counted as well: with 3 files left, Skip(2) answers 2, while Skip(5)
// and Skip(-1) answer 4.
int32_t CDocumentFileStore::Skip(int32_t count)
{
    std::lock_guard lock(mutex_);
    if (count == 0 || count < -1 || Scan() != kStorageOk)
        return 0;
    if (!walk_ && !pending_ && !StartWalk())
        return 0;
    int32_t steps = 0;
    while (true) {
        ++steps;
        if (!NextEntry() || (count != -1 && steps >= count))
            break;
    }
    return steps;
}

// Passes over entries until one is not older than time, and answers how many were passed. With
// time 1000 and files met in the order 900, 950, 1000 the answer is 2, and the third is what
// GetNext answers next. The walk is not sorted, so older files may follow. -1 passes over
// everything.
int32_t CDocumentFileStore::SkipOlderThan(int64_t time)
{
    std::lock_guard lock(mutex_);
    if (Scan() != kStorageOk)
        return 0;
    if (!walk_ && !pending_ && !StartWalk())
        return 0;
    int32_t steps = 0;
    while (std::optional<fs::path> entry = NextEntry()) {
        if (time != -1 && ModifiedTime(entry->string()) >= time) {
            // The walk has already moved past this entry; keeping it here puts it back in front.
            pending_ = std::move(entry);
            break;
        }
        ++steps;
    }
    return steps;
}

int CDocumentFileStore::Move(CStoredDocument* document, CDocumentStore* target)
{
    return MoveSyncing(document, target, nullptr, nullptr);
}

int CDocumentFileStore::MoveLeavingSyncs(CStoredDocument* document, CDocumentStore* target,
                                         std::vector<std::string>& folderSyncs)
{
    return MoveSyncing(document, target, &folderSyncs, nullptr);
}

int CDocumentFileStore::MoveLeavingSource(CStoredDocument* document, CDocumentStore* target, CReleaseBatch& batch)
{
    return MoveSyncing(document, target, nullptr, &batch);
}

// Moves an unchanged document by renaming its file, and writes it anew when it was changed or the
// target is on another file system. Who syncs the folders depends on the arguments: batch takes
// the work over, folderSyncs lists the folders for the caller, and with neither they are synced
// before the return.
int CDocumentFileStore::MoveSyncing(CStoredDocument* document, CDocumentStore* target,
                                    std::vector<std::string>* folderSyncs, CReleaseBatch* batch)
{
    if (!document || !target)
        return kFileStoreNoDocument;
    // The target is any document store; only a file store is moved into by
    // rename.
    auto* files = dynamic_cast<CDocumentFileStore*>(target);
    if (!files) {
        std::lock_guard lock(mutex_);
        return Scan();
    }
    // scoped_lock takes both locks without deadlock, even when another thread moves documents the
    // opposite way between the same two stores.
    std::scoped_lock locks(mutex_, files->mutex_);
    if (const int scanned = files->Scan(); scanned != kStorageOk)
        return scanned;
    if (!files->HasRoom())
        return kFileStoreFull;
    if (const int scanned = Scan(); scanned != kStorageOk)
        return scanned;
    const fs::path source = GetPathForDocument(document, false);
    const char* id = document->GetId();
    // The target's own prefix goes into the name when there is an id; otherwise the file keeps its
    // present name.
    const std::string destination =
        id && *id ? files->GetPath(id, false) : files->folder_ + source.filename().string();
    // Going on with a changed document would write the file and then delete it as the source.
    if (destination == source.string())
        return kStorageOk;
    // Gives the document an open file again after ReleaseData; plain text documents do without.
    // AttachData gets the address of raw, and what raw holds afterwards is deleted here, so a
    // document that keeps the stream must clear the pointer.
    auto reattach = [&](const std::string& path) {
        if (IsPlainText(document))
            return true;
        std::unique_ptr<CFileStream> stream = OpenFile(path, kOpenRead);
        CStream* raw = stream.release();
        const bool attached = raw && document->AttachData(&raw);
        delete raw;
        return attached;
    };
    std::error_code error;
    // Just a document whose file already has its present content can be moved by renaming.
    if (!document->modified && !document->contentWrite) {
        const bool existed = fs::exists(destination, error);
        document->ReleaseData();
        fs::rename(source, destination, error);
        // If the rename failed, the document is attached to its source again before the error is
        // judged. It is then readable both for the caller, on a real failure, and for the rewrite
        // below, on a change of file system.
        if (!error) {
            if (batch) {
                // The rename changed the entries of two folders, so both need a sync before the
                // move is durable.
                batch->SyncFirst(folder_);
                batch->SyncFirst(files->folder_);
            } else if (folderSyncs) {
                folderSyncs->push_back(folder_);
                folderSyncs->push_back(files->folder_);
            } else {
                SyncFolder(folder_);
                SyncFolder(files->folder_);
            }
            CountRemove(document);
            if (existed)
                files->MarkChanged();
            else
                files->CountAdd(document);
            document->SetPath(destination.c_str());
            return reattach(destination) ? kStorageOk : kFileStoreReopenFailed;
        }
        // Another file system: the document is written there whole instead.
        if (!reattach(source.string()) || error != std::errc::cross_device_link)
            return kFileStoreWriteFailed;
        document->SetContentWrite(1);
    }
    // A changed document is written whole into the target.
    document->SetPath(destination.c_str());
    std::string unsynced;
    // The document already carries the new path here, so a failed store has to set it back to the
    // source, where the file still is.
    if (const int stored = files->StoreSyncing(document, batch, batch ? &unsynced : nullptr); stored != kStorageOk) {
        document->SetPath(source.string().c_str());
        return stored;
    }
    document->ReleaseData();
    if (batch) {
        // The new file comes into place, and the source goes, with the
        // batch; the source counts as gone now. Until then the document
        // reads the new file under its temporary name.
        batch->ReleaseAfter(source.string());
        CountRemove(document);
        return reattach(unsynced) ? kStorageOk : kFileStoreReopenFailed;
    }
    // The source goes after the new file is in place and synced; a stop in between leaves two
    // copies, not none.
    if (fs::remove(source, error))
        CountRemove(document);
    if (folderSyncs)
        folderSyncs->push_back(folder_);
    else
        SyncFolder(folder_);
    return reattach(destination) ? kStorageOk : kFileStoreReopenFailed;
}

// First half of a move in two steps: the file enters the target's folder under a dot name that
// walks do not see. PlaceHandOff on the target then completes it, or RemoveHandOff drops it. In
// between neither store counts the document. There is no copying, so both folders must be on one
// file system.
int CDocumentFileStore::MoveToHandOff(CStoredDocument* document, CDocumentFileStore& target,
                                      std::string& handOffPath)
{
    if (!document)
        return kFileStoreNoDocument;
    std::scoped_lock locks(mutex_, target.mutex_);
    if (const int scanned = target.Scan(); scanned != kStorageOk)
        return scanned;
    // Room is tested here because PlaceHandOff does not test it.
    if (!target.HasRoom())
        return kFileStoreFull;
    if (const int scanned = Scan(); scanned != kStorageOk)
        return scanned;
    const fs::path source = GetPathForDocument(document, false);
    const char* id = document->GetId();
    const fs::path destination = id && *id ? target.GetPath(id, false) : target.folder_ + source.filename().string();
    const std::string handOff = target.folder_ + HandOffName(destination.filename().string());
    document->ReleaseData();
    if (std::rename(source.c_str(), handOff.c_str()) != 0)
        return kFileStoreWriteFailed;
    CountRemove(document);
    document->SetPath(handOff.c_str());
    handOffPath = handOff;
    return kStorageOk;
}

// Second half, called on the store that was the target of MoveToHandOff. The document's path still
// is the dot name, so GetPathForDocument finds the file to rename; from then on the document is
// visible and counted here.
int CDocumentFileStore::PlaceHandOff(CStoredDocument* document)
{
    if (!document)
        return kFileStoreNoDocument;
    std::lock_guard lock(mutex_);
    if (const int scanned = Scan(); scanned != kStorageOk)
        return scanned;
    const std::string handOff = GetPathForDocument(document, false);
    const std::string destination = GetPath(document->GetId(), false);
    const bool existed = fs::exists(destination);
    if (std::rename(handOff.c_str(), destination.c_str()) != 0)
        return kFileStoreWriteFailed;
    if (existed)
        MarkChanged();
    else
        CountAdd(document);
    document->SetPath(destination.c_str());
    if (IsPlainText(document))
        return kStorageOk;
    // MoveToHandOff released the document's data, so it needs an open file again, now under the
    // final name.
    std::unique_ptr<CFileStream> stream = OpenFile(destination, kOpenRead);
    CStream* raw = stream.release();
    const bool attached = raw && document->AttachData(&raw);
    delete raw;
    return attached ? kStorageOk : kFileStoreReopenFailed;
}

// Drops a handed-off document. The counts stay as they are, since MoveToHandOff took it out of the
// source and did not add it to the target.
void CDocumentFileStore::RemoveHandOff(CStoredDocument* document)
{
    if (!document)
        return;
    std::lock_guard lock(mutex_);
    document->ReleaseData();
    std::remove(GetPathForDocument(document, false).c_str());
}

// Completes hand-offs whose document object is gone, from their file names alone. It works without
// Scan, which removes dot files older than an hour, so it belongs before the store's first Scan.
int32_t CDocumentFileStore::PlaceHandedOff()
{
    std::lock_guard lock(mutex_);
    const int32_t placed = ForEachOwnDotFile(folder_, prefix_, kHandOffSuffix, [this](const fs::path& path) {
        const std::string name = path.filename().string();
        std::error_code error;
        // ".in_5.twml.handoff" has 18 characters; without the dot and the 8 of the suffix, the 9
        // of "in_5.twml" remain.
        fs::rename(path, folder_ + name.substr(1, name.size() - 1 - std::strlen(kHandOffSuffix)), error);
        return !error;
    });
    // The placed files were not counted one by one; the next Scan takes them in.
    if (placed > 0)
        Invalidate();
    return placed;
}

// Deletes files last modified before time, or all for -1, whatever their prefix: with time 1000 a
// file of 900 goes and one of 1000 stays. Dot files are deleted too but not included in the
// answer.
int32_t CDocumentFileStore::Purge(int64_t time)
{
    std::lock_guard lock(mutex_);
    if (Scan() != kStorageOk)
        return 0;
    walk_.reset();
    pending_.reset();
    const int32_t before = GetCount();
    int32_t deleted = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        if (time != -1 && ModifiedTime(it->path().string()) >= time)
            continue;
        if (fs::remove(it->path(), entryError) && !IsTemporaryName(it->path().filename().string())) {
            ++deleted;
            SubtractFromCount(1);
        }
    }
    MarkChanged();
    // For -1 the answer is the count held before, not the number of deletions.
    if (time == -1) {
        ClearCounts();
        deleted = before;
    }
    Invalidate();
    return deleted;
}

// Unlike Scan this ignores the age of the files. Call it while no batch is waiting, since the
// temporary files such a batch has yet to commit would be deleted as well.
int32_t CDocumentFileStore::RemoveInterrupted()
{
    std::lock_guard lock(mutex_);
    return ForEachOwnDotFile(folder_, prefix_, kTemporarySuffix, [](const fs::path& path) {
        std::error_code error;
        return fs::remove(path, error);
    });
}

// Copies subfolders and dot files too, and replaces files of the same name.
int CDocumentFileStore::CopyAllTo(CDocumentFileStore& other)
{
    std::scoped_lock locks(mutex_, other.mutex_);
    if (const int scanned = Scan(); scanned != kStorageOk)
        return scanned;
    if (const int scanned = other.Scan(); scanned != kStorageOk)
        return scanned;
    std::error_code error;
    fs::copy(folder_, other.folder_, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    // Done after an error as well, because some files may have arrived before it.
    other.Invalidate();
    return error ? kFileStoreWriteFailed : kStorageOk;
}

// Moves the files of all subfolders too, replacing files of the same name. One that cannot be
// moved does not stop the others; it shows in the result at the end.
int CDocumentFileStore::MoveAllTo(CDocumentFileStore& other)
{
    std::scoped_lock locks(mutex_, other.mutex_);
    if (const int scanned = Scan(); scanned != kStorageOk)
        return scanned;
    if (const int scanned = other.Scan(); scanned != kStorageOk)
        return scanned;
    walk_.reset();
    pending_.reset();
    bool failed = false;
    // A set, so that a target folder which received many files is synced once.
    std::set<std::string> touched;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        // The place below the folder is kept: from "/a/" to "/b/", "/a/x/1.twml" goes to
        // "/b/x/1.twml".
        const fs::path target = fs::path(other.folder_) / fs::relative(it->path(), folder_, entryError);
        fs::create_directories(target.parent_path(), entryError);
        if (!MoveReplacing(it->path(), target))
            failed = true;
        else
            touched.insert(target.parent_path().string());
    }
    // The moves are durable once both sides' folders are synced.
    for (const std::string& changed : touched)
        SyncFolder(changed);
    SyncFolder(folder_);
    Invalidate();
    other.Invalidate();
    return failed || error ? kFileStoreWriteFailed : kStorageOk;
}
