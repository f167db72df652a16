// The statistics manager: the one owner of every named statistic of the
// process, of the four period files under the statistics folder that hold
// them (base name ".dat" the totals, "min.dat", "hour.dat" and "day.dat" the
// rings) and of the names file ("meta.dat") that records where each
// statistic lies. Components register their statistics with GetStat and
// count on the pointers they get; the main loop rolls the rings and saves;
// the administration server asks for XML and pages expand the "TWK_STAT_"
// tokens through ExpandTag. One re-entrant lock serialises all of it.
#pragma once

#include "foundation/time/clock_source.h"
#include "foundation/text/sz_buf.h"
#include "foundation/containers/sz_list.h"
#include "foundation/containers/wild_name_hash.h"
#include "core/statistics/stat_period_file.h"
#include "core/statistics/statistic.h"
#include "core/service/template.h"

#include <cstdint>
#include <memory>
#include <string>

class CConfigStore;
class CCriticalSection;
class CStatistics;
class CStr;

// Draws the picture of a graph token. The manager names the image and
// appends the name; the painter draws what the options describe, hands the
// image to page as the inline item imageName and appends any error comment
// to out. Called under the manager's lock.
class CStatGraphPainter {
public:
    virtual ~CStatGraphPainter() = default;
    virtual void Paint(CStatistics& manager, CTemplate* page, const char* imageName, CStatistic* stat,
                       CSeriesStatistic* series, const CSZList& options, CStr& out) = 0;
};

class CStatistics : public CTemplateTokenHandler {
public:
    static constexpr uint32_t kIndexBuckets = 1024;

    // Seconds of the report being rendered; its "auto" tokens choose their
    // ring by it. The reports component sets it before expanding a report.
    int32_t reportPeriod = 0;
    // Counts the graph tokens expanded, to name their images apart.
    int32_t graphCount = 0;

    // clock tells the time wherever the manager needs "now" itself.
    explicit CStatistics(ClockSource clock = SystemSeconds);
    CStatistics(const CStatistics&) = delete;
    CStatistics& operator=(const CStatistics&) = delete;
    // Does not save.
    ~CStatistics() override;

    // Only the first call does anything: creates the folder when missing,
    // names the files folder + baseName + ending and reads the names file.
    // Always 0.
    int Open(const char* folder, const char* baseName);
    // The statistic of that name (any case), created when missing: kind
    // kStatCounter or kStatAudit. An existing statistic is returned whatever
    // kind is asked for. *stat is null for another kind, or a name that is
    // empty or holds ':', CR or LF (the names file could not keep it).
    // Always 0.
    int GetStat(int32_t kind, const char* name, CStatistic** stat);
    // Only the first call does anything; made after every component has
    // registered: reads the period files, rolls them to now or aligns those
    // without data; when none held data, imports the legacy totals file
    // folder + applicationName + ".stats" (none with a null name). The rings
    // are left at now in every case, so counts added after Load survive the
    // main loop's next roll. What components counted before Load is added
    // on top of what the files held.
    void Load(const char* applicationName = nullptr);
    // Rolls the three ring files to now.
    void Roll(int64_t now);
    // Writes the period files that changed (all with force), then the names
    // file when forced or when statistics were added.
    void Save(int force);
    // Appends the statistics document to out: the statistics named in names,
    // or all of them for a null or empty list. Always kStatisticsWritten.
    int WriteXML(const CSZList* names, CStr* out);
    // "TWK_STAT_" tokens: 1 and the expansion appended to out; 0 for others.
    int ExpandTag(CTemplate* page, int32_t pageId, const char* token, CStr* out) override;

    // The painter of graph tokens (not owned); without one they expand to the
    // image name alone.
    void SetGraphPainter(CStatGraphPainter* painter) { graphPainter_ = painter; }

    // Null when there is no statistic of that name.
    CStatistic* Find(const char* name) const;
    CSyncObject* Lock() const;
    const CStatPeriodFile& TotalsFile() const { return totals_; }
    const CStatPeriodFile& MinuteFile() const { return minute_; }
    const CStatPeriodFile& HourFile() const { return hour_; }
    const CStatPeriodFile& DayFile() const { return day_; }
    const char* NamesPath() const { return namesPath_.data; }

    // What was found wrong with the files read (a damaged names or period
    // file) and how it was mended, one text each, for the application log.
    const CSZList& Problems() const { return problems_; }
    void ClearProblems() { problems_.Empty(); }

private:
    CCounterStatistic* NewStatistic(int32_t kind, const char* name);
    void Place(CStatistic* stat);
    void ReadNames();
    // Places the statistic of one names-file line; null, or why the line
    // cannot be used (nothing is then placed).
    const char* PlaceLine(const char* name, int32_t kind, const std::string& offsetField, int32_t lineCount);
    // False when the file could not be written.
    bool WriteNames();
    // Aligns the rings to the legacy file's time, rebuilds them from it when
    // there is one, and leaves them rolled to now either way.
    void ImportLegacy(const char* applicationName, int64_t now);
    // Totals and rings from the legacy file's "STATISTICS" section.
    void RebuildFromLegacy(CConfigStore& legacy);
    void ExpandValues(const char* name, CSeriesStatistic* series, const CSZList& options, CStr& out) const;
    void ExpandGraph(CTemplate* page, int32_t pageId, CStatistic* stat, CSeriesStatistic* series,
                     const CSZList& options, CStr& out);

    ClockSource clock_;
    std::unique_ptr<CCriticalSection> lock_;
    CStatPeriodFile totals_;
    CStatPeriodFile minute_;
    CStatPeriodFile hour_;
    CStatPeriodFile day_;
    int opened_ = 0;
    int loaded_ = 0;
    int namesChanged_ = 0;
    CWildNameHash<CStatistic> index_{kIndexBuckets};
    CSZBuf folder_;
    CSZBuf basePath_;
    CSZBuf namesPath_;
    CSZList problems_;
    CStatGraphPainter* graphPainter_ = nullptr;  // not owned
};
