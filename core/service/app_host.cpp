#include "core/service/app_host.h"

#include "core/logs/log.h"
#include "foundation/system/notice.h"

#include <atomic>

namespace {

// Process-wide: the one record of which application runs in this process.
std::atomic<CAppHost*> registered{nullptr};

// The notices of the lower libraries go to the registered application's log.
class CAppLogNotices : public CNoticeSink {
public:
    void WriteNotice(int level, const char* text) override
    {
        if (CAppHost* host = registered.load())
            host->WriteAppLog(level == kNoticeError ? kLogError : kLogMessage, level, text);
    }
};

// Stateless: the notice sink points at it while an application is registered.
CAppLogNotices appLogNotices;

}  // namespace

CAppHost* GetAppHost()
{
    return registered.load();
}

CAppHost* SetAppHost(CAppHost* host)
{
    SetNoticeSink(host ? &appLogNotices : nullptr);
    return registered.exchange(host);
}
