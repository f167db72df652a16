// Whole-file writes through a temporary file beside the target.
#include "foundation/files/atomic_file.h"

#include "foundation/files/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Tries for a fresh name before the folder counts as unusable; a given name
// is tried again after a leftover was removed.
constexpr int kCreateAttempts = 100;

}  // namespace

CAtomicFile::~CAtomicFile()
{
    Abandon();
}

bool CAtomicFile::Begin(const std::string& path, mode_t mode, const std::string& temporaryName)
{
    // Drops an unfinished write first, so one object can serve several files in turn.
    Abandon();
    const size_t slash = path.rfind('/');
    // The folder of "a/b" is "a", of "/b" it is "/", and of "b" the current one.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    ownedFolderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ownedFolderFd < 0)
        return false;
    const int owned = ownedFolderFd;
    ownedFolderFd = -1;  // BeginAt starts by abandoning
    if (!BeginAt(owned, name, mode, temporaryName)) {
        // close may overwrite the errno that tells why BeginAt failed.
        const int saved = errno;
        close(owned);
        errno = saved;
        return false;
    }
    ownedFolderFd = owned;
    temporaryPath = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + temporary;
    return true;
}

// Creates the temporary file in an open folder. That descriptor stays the caller's and must remain
// open until Commit or Abandon, which use it for the rename or the removal.
bool CAtomicFile::BeginAt(int folder, const std::string& name, mode_t mode, const std::string& temporaryName)
{
    Abandon();
    // Both names must be plain entries of the folder, as a slash would lead the *at calls
    // elsewhere.
    if (folder < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        temporaryName.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string candidate = temporaryName.empty() ? NextTempLeafName() : temporaryName;
        // O_EXCL makes the call fail with EEXIST when the name is taken, so an existing file is
        // never opened. A generated name is then replaced by another one, a given name is removed
        // and tried again.
        const int created = openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (created >= 0) {
            // The umask may have narrowed the mode asked for.
            if (fchmod(created, mode) != 0) {
                const int saved = errno;
                close(created);
                unlinkat(folder, candidate.c_str(), 0);
                errno = saved;
                return false;
            }
            fd = created;
            folderFd = folder;
            target = name;
            temporary = candidate;
            failed = false;
            return true;
        }
        if (errno != EEXIST)
            return false;
        // A given name left by a write that died: the entry itself goes
        // (never what a link points to); a folder in its place stays.
        if (!temporaryName.empty() && unlinkat(folder, candidate.c_str(), 0) != 0)
            return false;
    }
    errno = EEXIST;
    return false;
}

// May be called repeatedly to append more. A failure sticks: later calls return false and Commit
// discards the file. Empty bytes succeed while the file is open and nothing has failed.
bool CAtomicFile::Write(std::string_view bytes)
{
    while (fd >= 0 && !failed && !bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            failed = true;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return fd >= 0 && !failed;
}

// Mode, sync and close come before the rename, so the target's name only ever passes to a finished
// file. Any failure skips the remaining steps and removes the temporary file. Either way no write
// is open afterwards and a new Begin is needed.
bool CAtomicFile::Commit(unsigned flags)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    bool ok = !failed;
    if (ok && (flags & kAtomicKeepMode)) {
        struct stat existing {};
        // Only an existing regular file hands on its mode; with no target, or a link in its place,
        // the mode given to Begin stays.
        if (fstatat(folderFd, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
            ok = fchmod(fd, existing.st_mode & 07777) == 0;
    }
    if (ok && (flags & kAtomicSyncData))
        ok = fsync(fd) == 0;
    // close stands first so that it runs even after a failure, and its own error counts too.
    ok = close(fd) == 0 && ok;
    fd = -1;
    // Must precede the rename, after which the name leads to the new file; the open descriptor
    // keeps the old content readable.
    if (ok && (flags & kAtomicHoldReplaced))
        HoldTarget();
    if (ok)
        ok = renameat(folderFd, temporary.c_str(), folderFd, target.c_str()) == 0;
    const int saved = errno;
    if (!ok) {
        CloseReplaced();
        unlinkat(folderFd, temporary.c_str(), 0);
    } else if (flags & kAtomicSyncFolder) {
        // The rename has already taken effect, so the outcome of this sync does not change the
        // result.
        fsync(folderFd);
    }
    temporary.clear();
    temporaryPath.clear();
    // Set only by Begin; a folder passed to BeginAt is not closed here.
    if (ownedFolderFd >= 0)
        close(ownedFolderFd);
    ownedFolderFd = folderFd = -1;
    errno = saved;
    return ok;
}

void CAtomicFile::HoldTarget()
{
    CloseReplaced();
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes it fail on a link.
    // Without a regular file to hold, replaced stays -1 and Commit goes on.
    replaced = openat(folderFd, target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat held {};
    if (replaced >= 0 && (fstat(replaced, &held) != 0 || !S_ISREG(held.st_mode)))
        CloseReplaced();
}

void CAtomicFile::CloseReplaced()
{
    if (replaced >= 0)
        close(replaced);
    replaced = -1;
}

// Passes the held descriptor to the caller, who must close it; -1 when none is held. One that is
// not taken is closed by the next Begin or the destructor.
int CAtomicFile::TakeReplaced()
{
    const int taken = replaced;
    replaced = -1;
    return taken;
}

void CAtomicFile::Abandon()
{
    // What a failed step set stays for the caller to read.
    const int saved = errno;
    CloseReplaced();
    // An open fd means the temporary file still exists under its own name. After Commit fd is -1,
    // so nothing is removed.
    if (fd >= 0) {
        close(fd);
        unlinkat(folderFd, temporary.c_str(), 0);
    }
    fd = -1;
    if (ownedFolderFd >= 0)
        close(ownedFolderFd);
    ownedFolderFd = folderFd = -1;
    failed = false;
    temporary.clear();
    temporaryPath.clear();
    errno = saved;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode, unsigned flags,
                     const std::string& temporaryName)
{
    CAtomicFile file;
    // The first failing step ends the chain; the destructor then removes the temporary file and
    // keeps errno for the caller.
    return file.Begin(path, mode, temporaryName) && file.Write(bytes) && file.Commit(flags);
}

bool WriteFileAtomicAt(int folderFd, const std::string& name, std::string_view bytes, mode_t mode, unsigned flags)
{
    CAtomicFile file;
    return file.BeginAt(folderFd, name, mode) && file.Write(bytes) && file.Commit(flags);
}
