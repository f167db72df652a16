// Taking a new configuration while running. A new text (sent by an
// administrator, or read from the configuration file after it was edited)
// waits as the pending configuration until the tick applies it on the main
// loop thread: the text becomes the configuration file and every component
// is set up again.
#include "host/service_app.h"

#include "foundation/file_data.h"
#include "foundation/file_info.h"
#include "platform/single_lock.h"
#include "host/main_loop.h"
#include "core/config.h"
#include "core/log.h"
#include "core/statistics.h"

#include <memory>

namespace {

// An edit saved this soon after the last load is not taken yet.
constexpr int64_t kConfigSettleSeconds = 5;

void Log(CLog* log, int type, int level, const char* text)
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
    updated.SetDateTime(now, 1, 0);
    fresh->WriteString("Default", "ServiceVersion", serviceVersion.data);
    fresh->WriteString("Default", "ConfigUpdated", updated.data);
    return fresh;
}

}  // namespace

int CServiceApp::ScheduleReconfigure(CStr** text)
{
    CSingleLock hold(&configLock, 1);
    delete pendingConfig;
    Log(GetLog(), kLogConfig, kLogVerbose, "Reconfigure scheduled.");
    pendingConfig = text && *text ? *text : new CStr;
    if (text)
        *text = nullptr;
    return 1;
}

int CServiceApp::HasPendingConfig()
{
    CSingleLock hold(&configLock, 1);
    return pendingConfig ? 1 : 0;
}

int CServiceApp::CheckConfigFile()
{
    CSingleLock hold(&configLock, 1);
    if (!config || !config->fileName.data)
        return 0;
    const char* path = config->fileName.data;
    if (GetFileModifiedTime(path) <= configLoadTime + kConfigSettleSeconds)
        return 0;
    uint32_t checksum = GetFileCRC(path);
    if (checksum == configChecksum)
        return 0;
    configChecksum = checksum;
    delete pendingConfig;
    pendingConfig = ReadFileData(path, nullptr, nullptr);
    if (!pendingConfig)
        pendingConfig = new CStr;
    return 1;
}

int CServiceApp::Reconfigure()
{
    CSingleLock hold(&configLock, 1);
    CLog* log = GetLog();
    if (pendingConfig && pendingConfig->length > 0) {
        std::unique_ptr<CConfig> fresh = ParseNewConfig(config ? config->fileName.data : nullptr,
                                                        pendingConfig->data, version, build, GetMainLoop().Now());
        if (!fresh) {
            Log(log, kLogError, kLogCritical, "New configuration holds no section, the current one is kept");
        } else {
            Log(log, kLogConfig, kLogVerbose, "Reconfiguring.");
            if (config)
                config->SaveCopy(nullptr);
            delete config;
            config = fresh.release();
            if (config->SaveFile(nullptr) != 0) {
                // Applied from memory all the same. The old file is not taken
                // up again: it is older than this load.
                Log(log, kLogError, kLogCritical, "Failed to write new config file, is the file read-only?");
            } else {
                configChecksum = GetFileCRC(config->fileName.data);
                Log(log, kLogConfig, kLogDebug, "Wrote new config file");
            }
        }
    }
    delete pendingConfig;
    pendingConfig = nullptr;
    Log(log, kLogConfig, kLogVerbose, "Starting reconfiguration.");
    if (statisticsManager)
        statisticsManager->Save(1);

    // Components read the configuration under the same lock while they are
    // set up again.
    hold.Unlock();
    ConfigureFromFile();
    hold.Lock();

    configLoadTime = GetMainLoop().Now();
    Log(log, kLogConfig, kLogVerbose, "Complete.");
    RegisterMultiplexers();
    return 1;
}

char* CServiceApp::GetConfigText()
{
    CSingleLock hold(&configLock, 1);
    return config ? config->lastText.DupSz() : CStr().DupSz();
}
