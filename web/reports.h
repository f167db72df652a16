// The Reports component ("Reports", section "reports"): publishes the
// configured reports on their schedules as issue files under reports/data,
// deletes them when they expire, and answers the REPORT* administration
// verbs that list, fetch and delete issues.
#pragma once

#include "core/service/component.h"
#include "foundation/time/clock_source.h"
#include "host/admin_verbs.h"
#include "web/report_list.h"

#include <memory>

class CStatistic;
class CStatistics;

class CReports : public CServiceAppComponent, public CAdminVerbSource {
public:
    static constexpr const char* kSectionName = "reports";
    // The folder of the templates and the data folder of the issues.
    static constexpr const char* kFolder = "reports";
    static constexpr const char* kDataFolder = "reports/data/";

    // clock tells the time of PublishDue.
    explicit CReports(ClockSource clock = SystemSeconds);

    // Makes the empty report list; a second call does nothing.
    void CreateReportList();
    CReportList* GetReportList() const { return list.get(); }

    // Rebuilds the reports from the numbered records of the section: the
    // records end at the first index without a stored enable flag; a
    // record switched off or without a uid is skipped. Each report's last
    // issue time is found from its issue files. Without a statistics
    // manager (the one given, else the application's), whose tokens the
    // templates use, no report is set up. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // Publishes at most one due issue, visiting the reports round-robin
    // across calls: 1 when a report was due (whether or not its file could
    // be written), else 0.
    int PublishDue();
    // Counts "ReportsIssued".
    void RegisterCounters() override;
    int64_t GetMemoryUsage(CStr& report) override;

    CAdminVerbSource* VerbSource() override { return this; }
    // REPORTLIST, REPORTISSUELIST, REPORTGET, REPORTISSUEGET and
    // REPORTISSUEDELETE (report_list.h); kAdminInternal without a list.
    void AddVerbs(CAdminVerbs& verbs) override;

private:
    // The statistics manager given (SetStatistics), else the running
    // application's (it is given only after the first configuration); null
    // when there is none.
    CStatistics* StatisticsManager() const;

    ClockSource clock;
    std::unique_ptr<CReportList> list;
    CStatistic* issued = nullptr;  // owned by the statistics manager
};
