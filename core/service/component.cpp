/*
 * Holds what components share: names, log, enabled flag, marks and browse settings. The
 * application opens the log first, then calls ConfigureWithMainSwitch, which either hands over to
 * the derived class's Configure or calls its Disable. The mark reset and the replaced-download
 * flag go through the component lock.
 */
#include "core/service/component.h"

#include "platform/single_lock.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "foundation/text/binstr_take.h"

#include <cstdarg>
#include <cstring>

CAppComponent::CAppComponent(const char* displayName, const char* sectionName)
    : displayName(CopyOrNull(displayName ? displayName : "")),
      sectionName(CopyOrNull(sectionName ? sectionName : ""))
{
}

CAppComponent::~CAppComponent() = default;

int CAppComponent::IdleWork(int /*idlePasses*/)
{
    return 0;
}

void CAppComponent::ClearMark()
{
    CSingleLock hold(GetLock(), 1);
    mark = 0;
}

// The display name becomes part of the log's file name; OpenLog calls this virtually, so a derived
// class can supply its own log.
CLog* CAppComponent::CreateLog()
{
    return new CLog(displayName.data, 0, 1, 1);
}

void CAppComponent::Log(int type, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogToV(log.get(), type, level, format, args);
    va_end(args);
}

void CAppComponent::OpenLog()
{
    // The old log is destroyed before CreateLog runs; a single reset(CreateLog()) would build the
    // new one while the old one still existed.
    log.reset();
    log.reset(CreateLog());
}

void CAppComponent::DropLog()
{
    log.reset();
}

void CAppComponent::FlushLogsDue()
{
    if (log)
        log->FlushDue();
}

int CAppComponent::ConfigureWithMainSwitch(CConfig* config, CXMLElement* root)
{
    // Preset to 1, so without a configuration the component counts as switched on and Configure
    // receives the null pointer.
    int32_t on = 1;
    if (config)
        config->GetBool(root, ConfigParam("mainswitch"), &on, sectionName.data);
    if (on) {
        enabled = 1;
        return Configure(config, root, 0);
    }
    // Cleared before Disable, so an override already sees IsEnabled() as 0. The 1 returned means
    // that being switched off is no configuration failure.
    enabled = 0;
    Disable();
    return 1;
}

CServiceAppComponent::CServiceAppComponent(const char* displayName, const char* sectionName)
    : CAppComponent(displayName, sectionName)
{
}

CServiceAppComponent::~CServiceAppComponent() = default;

void CServiceAppComponent::SetDataUpdated(int on)
{
    CSingleLock guard(GetLock(), 1);
    dataUpdated = on;
}

int CServiceAppComponent::IsDataUpdated() const
{
    CSingleLock guard(GetLock(), 1);
    return dataUpdated;
}

void CServiceAppComponent::SetTextSettings(const char* folder, const char* customFolder, const char* fileMask,
                                           const char* folderMask, const char* thirdMask)
{
    const char* given[5] = {folder, customFolder, fileMask, folderMask, thirdMask};
    for (int i = 0; i < 5; i++) {
        SetCopyOrNull(browse[i], given[i]);
        // Works in place on the component's own copy, so the caller's text stays as it was:
        // "in\new" is kept as "in/new". A null setting skips the loop.
        for (char* c = browse[i].data; c && *c; ++c) {
            if (*c == '\\')
                *c = '/';
        }
    }
}

int64_t CServiceAppComponent::GetMemoryUsage() const
{
    int64_t bytes = 0;
    for (const CStr& text : browse)
        bytes += text.data ? static_cast<int64_t>(std::strlen(text.data)) : 0;
    // Counts the pointer array by capacity, not by entries in use: with 8-byte pointers a capacity
    // of 16 adds 128 bytes.
    bytes += static_cast<int64_t>(sizeof(CXSZList)) + hiddenList.capacity * static_cast<int64_t>(sizeof(char*));
    return bytes + hiddenList.GetTotalLength();
}
