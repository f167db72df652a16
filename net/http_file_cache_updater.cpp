/*
 * Keeps a list of cached files and checks the due ones from a worker thread, while other threads
 * add files, change the proxy or ask for replaced files. The list lock guards the list and the
 * proxy settings. Each pass drops it around a file's check, so those callers do not wait for a
 * request to finish.
 */
#include "net/http_file_cache_updater.h"

#include <thread>

CHTTPFileCacheUpdater::CHTTPFileCacheUpdater() : CThread("CHTTPFileCacheUpdater")
{
    initialDelay = kFirstStepMs;
    stepInterval = kStepIntervalMs;
}

CHTTPFileCacheUpdater::~CHTTPFileCacheUpdater()
{
    // The worker uses the list and the lock, so it must end before these members are destroyed.
    Stop();
}

void CHTTPFileCacheUpdater::SetProxy(int type, const char* host, int port, const char* user,
                                     const char* password)
{
    std::lock_guard<std::mutex> guard(listLock);
    proxyType = type;
    proxyHost = host ? host : "";
    proxyPort = port;
    proxyUser = user ? user : "";
    proxyPassword = password ? password : "";
}

void CHTTPFileCacheUpdater::AddFile(std::unique_ptr<CHTTPCachedFile>& file)
{
    if (!file)
        return;
    std::lock_guard<std::mutex> guard(listLock);
    files.push_back(std::move(file));
}

int CHTTPFileCacheUpdater::AnyPending()
{
    std::lock_guard<std::mutex> guard(listLock);
    int any = 0;
    // No early exit: each file's flag has to be cleared, or a later call would report the same
    // replacement again.
    for (const auto& file : files)
        any |= file->TestAndClearPending();
    return any;
}

int32_t CHTTPFileCacheUpdater::FileCount()
{
    std::lock_guard<std::mutex> guard(listLock);
    return static_cast<int32_t>(files.size());
}

void CHTTPFileCacheUpdater::SetDelays(int32_t firstStepMs, int32_t stepIntervalMs, int32_t settleMs)
{
    initialDelay = firstStepMs;
    stepInterval = stepIntervalMs;
    settle = settleMs;
}

int CHTTPFileCacheUpdater::Step()
{
    // The settling wait holds no lock: the main loop asks AnyPending meanwhile.
    if (Wait(settle))
        return 1;
    std::unique_lock<std::mutex> guard(listLock);
    int result = kCacheChecked;
    // An index is used because AddFile may grow the vector while the lock is released. A file
    // added meanwhile is still reached in this pass.
    for (size_t i = 0; i < files.size() && result != kCacheRequestFailed && !IsStopRequested(); ++i) {
        CHTTPCachedFile* file = files[i].get();
        time_t now = file->clock();
        // With lastCheck 1000 and period 300, a file is not due at 1300 but is at 1301.
        bool due = file->cacheFile.GetPath() && *file->cacheFile.GetPath() &&
                   file->lastCheck + file->period < now;
        if (!due)
            continue;
        if (proxyType != -1 && proxyType != 0)
            file->SetProxy(proxyType, proxyHost.c_str(), proxyPort, proxyUser.c_str(),
                           proxyPassword.c_str());
        // Files are only added, never removed, so the pointer outlives the
        // unlocked check.
        guard.unlock();
        result = file->Check();
        Wait(10);
        guard.lock();
    }
    return 1;
}
