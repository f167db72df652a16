/*
 * Keeps two marks of a running service: a status file whose presence at start-up shows that the
 * last run did not remove it, and a mutex named after the service. MarkRunning looks for the old
 * file before it writes its own. The mutex belongs to CRunStatus, while a process-wide atomic
 * pointer lets code that has no such object unlock it.
 */
#include "host/run_status.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/std_file.h"
#include "platform/shared_mutex.h"
#include "host/program_place.h"
#include "core/logs/log.h"
#include "core/service/app_host.h"

#include <atomic>

namespace {

// Process-wide: the fault handler releases the single-instance lock without the application.
std::atomic<CSharedMutex*> theInstanceLock{nullptr};

}  // namespace

void ReleaseSingleInstanceLock()
{
    // The exchange gives the pointer to one caller; a second call finds null and does not unlock
    // again.
    CSharedMutex* lock = theInstanceLock.exchange(nullptr);
    if (lock)
        lock->Unlock();
}

CRunStatus::CRunStatus(CAppHost& app) : app(app) {}

// Defined here because the unique_ptr members need the complete CStdFile and CSharedMutex, which
// the header merely declares.
CRunStatus::~CRunStatus() = default;

void CRunStatus::MarkRunning()
{
    MakeFolderWhenMissing("logs");
    CStr path;
    BuildRunStatusPath(path);
    // Must come before the open below, which creates the file.
    uncleanEnd = FileExists(path.data) ? 1 : 0;
    // Logs configured from here on run at level Debug after an unclean end.
    CLog::SetResumeDebug(uncleanEnd != 0);
    runStatusFile = std::make_unique<CStdFile>(path.data);
    if (runStatusFile->Open(path.data, kOpenWriteTruncate)) {
        runStatusFile->WriteString("Running", 1);
        runStatusFile->Close();
    }
}

void CRunStatus::RemoveRunStatus()
{
    if (!runStatusFile)
        return;
    CStr path;
    BuildRunStatusPath(path);
    RemoveFileIfExists(path.data);
    runStatusFile.reset();
}

void CRunStatus::BuildRunStatusPath(CStr& path) const
{
    path.Set(0, "");
    path.AppendSz(app.GetServiceName());
    path.AppendSz("run.status");
}

int CRunStatus::IsOtherInstanceRunning()
{
    if (!singleInstanceCheck)
        return 0;
    if (!instanceLock)
        instanceLock = std::make_unique<CSharedMutex>(0, app.GetServiceName());
    if (!instanceLock->IsCreated())
        return 1;
    if (!instanceLock->Lock(30))
        return 1;
    // Published once the lock is held, so the pointer does not name a lock that was refused.
    theInstanceLock.store(instanceLock.get());
    return 0;
}

bool CRunStatus::InstanceLockOpened() const
{
    return instanceLock && instanceLock->IsCreated();
}

void CRunStatus::DropInstanceLock()
{
    // The global pointer has to be cleared before the reset deletes the mutex it points to.
    if (theInstanceLock.load() == instanceLock.get())
        ReleaseSingleInstanceLock();
    instanceLock.reset();
}
