// The reports of the Reports component in configuration order, the cursor
// that visits them round-robin for due issues, and the REPORT* verbs of the
// administration protocol that list reports and issues and fetch or delete
// issues.
#pragma once

#include "web/report.h"

#include <cstdint>
#include <memory>
#include <vector>

class CAdminReply;
class CHTTPRequest;

class CReportList {
public:
    // Deletes every report; the cursor returns to 0.
    void Clear();
    void Append(std::unique_ptr<CReport> report) { reports.push_back(std::move(report)); }
    // From the cursor on, sweeps each report's expired issues and stops at
    // the first due report, leaving the cursor on it; at the end the cursor
    // returns to 0 and null is answered.
    CReport* FindDue(int64_t now);
    // The report of a (sanitised) uid, or null.
    CReport* Find(const std::string& uid) const;

    int32_t Count() const { return static_cast<int32_t>(reports.size()); }
    CReport* At(int32_t index) const { return reports[index].get(); }
    int32_t Cursor() const { return cursor; }
    int64_t GetMemoryUsage() const;

    // The verbs, with result codes of admin_result.h. Every attribute value
    // of a reply is XML-escaped. An issue uid is the report's uid, '_' and
    // the issue id (lower-case hexadecimal); anything else, or a report not
    // configured, answers kAdminInternal and touches no file. A verb
    // that needs a uid answers kAdminNotHandled without one.
    // REPORTLIST: every report's element.
    int32_t ListVerb(CHTTPRequest* request, CAdminReply* reply);
    // REPORTISSUELIST: every issue of every report; with a uid, REPORTGET.
    int32_t IssueListVerb(CHTTPRequest* request, CAdminReply* reply);
    // REPORTGET: one report with its issues.
    int32_t GetVerb(CHTTPRequest* request, CAdminReply* reply);
    // REPORTISSUEGET: the issue's text.
    int32_t IssueGetVerb(CHTTPRequest* request, CAdminReply* reply);
    // REPORTISSUEDELETE: deletes the issues of a comma-separated list; the
    // result of the last item.
    int32_t IssueDeleteVerb(CHTTPRequest* request, CAdminReply* reply);

private:
    // The report and the issue id of an issue uid, or null when the uid is
    // not one of a configured report.
    CReport* FindIssue(const std::string& issueUid, std::string& id) const;

    std::vector<std::unique_ptr<CReport>> reports;
    int32_t cursor = 0;
};
