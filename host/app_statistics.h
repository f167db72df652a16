// The application's statistics: the statistics manager, opened at start-up
// on the files of the application's series in stats/ (after copying those
// of the series an earlier version kept them under), and the saved counts,
// loaded once per run.
#pragma once

#include <memory>

class CApp;
class CStatistics;

class CAppStatistics {
public:
    // The statistics of app, which outlives them; its hooks (GraphPainter,
    // StatisticsSeries, LegacyStatisticsSeries) name the painter and the
    // series.
    explicit CAppStatistics(CApp& app);
    ~CAppStatistics();
    CAppStatistics(const CAppStatistics&) = delete;
    CAppStatistics& operator=(const CAppStatistics&) = delete;

    // Makes and opens the manager, unless keepsStatistics is off.
    void InitStatistics();
    // Loads the saved counts into the manager, once per run: a later pass
    // (a reconfiguration) would put back the counts of the last save over
    // those counted since. Each problem of the load is logged.
    void LoadStatistics();
    // The manager; null before InitStatistics, without statistics and
    // after Close.
    CStatistics* GetManager() const { return manager.get(); }
    // Deletes the manager (the application's end).
    void Close();

    // Whether the application keeps statistics at all (on by default).
    int keepsStatistics = 1;

private:
    // Copies the files of series legacy to series's names, unless the new
    // ones exist already or the old ones do not.
    void CopyLegacyStatistics(const char* legacy, const char* series);

    CApp& app;
    std::unique_ptr<CStatistics> manager;
    int loaded = 0;
};
