// The start-up sequence of the application: run-status file, statistics,
// components, crash recovery.
#include "host/app.h"

#include "foundation/text/binstr.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "foundation/files/folders.h"
#include "foundation/files/std_file.h"
#include "core/logs/log.h"
#include "core/statistics/statistics.h"


namespace {

void CreateFolderWhenMissing(const char* folder)
{
    if (FileExists(folder))
        return;
    MakeDir(folder);
}

}  // namespace

int CApp::Run()
{
    if (keepsRunStatus)
        MarkRunning();
    InitStatistics();
    BuildComponents();
    if (LoadConfiguration(GetServiceName()) != 1)
        return 0;
    if (uncleanEnd)
        RunCrashHooks();
    return OnStarted();
}

void CApp::MarkRunning()
{
    CreateFolderWhenMissing("logs");
    CStr path;
    BuildRunStatusPath(path);
    uncleanEnd = FileExists(path.data) ? 1 : 0;
    // Logs configured from here on run at level Debug after an unclean end.
    CLog::SetResumeDebug(uncleanEnd != 0);
    runStatusFile = std::make_unique<CStdFile>(path.data);
    if (runStatusFile->Open(path.data, kOpenWriteTruncate)) {
        runStatusFile->WriteString("Running", 1);
        runStatusFile->Close();
    }
}

void CApp::InitStatistics()
{
    if (!keepsStatistics)
        return;
    statisticsManager = std::make_unique<CStatistics>();
    statisticsManager->SetGraphPainter(GraphPainter());
    CreateFolderWhenMissing("stats");
    const char* series = StatisticsSeries();
    if (const char* legacy = LegacyStatisticsSeries())
        CopyLegacyStatistics(legacy, series);
    statisticsManager->Open("./stats/", series);
}

void CApp::CopyLegacyStatistics(const char* legacy, const char* series)
{
    CStr newMeta;
    CStr oldMeta;
    newMeta.AppendFormat("./stats/%smeta.dat", series);
    oldMeta.AppendFormat("./stats/%smeta.dat", legacy);
    if (FileExists(newMeta.data) || !FileExists(oldMeta.data))
        return;
    static const char* const kEndings[] = {"meta.dat", "day.dat", "hour.dat", "min.dat", ".dat"};
    for (const char* ending : kEndings) {
        CStr source;
        CStr target;
        source.AppendFormat("./stats/%s%s", legacy, ending);
        target.AppendFormat("./stats/%s%s", series, ending);
        CopyFileWithOptions(source.data, target.data, 1, 1, 1, 0);
    }
}

void CApp::RunCrashHooks()
{
    CrashRecovery();
    for (int32_t i = 0; i < components.count; ++i)
        components.GetAt(i)->CrashRecovery();
}

void CApp::SetUpComponents()
{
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
    if (statisticsManager) {
        component->SetStatistics(statisticsManager.get());
        component->RegisterCounters();
    }
    line.Set(0, "");
    line.AppendFormat("Component '%s' Complete", component->GetDisplayName());
    LogFlushed(kLogConfig, kLogFull, line.data);
}

void CApp::StartComponents()
{
    for (int32_t i = 0; i < components.count; ++i) {
        CServiceAppComponent* component = components.GetAt(i);
        if (component->IsEnabled())
            component->Start();
    }
    Start();
    LoadStatistics();
}

void CApp::LoadStatistics()
{
    // Once per run: a later pass (a reconfiguration) would put back the
    // counts of the last save over those counted since.
    if (!statisticsManager || statisticsLoaded)
        return;
    statisticsLoaded = 1;
    LogFlushed(kLogConfig, kLogVerbose, "Reading statistics file");
    statisticsManager->Load(GetServiceName());
    const CSZList& problems = statisticsManager->Problems();
    for (int32_t i = 0; i < problems.count; i++)
        LogFlushed(kLogWarning, kLogGeneral, problems.items[i]);
    statisticsManager->ClearProblems();
    LogFlushed(kLogConfig, kLogDebug, "Read statistics file");
}
