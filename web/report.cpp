// "TWK_REPORT_" tokens of a report's template, matched in this order, each
// as a prefix of the name after "TWK_REPORT_":
//   TIMEUTC   the issue time, seconds since 1970
//   DATETIME  the issue time as local date and time without a zone
//   DATE      its local date          TIME      its local time of day
//   NAME      the report's name       UID       the report's uid
//   TEMPLATE  the template's path     FILENAME  the issue's file
//   PERIOD    the period in seconds; with options ("3600=Hourly,86400=Daily")
//             the text of the option whose number is the period
#include "web/report.h"

#include "core/statistics/statistics.h"
#include "foundation/codecs/compressed_str.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/atomic_file.h"
#include "foundation/time/date_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Renders a report template at fixed intervals and stores each result as a compressed file named
// after its issue time in hexadecimal. Publish picks the time, Render makes it current and runs
// the template, and the template calls back into ExpandTag for the report's own tokens. The folder
// is the only record of past issues: ListIssues recovers the last issue time from it and
// ExpireIssues deletes from it, both recognising files through IssueIdOf. That parser and
// IssuePathOfId must therefore agree on the name format.
constexpr char kReportTokenPrefix[] = "TWK_REPORT_";
constexpr mode_t kIssueFileMode = 0644;

enum class ReportToken { kTimeUtc, kDateTime, kDate, kTime, kName, kUid, kTemplate, kFileName, kPeriod };

// The longer of two names with a common beginning comes first: with TIME before TIMEUTC, or DATE
// before DATETIME, the shorter entry would take both tokens.
constexpr struct {
    const char* name;
    ReportToken token;
} kReportTokens[] = {
    {"TIMEUTC", ReportToken::kTimeUtc}, {"DATETIME", ReportToken::kDateTime}, {"DATE", ReportToken::kDate},
    {"TIME", ReportToken::kTime},       {"NAME", ReportToken::kName},         {"UID", ReportToken::kUid},
    {"TEMPLATE", ReportToken::kTemplate}, {"FILENAME", ReportToken::kFileName}, {"PERIOD", ReportToken::kPeriod},
};

// Calls visit(name, modification time) for every regular file of folder;
// a folder that cannot be read has none.
template <class Visit>
void ForEachReportFile(const std::string& folder, Visit visit)
{
    // The error code overloads end the walk on a failure instead of throwing.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        // An entry that vanished since it was listed, or that is not a regular file, is passed
        // over and the walk continues.
        if (stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        visit(it->path().filename().string(), static_cast<int64_t>(info.st_mtime));
    }
}

}  // namespace

CReport::CReport(const char* reportUid, const char* reportName, const char* folder, const char* reportKind)
    : name(reportName ? reportName : ""), dataFolder(folder ? folder : ""), kind(reportKind ? reportKind : "")
{
    // The uid becomes part of file names and is compared with them later, so the cleaned form is
    // the one kept.
    CStr safe(reportUid ? reportUid : "");
    safe.SanitizeFileName(1, 1);
    uid.assign(safe.data ? safe.data : "", safe.length);
}

// The new template is set up completely before it replaces the old one. A failed load drops the
// old one too, so Render then refuses instead of using an outdated text. The template is given
// this object's address, so the report must not move while it is in use.
void CReport::LoadTemplate(const char* path, CStatistics* statistics, CLog* log)
{
    templatePath = path ? path : "";
    auto loaded = std::make_unique<CTemplate>();
    if (!loaded->Load(templatePath.c_str(), log)) {
        tmpl.reset();
        return;
    }
    loaded->AddHandler(this);
    loaded->AddHandler(statistics);
    tmpl = std::move(loaded);
}

bool CReport::IsDue(int64_t now) const
{
    // The comparison is strict: with a period of 3600 and a last issue at 1000, 4600 is not yet
    // due and 4601 is.
    return lastIssue == kUnset || period < now - lastIssue;
}

int CReport::Publish(int64_t now)
{
    // Called for its side effect alone: it raises lastIssue to the newest file's time, so a
    // restarted program continues from the issues on disk.
    if (lastIssue == kUnset)
        ListIssues();
    // A period of zero or less has no grid, and testing it here also keeps the division below from
    // dividing by zero.
    if (lastIssue == kUnset || period <= 0)
        lastIssue = now;
    else
        lastIssue += static_cast<int64_t>(period) * ((now - lastIssue) / period);
    CCompressedStr text;
    if (Render(lastIssue, text) != kPublished || text.Compress(1, 0, 0, nullptr) != 0)
        return kNotPublished;
    std::error_code error;
    // The error is not looked at, because a missing folder makes the write below fail and that is
    // reported.
    std::filesystem::create_directories(dataFolder, error);
    if (!WriteFileAtomic(IssuePath(lastIssue), text.View(), kIssueFileMode))
        return kNotPublished;
    return kPublished;
}

int CReport::Render(int64_t issueTime, CStr& out)
{
    if (!tmpl)
        return kNotPublished;
    tmpl->Init();
    // Must be set before rendering, since ExpandTag takes the time for its tokens from here.
    currentIssue = issueTime;
    tmpl->RenderSimple(out);
    // An empty rendering counts as a failure, so Publish never stores an empty issue.
    return out.length > 0 ? kPublished : kNotPublished;
}

void CReport::ExpireIssues(int64_t now)
{
    const int64_t threshold = now - expiry;
    // The mark is a lower bound for the modification times in the folder. While it is not below
    // the threshold, nothing can have expired and the folder need not be read.
    if (sweepMark != kUnset && sweepMark >= threshold)
        return;
    // Starts at now and is lowered to the oldest file kept. Files of other reports lower it too,
    // which can only cause an earlier sweep; only this report's own issues are deleted.
    sweepMark = now;
    std::error_code ignored;  // a file that cannot be deleted is left for the next sweep
    ForEachReportFile(dataFolder, [&](const std::string& file, int64_t modified) {
        if (modified >= threshold)
            sweepMark = std::min(sweepMark, modified);
        else if (!IssueIdOf(file).empty())
            std::filesystem::remove(dataFolder + file, ignored);
    });
}

std::vector<std::string> CReport::ListIssues(int64_t from, int64_t to)
{
    std::vector<std::string> ids;
    ForEachReportFile(dataFolder, [&](const std::string& file, int64_t modified) {
        if ((from != kUnset && modified < from) || (to != kUnset && modified > to))
            return;
        std::string id = IssueIdOf(file);
        if (id.empty())
            return;
        ids.push_back(std::move(id));
        // kUnset is -1, below ordinary file times, so the first issue found replaces it. Files
        // outside the range have returned earlier and do not count.
        lastIssue = std::max(lastIssue, modified);
    });
    std::sort(ids.begin(), ids.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    return ids;
}

// For kind "report" and uid "daily", "report_daily_65f0.dat" has its uid at 7 and its id at 13,
// giving "65f0". The length test comes first: it keeps the later positions inside the name and
// demands at least one character of id.
std::string CReport::IssueIdOf(const std::string& fileName) const
{
    const size_t uidAt = kind.size() + 1;
    if (fileName.size() <= uidAt + uid.size() + 1 || strncasecmp(fileName.c_str(), kind.c_str(), kind.size()) != 0 ||
        fileName.compare(uidAt, uid.size(), uid) != 0 || fileName[uidAt + uid.size()] != '_')
        return {};
    const size_t idAt = uidAt + uid.size() + 1;
    // Without a full stop the count becomes huge and substr stops at the end of the name.
    std::string id = fileName.substr(idAt, fileName.find('.', idAt) - idAt);
    return IsIssueId(id) ? id : std::string();
}

bool CReport::IsIssueId(const std::string& id)
{
    // Sixteen digits are the most that a 64-bit time can need in hexadecimal.
    return !id.empty() && id.size() <= 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string CReport::IssuePath(int64_t issueTime) const
{
    char id[24];
    // Lower case without leading zeros, as IsIssueId expects: 86400 becomes "15180".
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(issueTime));
    return IssuePathOfId(id);
}

std::string CReport::IssuePathOfId(const std::string& id) const
{
    return dataFolder + kind + "_" + uid + "_" + id + ".dat";
}

// Returns 0 for a token that is not the report's, and 1 for its own. A null out asks only whether
// the token is known, so the answer is given before anything is written.
int CReport::ExpandTag(CTemplate*, int32_t, const char* token, CStr* out)
{
    if (!token || std::strncmp(token, kReportTokenPrefix, sizeof kReportTokenPrefix - 1) != 0)
        return 0;
    const char* rest = token + sizeof kReportTokenPrefix - 1;
    const auto* match = std::find_if(std::begin(kReportTokens), std::end(kReportTokens), [rest](const auto& entry) {
        return std::strncmp(rest, entry.name, std::strlen(entry.name)) == 0;
    });
    if (match == std::end(kReportTokens))
        return 0;
    if (!out)
        return 1;
    switch (match->token) {
    case ReportToken::kTimeUtc:
        out->AppendFormat("%lld", static_cast<long long>(currentIssue));
        break;
    case ReportToken::kDateTime: {
        CStr text;
        SetDateTime(text, currentIssue, 1, 0);
        out->AppendSz(text.data);
        break;
    }
    case ReportToken::kDate:
        AppendDate(*out, currentIssue, 1);
        break;
    case ReportToken::kTime:
        AppendTime(*out, currentIssue, 1);
        break;
    case ReportToken::kName:
        out->AppendSz(name.c_str());
        break;
    case ReportToken::kUid:
        out->AppendSz(uid.c_str());
        break;
    case ReportToken::kTemplate:
        out->AppendSz(templatePath.c_str());
        break;
    case ReportToken::kFileName:
        // Writes the whole path with the data folder, not just the file's name.
        out->AppendSz(IssuePath(currentIssue).c_str());
        break;
    case ReportToken::kPeriod:
        WritePeriod(token, *out);
        break;
    }
    return 1;
}

// Without options the number itself is written. With options, the first whose number equals the
// period supplies the text: for 86400, "86400=Daily" gives "Daily". When none fits, nothing is
// written.
void CReport::WritePeriod(const char* token, CStr& out) const
{
    std::unique_ptr<CSZList> options(CTemplate::ParseOptions(token));
    if (!options) {
        out.AppendFormat("%ld", static_cast<long>(period));
        return;
    }
    const std::string seconds = std::to_string(period);
    for (int32_t i = 0; i < options->count; ++i) {
        // A match of all the digits proves the option is at least that long, so the character
        // looked at after them is at worst the terminator.
        const char* option = options->GetItem(i);
        // The option's number is the whole period: "3600" does not take "36000=...".
        if (std::strncmp(option, seconds.c_str(), seconds.size()) != 0 ||
            std::isdigit(static_cast<unsigned char>(option[seconds.size()])))
            continue;
        const char* text = option + seconds.size();
        while (*text == '=')
            ++text;
        out.AppendSz(text);
        return;
    }
}

int64_t CReport::GetMemoryUsage() const
{
    // Counts the characters of four strings on top of a fixed amount; the loaded template is not
    // part of the sum.
    return 92 + static_cast<int64_t>(uid.size() + name.size() + templatePath.size() + dataFolder.size());
}
