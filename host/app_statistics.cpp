/*
 * Creates the statistics manager at start-up, opens it on the files of the current series and
 * later fills it with the saved counts. The manager pointer doubles as the on/off state: it stays
 * null while statistics are off, and LoadStatistics then does nothing, so InitStatistics has to
 * run first.
 */
#include "host/app_statistics.h"

#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/file_info.h"
#include "foundation/files/file_ops.h"
#include "host/app.h"
#include "host/program_place.h"
#include "core/logs/log.h"
#include "core/statistics/statistics.h"

CAppStatistics::CAppStatistics(CApp& app) : app(app) {}

// Defined here because deleting the manager needs the complete CStatistics, which the header only
// declares.
CAppStatistics::~CAppStatistics() = default;

void CAppStatistics::InitStatistics()
{
    if (!keepsStatistics)
        return;
    manager = std::make_unique<CStatistics>();
    manager->SetGraphPainter(app.GraphPainter());
    MakeFolderWhenMissing("stats");
    const char* series = app.StatisticsSeries();
    if (const char* legacy = app.LegacyStatisticsSeries())
        CopyLegacyStatistics(legacy, series);
    manager->Open("./stats/", series);
}

void CAppStatistics::CopyLegacyStatistics(const char* legacy, const char* series)
{
    CStr newMeta;
    CStr oldMeta;
    newMeta.AppendFormat("./stats/%smeta.dat", series);
    oldMeta.AppendFormat("./stats/%smeta.dat", legacy);
    // The meta file stands for the whole series: once the new one exists, no old file is copied
    // over the counts kept since.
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

void CAppStatistics::LoadStatistics()
{
    if (!manager || loaded)
        return;
    // Set before the load, so a load that reports problems is not repeated either.
    loaded = 1;
    app.LogFlushed(kLogConfig, kLogVerbose, "Reading statistics file");
    manager->Load(app.GetServiceName());
    const CSZList& problems = manager->Problems();
    for (int32_t i = 0; i < problems.count; i++)
        app.LogFlushed(kLogWarning, kLogGeneral, problems.items[i]);
    manager->ClearProblems();
    app.LogFlushed(kLogConfig, kLogDebug, "Read statistics file");
}

void CAppStatistics::Close()
{
    manager.reset();
}
