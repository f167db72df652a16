#include "host/reconfiguration.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_data.h"
#include "foundation/files/file_info.h"
#include "platform/single_lock.h"
#include "host/app_statistics.h"
#include "host/main_loop.h"
#include "host/service_app.h"
#include "core/config/config.h"
#include "core/logs/log.h"
#include "core/statistics/statistics.h"
#include "foundation/time/date_text.h"

#include <cerrno>
#include <cstring>

namespace {

// An edit saved this soon after the last load is taken only once it is
// as old: an editor may still be writing it.
constexpr int64_t kConfigSettleSeconds = 5;

void WriteConfigLog(CLog* log, int type, int level, const char* text)
{
    if (log)
        log->Write(type, level, text);
}

// The text as a configuration of the same file, stamped in "Default" with
// the service version and the local time of the update; null when the text
// holds no section, since applying it would set every setting back to its
// default.
std::unique_ptr<CConfig> ParseNewConfig(const char* fileName, const char* text, const char* version,
                                        const char* build, int64_t now)
{
    auto fresh = std::make_unique<CConfig>(fileName);
    if (fresh->LoadText(text) != 0)
        return nullptr;
    CStr serviceVersion;
    serviceVersion.AppendFormat("%s.%s", version, build);
    CStr updated;
    SetDateTime(updated, now, 1, 0);
    fresh->WriteString("Default", "ServiceVersion", serviceVersion.data);
    fresh->WriteString("Default", "ConfigUpdated", updated.data);
    return fresh;
}

}  // namespace

CReconfiguration::CReconfiguration(CServiceApp& app) : app(app) {}

CReconfiguration::~CReconfiguration() = default;

void CReconfiguration::Schedule(std::unique_ptr<CStr> text)
{
    CSingleLock hold(&lock, 1);
    WriteConfigLog(app.GetLog(), kLogConfig, kLogVerbose, "Reconfigure scheduled.");
    pending = text ? std::move(text) : std::make_unique<CStr>();
}

int CReconfiguration::SaveAndSchedule(std::unique_ptr<CStr> text)
{
    CSingleLock hold(&lock, 1);
    CConfig* current = app.GetConfig();
    std::unique_ptr<CConfig> fresh =
        text && text->length > 0
            ? ParseNewConfig(current ? current->fileName.data : nullptr, text->data, app.GetTexts().GetVersion(),
                             app.GetTexts().GetBuild(), app.GetMainLoop().Now())
            : nullptr;
    if (fresh && fresh->fileName.length > 0) {
        if (fresh->SaveFile(nullptr) != 0)
            return fresh->saveError;
        // The file now holds what is pending: the check for an edited file
        // must not take it up a second time.
        app.GetConfigStamp().SetChecksum(GetFileCRC(fresh->fileName.data));
    }
    hold.Unlock();
    Schedule(std::move(text));
    return 0;
}

int CReconfiguration::HasPending()
{
    CSingleLock hold(&lock, 1);
    return pending ? 1 : 0;
}

int CReconfiguration::CheckConfigFile()
{
    CSingleLock hold(&lock, 1);
    CConfig* config = app.GetConfig();
    if (!config || !config->fileName.data)
        return 0;
    const char* path = config->fileName.data;
    // A save close behind the load was once passed over for good; it waits
    // only until it has settled. The service's own writes keep the checksum.
    const int64_t saved = GetFileModifiedTime(path);
    if (saved <= app.GetConfigStamp().GetLoadTime() + kConfigSettleSeconds &&
        app.GetMainLoop().Now() <= saved + kConfigSettleSeconds)
        return 0;
    uint32_t checksum = GetFileCRC(path);
    if (checksum == app.GetConfigStamp().GetChecksum())
        return 0;
    app.GetConfigStamp().SetChecksum(checksum);
    pending.reset(ReadFileData(path, nullptr, nullptr));
    if (!pending)
        pending = std::make_unique<CStr>();
    return 1;
}

int CReconfiguration::Apply()
{
    CSingleLock hold(&lock, 1);
    CLog* log = app.GetLog();
    if (pending && pending->length > 0) {
        CConfig* current = app.GetConfig();
        std::unique_ptr<CConfig> fresh =
            ParseNewConfig(current ? current->fileName.data : nullptr, pending->data, app.GetTexts().GetVersion(),
                           app.GetTexts().GetBuild(), app.GetMainLoop().Now());
        if (!fresh) {
            WriteConfigLog(log, kLogError, kLogCritical, "New configuration holds no section, the current one is kept");
        } else {
            app.LogRepeatedConfig(*fresh);
            WriteConfigLog(log, kLogConfig, kLogVerbose, "Reconfiguring.");
            if (current)
                current->SaveCopy(nullptr);
            app.SetConfig(std::move(fresh));
            CConfig* config = app.GetConfig();
            if (config->SaveFile(nullptr) != 0) {
                // Applied from memory all the same. The old file is not taken
                // up again: it is older than this load.
                const int cause = config->saveError;
                if (cause == EACCES || cause == EPERM || cause == EROFS)
                    WriteConfigLog(log, kLogError, kLogCritical,
                                   "Failed to write new config file, is the file read-only?");
                else if (log)
                    log->Printf(kLogError, kLogCritical, "Failed to write new config file %s: %s",
                                config->fileName.data ? config->fileName.data : "", std::strerror(cause));
            } else {
                app.GetConfigStamp().SetChecksum(GetFileCRC(config->fileName.data));
                WriteConfigLog(log, kLogConfig, kLogDebug, "Wrote new config file");
            }
        }
    }
    pending.reset();
    WriteConfigLog(log, kLogConfig, kLogVerbose, "Starting reconfiguration.");
    if (CStatistics* statistics = app.GetStatistics().GetManager())
        statistics->Save(1);

    // Components read the configuration under the same lock while they are
    // set up again.
    hold.Unlock();
    app.ConfigureFromFile();
    hold.Lock();

    app.GetConfigStamp().SetLoadTime(app.GetMainLoop().Now());
    WriteConfigLog(log, kLogConfig, kLogVerbose, "Complete.");
    app.RegisterMultiplexers();
    return 1;
}

char* CReconfiguration::GetConfigText()
{
    CSingleLock hold(&lock, 1);
    CConfig* config = app.GetConfig();
    return config ? config->lastText.DupSz() : CStr().DupSz();
}

std::string CReconfiguration::GetPendingText()
{
    CSingleLock hold(&lock, 1);
    return pending && pending->data ? std::string(pending->data, pending->length) : std::string();
}
