/*
 * Walks the owned reports to sweep, find and measure them, with a cursor that keeps its place
 * between calls of FindDue.
 */
#include "web/report_list.h"

void CReportList::Clear()
{
    reports.clear();
    cursor = 0;
}

CReport* CReportList::FindDue(int64_t now)
{
    for (; cursor < Count(); ++cursor) {
        CReport* report = At(cursor);
        report->ExpireIssues(now);
        // Returning without advancing means that the next call tests this same report again before
        // moving on.
        if (report->IsDue(now))
            return report;
    }
    cursor = 0;
    return nullptr;
}

CReport* CReportList::Find(const std::string& uid) const
{
    for (const auto& report : reports)
        if (report->Uid() == uid)
            return report.get();
    return nullptr;
}

int64_t CReportList::GetMemoryUsage() const
{
    int64_t bytes = 36;
    for (const auto& report : reports)
        bytes += report->GetMemoryUsage();
    return bytes;
}
