// The start-up sequence of the application: run-status file, statistics,
// components, crash recovery.
#include "host/app.h"

#include "foundation/text/binstr.h"
#include "host/app_statistics.h"
#include "host/run_status.h"
#include "core/logs/log.h"

// Returns 0 before OnStarted unless LoadConfiguration yields exactly 1. The recovery hooks walk
// the component list, so they must come after BuildComponents.
int CApp::Run()
{
    if (runStatus->keepsRunStatus)
        runStatus->MarkRunning();
    statistics->InitStatistics();
    BuildComponents();
    if (LoadConfiguration(GetServiceName()) != 1)
        return 0;
    if (runStatus->IsUncleanEnd())
        RunCrashHooks();
    return OnStarted();
}

void CApp::RunCrashHooks()
{
    CrashRecovery();
    for (int32_t i = 0; i < components.count; ++i)
        components.GetAt(i)->CrashRecovery();
}

void CApp::SetUpComponents()
{
    // All components are set up before the first one starts, so a Start can count on the others
    // being set up.
    for (int32_t i = 0; i < components.count; ++i)
        SetUpComponent(components.GetAt(i));
    StartComponents();
}

void CApp::SetUpComponent(CServiceAppComponent* component)
{
    CStr line;
    line.AppendFormat("Setting up component '%s'", component->GetDisplayName());
    LogFlushed(kLogConfig, kLogFull, line.data);
    if (readsConfiguration)
        component->ConfigureWithMainSwitch(config.get(), GetDescriptorRoot());
    // Null when statistics are off; the component then gets neither a manager nor counters.
    if (CStatistics* manager = statistics->GetManager()) {
        component->SetStatistics(manager);
        component->RegisterCounters();
    }
    // AppendFormat adds to the text already there, so without this the second message would repeat
    // the first.
    line.Set(0, "");
    line.AppendFormat("Component '%s' Complete", component->GetDisplayName());
    LogFlushed(kLogConfig, kLogFull, line.data);
}

void CApp::StartComponents()
{
    for (int32_t i = 0; i < components.count; ++i) {
        CServiceAppComponent* component = components.GetAt(i);
        // A disabled component has been set up like the others and is only left unstarted.
        if (component->IsEnabled())
            component->Start();
    }
    Start();
    statistics->LoadStatistics();
}
