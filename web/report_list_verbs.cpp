// The REPORT* verbs of the report list.
#include "core/service/admin_result.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/codecs/url_escape.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/file_data.h"
#include "foundation/text/markup_escape.h"
#include "host/admin_reply.h"
#include "net/http_request.h"
#include "web/report_list.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace {

// ' name="value"' with the value escaped for XML.
void AppendReportAttribute(CStr& out, const char* name, std::string_view value)
{
    out.AppendFormat(" %s=\"", name);
    AppendEscaped(out, value, kEscapeXmlFromUtf8);
    out.AppendChar('"');
}

void AppendReportNumber(CStr& out, const char* name, int64_t value)
{
    AppendReportAttribute(out, name, std::to_string(value));
}

// "<report" and the report's attributes, the element left open.
void AppendReportElement(CStr& out, CReport& report, int32_t issueCount)
{
    out.AppendSz("<report");
    AppendReportAttribute(out, "name", report.Name());
    AppendReportAttribute(out, "uid", report.Uid());
    AppendReportNumber(out, "lastissue", report.lastIssue);
    AppendReportNumber(out, "issues", issueCount);
    AppendReportNumber(out, "expiry", report.expiry);
    AppendReportNumber(out, "period", report.period);
    AppendReportAttribute(out, "template", report.TemplatePath());
}

int64_t IssueTimeOf(const std::string& id)
{
    // stoull throws on text that is not hexadecimal, so callers pass ids that came from
    // ListIssues. The id is the issue time in base 16: "5f" gives 95.
    return static_cast<int64_t>(std::stoull(id, nullptr, 16));
}

// The uid parameter, URL-decoded once more for the issue verbs.
std::string ReportUidParam(CHTTPRequest* request, bool decodeAgain)
{
    // Without a request the uid is empty, which the verbs that need one answer with
    // kAdminNotHandled.
    std::string uid = request ? request->GetParamText("uid") : std::string();
    return decodeAgain ? URLDecoded(uid, 0) : uid;
}

}  // namespace

CReport* CReportList::FindIssue(const std::string& issueUid, std::string& id) const
{
    // The last '_' splits, so a report uid may hold underscores itself: "web_daily_5f" gives the
    // report "web_daily" and the id "5f".
    const size_t split = issueUid.rfind('_');
    if (split == std::string::npos)
        return nullptr;
    CReport* report = Find(issueUid.substr(0, split));
    // id is filled before it is checked, so callers use it only when the answer is not null.
    id = issueUid.substr(split + 1);
    // Only the ids that a report writes, so the id never leaves the data folder.
    return CReport::IsIssueId(id) ? report : nullptr;
}

int32_t CReportList::ListVerb(CHTTPRequest*, CAdminReply* reply)
{
    // With nowhere to write, the verb still counts as handled.
    if (!reply)
        return kAdminSuccess;
    reply->text.AppendSz("<reports>\r\n");
    for (const auto& report : reports) {
        reply->text.AppendChar('\t');
        // The issues are listed before the element is written because their number is one of its
        // attributes.
        const int32_t issues = static_cast<int32_t>(report->ListIssues().size());
        AppendReportElement(reply->text, *report, issues);
        reply->text.AppendSz("/>\r\n");
    }
    reply->text.AppendSz("</reports>\r\n");
    return kAdminSuccess;
}

int32_t CReportList::IssueListVerb(CHTTPRequest* request, CAdminReply* reply)
{
    // The uid is tested before the reply, so a uid that names no report fails even without a
    // reply.
    if (!ReportUidParam(request, false).empty())
        return GetVerb(request, reply);
    if (!reply)
        return kAdminSuccess;
    reply->text.AppendSz("<issues>\r\n");
    for (const auto& report : reports) {
        for (const std::string& id : report->ListIssues()) {
            const int64_t time = IssueTimeOf(id);
            reply->text.AppendSz("<issue");
            AppendReportAttribute(reply->text, "name", report->Name());
            AppendReportAttribute(reply->text, "uid", report->Uid());
            AppendReportAttribute(reply->text, "issueuid", report->Uid() + "_" + id);
            // date and time both carry the whole time decoded from the id, not a day part and a
            // clock part.
            AppendReportNumber(reply->text, "date", time);
            AppendReportNumber(reply->text, "time", time);
            reply->text.AppendSz("/>\r\n");
        }
    }
    reply->text.AppendSz("</issues>\r\n");
    return kAdminSuccess;
}

int32_t CReportList::GetVerb(CHTTPRequest* request, CAdminReply* reply)
{
    const std::string uid = ReportUidParam(request, false);
    if (uid.empty())
        return kAdminNotHandled;
    CReport* report = Find(uid);
    if (!report)
        return kAdminInternal;
    if (!reply)
        return kAdminSuccess;
    const std::vector<std::string> ids = report->ListIssues();
    AppendReportElement(reply->text, *report, static_cast<int32_t>(ids.size()));
    reply->text.AppendSz(">\r\n");
    for (const std::string& id : ids) {
        reply->text.AppendSz("\t<issue");
        // Here uid is the bare id, since the enclosing element names the report; REPORTISSUEGET
        // and REPORTISSUEDELETE need it joined to the report's uid with '_'.
        AppendReportAttribute(reply->text, "uid", id);
        AppendReportNumber(reply->text, "date", IssueTimeOf(id));
        reply->text.AppendSz("/>\r\n");
    }
    reply->text.AppendSz("</report>\r\n");
    return kAdminSuccess;
}

int32_t CReportList::IssueGetVerb(CHTTPRequest* request, CAdminReply* reply)
{
    const std::string uid = ReportUidParam(request, true);
    if (uid.empty())
        return kAdminNotHandled;
    std::string id;
    CReport* report = FindIssue(uid, id);
    if (!report)
        return kAdminInternal;
    // The unique_ptr takes over the buffer that ReadFileData returns, so each early return below
    // frees it.
    std::unique_ptr<CStr> stored(ReadFileData(report->IssuePathOfId(id).c_str(), nullptr, nullptr));
    CCompressedStr text;
    if (!stored || stored->length <= 0)
        return kAdminInternal;
    // Issues are stored compressed, so the data is unpacked before it goes out. No data, empty
    // data or a failed unpacking answers kAdminInternal with the reply left untouched.
    text.Set(stored->length, stored->data);
    if (text.Decompress(0, nullptr) != 0)
        return kAdminInternal;
    // The file is read and unpacked even without a reply, so the result still tells whether the
    // issue is readable.
    if (reply)
        reply->text.Append(text.length, text.data);
    return kAdminSuccess;
}

int32_t CReportList::IssueDeleteVerb(CHTTPRequest* request, CAdminReply*)
{
    // The list is decoded before it is split, so an encoded comma separates items too.
    CStr list(ReportUidParam(request, true).c_str());
    std::unique_ptr<CSZList> uids(list.Tokenize(",", 8, "\"", 1, 1, 0));
    if (!uids || uids->count == 0)
        return kAdminNotHandled;
    int32_t result = kAdminSuccess;
    for (int32_t i = 0; i < uids->count; ++i) {
        std::string id;
        CReport* report = FindIssue(uids->GetItem(i), id);
        // Overwritten for each item: with a report "web" configured, "bad,web_5f" ends in success
        // and "web_5f,bad" in kAdminInternal, though the issue is deleted in both cases.
        result = report ? kAdminSuccess : kAdminInternal;
        if (report) {
            std::error_code ignored;  // a missing issue is not reported
            std::filesystem::remove(report->IssuePathOfId(id), ignored);
        }
    }
    return result;
}
