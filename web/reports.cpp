/*
 * Rebuilds a report list from configuration records, publishes due reports one per call and hands
 * administration verbs to the list. CreateReportList has to come first: without a list Configure
 * sets up no report, PublishDue returns 0 and each verb answers kAdminInternal. Configure then
 * fills the list, and PublishDue asks it for the next due report.
 */
#include "web/reports.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/service/admin_result.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "foundation/text/ascii_case.h"
#include "host/app.h"
#include "host/app_statistics.h"
#include "web/report_choices.h"

#include <filesystem>
#include <string>

CReports::CReports(ClockSource clockSource) : CServiceAppComponent("Reports", kSectionName), clock(clockSource) {}

CStatistics* CReports::StatisticsManager() const
{
    if (CStatistics* given = GetStatistics())
        return given;
    CApp* app = ::GetApp();
    return app ? app->GetStatistics().GetManager() : nullptr;
}

void CReports::CreateReportList()
{
    if (!list)
        list = std::make_unique<CReportList>();
}

int CReports::Configure(CConfig* config, CXMLElement* root, int)
{
    // The old reports go before any check, so a call that stops early leaves an empty list, not
    // the old one.
    if (list)
        list->Clear();
    std::error_code ignored;  // a folder that cannot be made leaves the reports unwritten
    std::filesystem::create_directories(kFolder, ignored);
    if (CLog* log = GetLog(); log && config)
        log->Configure(config, root, GetSectionName());
    CStatistics* statistics = StatisticsManager();
    if (!list || !config || !statistics)
        return 1;
    for (int32_t record = 0;; ++record) {
        int32_t enable = 0;
        // A nonzero result means that this record stores no flag, which ends the loop; a record
        // that is switched off stores one and is only skipped.
        if (config->GetBool(root, ConfigKey("reports:report:enable"), &enable, nullptr, record) != 0)
            break;
        const std::string uid = config->GetStringValue(root, ConfigKey("reports:report:uid"), nullptr, record);
        if (!enable || uid.empty())
            continue;
        const std::string name = config->GetStringValue(root, ConfigKey("reports:report:name"), nullptr, record);
        // The whole path is lower-cased, so the template "Daily" is looked for as
        // reports/templates/daily.tmpl.
        const std::string path = AsciiLowerCopy(
            std::string(kFolder) + "/templates/" +
            config->GetStringValue(root, ConfigKey("reports:report:template"), nullptr, record) + ".tmpl");
        int32_t period = 0;
        int32_t expiry = 0;
        config->GetChoice(root, ConfigKey("reports:report:period").Text(), &period, nullptr, record);
        config->GetChoice(root, ConfigKey("reports:report:expiry").Text(), &expiry, nullptr, record);

        auto report = std::make_unique<CReport>(uid.c_str(), name.c_str(), kDataFolder);
        report->LoadTemplate(path.c_str(), statistics, GetLog());
        report->period = ReportPeriodOfChoice(period);
        report->expiry = ReportExpiryOfChoice(expiry);
        // Called for its effect on the report, which learns its last issue time from the files;
        // the returned list is dropped.
        report->ListIssues();
        list->Append(std::move(report));
    }
    return 1;
}

int CReports::PublishDue()
{
    if (!list)
        return 0;
    // One reading of the clock serves both the test and the publishing, so they agree on the time.
    const int64_t now = clock();
    CReport* report = list->FindDue(now);
    if (!report)
        return 0;
    // Set before Publish, so that this report's period is in place when its issue is made.
    if (CStatistics* statistics = StatisticsManager())
        statistics->reportPeriod = report->period;
    report->Publish(now);
    Log(kLogMessage, kLogGeneral, "Publishing issue of report '%s'", report->Name().c_str());
    // issued stays null until RegisterCounters has run with a manager given.
    if (issued)
        issued->Add(1);
    return 1;
}

void CReports::RegisterCounters()
{
    if (CStatistics* manager = GetStatistics())
        manager->GetStat(kStatCounter, "ReportsIssued", &issued);
}

int64_t CReports::GetMemoryUsage(CStr&)
{
    return CServiceAppComponent::GetMemoryUsage() + 120 + (list ? list->GetMemoryUsage() : 0);
}

void CReports::AddVerbs(CAdminVerbs& verbs)
{
    static const AdminVerb<CReportList> kVerbs[] = {
        {"REPORTLIST", &CReportList::ListVerb},           {"REPORTISSUELIST", &CReportList::IssueListVerb},
        {"REPORTGET", &CReportList::GetVerb},             {"REPORTISSUEGET", &CReportList::IssueGetVerb},
        {"REPORTISSUEDELETE", &CReportList::IssueDeleteVerb},
    };
    for (const auto& verb : kVerbs)
        verbs.Add(verb.name, *this, [this, run = verb.run](CHTTPRequest* request, CAdminReply* reply) {
            // list is looked up on each call, so the verbs can be added before CreateReportList;
            // the component must outlive the verbs, which hold its this pointer.
            return list ? (list.get()->*run)(request, reply) : kAdminInternal;
        });
}
