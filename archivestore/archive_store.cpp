// The archive store's folders and threads.
#include "archivestore/archive_store.h"

#include "archivestore/archive_index.h"
#include "archivestore/archive_intake.h"
#include "archivestore/archive_packer.h"
#include "archivestore/archive_input_folder.h"
#include "archivestore/spool_format.h"
#include "net/http_request.h"
#include "archivestore/store_result.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Resetting the caller's variable makes a second call harmless. Without it, Close run again by
// Open or the destructor could close a number the system has since given to another file.
void CloseStoreFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

// Reads only the end of the file, so the cost does not grow with the batch.
int64_t BatchRecordCount(int spoolFd, uint64_t number)
{
    int fd = openat(spoolFd, (std::to_string(number) + ".batch").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    unsigned char trailer[kSpoolTrailerSize];
    off_t size = lseek(fd, 0, SEEK_END);
    int64_t count = 0;
    // A failed lseek gives -1 and fails the size test like a file too short for a trailer, leaving
    // 0. The count sits in bytes 4 to 7, lowest first: 44, 1, 0, 0 is 44 + 256 = 300. The top byte
    // is widened before its shift, since from 128 up it would not fit an int.
    if (size >= kSpoolTrailerSize && pread(fd, trailer, sizeof trailer, size - kSpoolTrailerSize) == kSpoolTrailerSize)
        count = trailer[4] | (trailer[5] << 8) | (trailer[6] << 16) | (static_cast<int64_t>(trailer[7]) << 24);
    close(fd);
    return count;
}

std::vector<uint64_t> ListNumberedFiles(int folderFd, const char* suffix)
{
    std::vector<uint64_t> numbers;
    // Opens the folder anew because closedir closes the descriptor it was given, and folderFd must
    // stay open for the caller. The new one also starts reading from the beginning.
    int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return numbers;
    DIR* folder = fdopendir(fd);
    if (!folder) {
        // fdopendir takes the descriptor over only on success, so here it must still be closed.
        close(fd);
        return numbers;
    }
    size_t suffixLength = strlen(suffix);
    while (dirent* entry = readdir(folder)) {
        std::string_view name(entry->d_name);
        // The name must be longer than the suffix, so at least one character is left for the
        // number; stoull would throw on empty text.
        if (name.size() <= suffixLength || name.substr(name.size() - suffixLength) != suffix)
            continue;
        std::string_view digits = name.substr(0, name.size() - suffixLength);
        // Nineteen digits are at most 9999999999999999999, which still fits 64 bits, so stoull
        // cannot overflow.
        if (digits.size() > 19 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        numbers.push_back(std::stoull(std::string(digits)));
    }
    closedir(folder);
    // readdir gives no order, and Open relies on the last number being the highest.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The input folders and the index live as long as the store, so their accessors have an object to
// return even before Open. The intake and packer exist only between Open and Close.
CArchiveStore::CArchiveStore()
{
    inputs[0] = std::make_unique<CInputFolder>();
    inputs[1] = std::make_unique<CInputFolder>();
    index = std::make_unique<CArchiveIndex>();
}

CArchiveStore::~CArchiveStore()
{
    Close();
}

int CArchiveStore::Open(const ArchiveStoreSettings& wanted, CLog* storeLog)
{
    // Ends an earlier session first, so its threads never see the settings and descriptors change.
    Close();
    settings = wanted;
    log = storeLog;
    niceJob = settings.niceJob;
    diskReserve = settings.diskReserve;
    std::string data = settings.dataFolder;
    // The folder is brought to one form, with forward slashes and one at the end, because paths
    // are built by plain appending: "arch\store" becomes "arch/store/".
    std::replace(data.begin(), data.end(), '\\', '/');
    if (data.empty())
        data = "./";
    if (data.back() != '/')
        data += '/';
    settings.dataFolder = data;
    // Errors are not looked at here; a main folder that could not be made shows when it is opened
    // below.
    std::error_code ignored;
    for (const char* sub : {"spool/tmp", "spool/upload", "packs", "quarantine", "index"})
        std::filesystem::create_directories(data + sub, ignored);
    dataFd = open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    spoolFd = open((data + "spool").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    packsFd = open((data + "packs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    quarantineFd = open((data + "quarantine").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // What was opened so far stays open on failure, until the next Open or the destructor runs
    // Close.
    if (dataFd < 0 || spoolFd < 0 || packsFd < 0 || quarantineFd < 0)
        return kStoreIOError;
    for (int index = 0; index < 2; ++index)
        if (inputs[index]->Open(settings.inputFolders[index]) != kStoreOk)
            return kStoreIOError;

    // A batch that never reached its rename is no add that was answered.
    int tmpFd = openat(spoolFd, "tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tmpFd >= 0) {
        for (uint64_t number : ListNumberedFiles(tmpFd, ".part"))
            unlinkat(tmpFd, (std::to_string(number) + ".part").c_str(), 0);
        close(tmpFd);
    }
    int64_t waiting = 0;
    uint64_t last = 0;
    spool.Clear();
    for (uint64_t number : ListNumberedFiles(spoolFd, ".batch")) {
        // The current time stands in as the arrival if the file's own time cannot be read.
        SpoolBatchEntry batch{number, time(nullptr), BatchRecordCount(spoolFd, number)};
        // Arrived when last written, before its sync and rename.
        struct stat info {};
        if (fstatat(spoolFd, (std::to_string(number) + ".batch").c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            batch.arrived = info.st_mtime;
        spool.Add(batch);
        waiting += batch.files;
        last = number;
    }
    // Batch numbers start at 1, so 0 means that the spool was empty. With batches 3 and 7 waiting,
    // the next is 8; gaps are not filled.
    spoolLeftAtOpen = last != 0;
    queue = waiting;
    nextSeq = last + 1;
    // Both flags are reset before the threads start, or a result already set by a thread could be
    // wiped out.
    ready = false;
    broken = false;

    intake = std::make_unique<CArchiveIntake>(*this);
    packer = std::make_unique<CArchivePacker>(*this);
    intake->Start();
    packer->Start();
    return kStoreOk;
}

// Polls every 10 ms with no time limit, so call it only after Open has returned kStoreOk.
bool CArchiveStore::AwaitReady()
{
    while (!ready && !broken)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready;
}

// The order matters. Both threads stop before either object is freed, because the intake's last
// batch may still wake the packer through BatchSpooled. The index and descriptors go after them,
// since the threads work with these.
void CArchiveStore::Close()
{
    if (intake)
        intake->Stop();
    if (packer)
        packer->Stop();
    intake.reset();
    packer.reset();
    index->Close();
    CloseStoreFd(dataFd);
    CloseStoreFd(spoolFd);
    CloseStoreFd(packsFd);
    CloseStoreFd(quarantineFd);
    ready = false;
}

// Needs an open store: unlike SetPaused, it does not check that the intake exists.
void CArchiveStore::AddLocal(int index, std::vector<ArchiveAddPath> files, const std::string& peer,
                             std::shared_ptr<CPendingAnswer> answer)
{
    auto job = std::make_unique<CIntakeJob>();
    job->index = index;
    job->files = std::move(files);
    job->peer = peer;
    job->answer = std::move(answer);
    intake->Submit(std::move(job));
}

// Fills the upload fields of the job and leaves its file list empty, the reverse of AddLocal; the
// same need for an open store holds.
void CArchiveStore::AddUpload(int index, std::unique_ptr<CHTTPSpoolFile> file, const std::string& boundary,
                              bool oldFraming, const std::string& peer, std::shared_ptr<CPendingAnswer> answer)
{
    auto job = std::make_unique<CIntakeJob>();
    job->index = index;
    job->upload = std::move(file);
    job->boundary = boundary;
    job->oldFraming = oldFraming;
    job->peer = peer;
    job->answer = std::move(answer);
    intake->Submit(std::move(job));
}

// A negative free means unknown: it is shown as 0 but does not count as below the reserve.
ArchiveStoreStatus CArchiveStore::Status(int64_t free) const
{
    ArchiveStoreStatus status;
    status.ready = ready;
    status.queue = queue;
    // Read once, so that the reserve shown and the one compared agree even if it is changed
    // meanwhile.
    const int64_t reserve = diskReserve;
    status.diskKiB = free < 0 ? 0 : static_cast<double>(free) / 1024.0;
    status.reserveKiB = static_cast<double>(reserve) / 1024.0;
    status.belowReserve = free >= 0 && free < reserve;
    status.maxFile = settings.maxFile;
    return status;
}

int64_t CArchiveStore::FreeBytes() const
{
    struct statvfs info {};
    if (dataFd < 0 || fstatvfs(dataFd, &info) != 0)
        return kStoreUnread;
    // Blocks open to ordinary users times the block size, widened before multiplying: 1000 blocks
    // of 4096 are 4,096,000 bytes.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

// Does nothing while the store is closed, and the request is not remembered for a later Open.
void CArchiveStore::SetPaused(bool paused)
{
    if (packer)
        packer->SetPaused(paused);
}

// The batch is entered before the wake, so the packer finds it when it looks. Batches left from an
// earlier run are entered by Open instead.
void CArchiveStore::BatchSpooled(uint64_t number, int32_t records)
{
    queue += records;
    spool.Add(SpoolBatchEntry{number, time(nullptr), records});
    if (packer)
        packer->Wake();
}

std::string CArchiveStore::UploadFolder() const
{
    return settings.dataFolder + "spool/upload/";
}
