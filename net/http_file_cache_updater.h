// The worker thread "CHTTPFileCacheUpdater" that keeps the registered
// cached files fresh: its first step 60 seconds after start, then one every
// 240 seconds; each step checks every file whose period has passed, in list
// order, and stops at the first failed request (the rest wait for the next
// step). The main loop's tick asks AnyPending and configures the
// components again when a file was replaced.
//
// Lock order: the list lock, then a file's lock. The list lock is held
// through the step's first second and released around each check.
#pragma once

#include "platform/thread.h"
#include "net/http_cached_file.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CHTTPFileCacheUpdater : public CThread {
public:
    static constexpr int32_t kFirstStepMs = 60000;
    static constexpr int32_t kStepIntervalMs = 240000;
    static constexpr int32_t kSettleMs = 1000;  // waited at the start of each step

    CHTTPFileCacheUpdater();
    ~CHTTPFileCacheUpdater() override;

    // Kept and handed to each file before its check (types other than -1
    // and 0 only).
    void SetProxy(int type, const char* host, int port, const char* user, const char* password);
    // Takes the file over (the caller's pointer is emptied).
    void AddFile(std::unique_ptr<CHTTPCachedFile>& file);
    // Whether any file was replaced since the last call (clearing each
    // file's pending flag).
    int AnyPending();
    int32_t FileCount();
    // The step delays (tests shorten them).
    void SetDelays(int32_t firstStepMs, int32_t stepIntervalMs, int32_t settleMs);

    int Init() override { return 1; }
    // One pass over the due files; always 1 (keep running).
    int Step() override;

private:
    std::mutex listLock;
    std::vector<std::unique_ptr<CHTTPCachedFile>> files;  // guarded by listLock
    int proxyType = -1;
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    int32_t settle = kSettleMs;
};
