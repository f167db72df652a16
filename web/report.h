// One scheduled report of the Reports component: its template, its period
// on a fixed grid, the issue files it has published under the data folder
// (each the rendered text as a compressed string) and the expiry that
// deletes them; it expands the "TWK_REPORT_" tokens of its own template.
#pragma once

#include "core/service/template.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CStatistics;

class CReport : public CTemplateTokenHandler {
public:
    // A time not set (last issue time, sweep mark).
    static constexpr int64_t kUnset = -1;
    static constexpr int32_t kDefaultPeriod = 86400;
    static constexpr int32_t kDefaultExpiry = 2678400;
    // Publish and Render: done, or nothing was published (no template,
    // nothing rendered, the file not written).
    static constexpr int kPublished = 0;
    static constexpr int kNotPublished = -3;

    // uid is made safe as one file name (every punctuation character, the
    // full stop among them, and blank becomes '_'); dataFolder ends with '/'.
    CReport(const char* uid, const char* name, const char* dataFolder, const char* kind = "report");

    // Loads the template file (none is kept when it cannot be loaded) and
    // makes this report and statistics (may be null) its token handlers.
    void LoadTemplate(const char* path, CStatistics* statistics, CLog* log);

    // The period has passed since the last issue, or there is none yet.
    bool IsDue(int64_t now) const;
    // Publishes the issue of now's place on the period grid from the last
    // issue time (found from the issue files when unset; now itself when
    // there are none): renders it and writes its issue file whole or not at
    // all. kPublished or kNotPublished.
    int Publish(int64_t now);
    // Renders the template for the issue time into out; kNotPublished
    // without a template.
    int Render(int64_t issueTime, CStr& out);
    // Deletes this report's issue files whose modification time is older
    // than now minus the expiry; skipped while the sweep mark says no file
    // of the folder is that old.
    void ExpireIssues(int64_t now);
    // The ids of this report's issues whose files were modified within
    // [from, to] (kUnset: unbounded), sorted ignoring case; raises the last
    // issue time to the newest such file's modification time.
    std::vector<std::string> ListIssues(int64_t from = kUnset, int64_t to = kUnset);
    // The issue id within a file name of the data folder (no folder part):
    // the kind (any case), one separator, the uid, '_', then the id up to
    // the first '.'. Empty when the name is not an issue of this report or
    // the id is not lower-case hexadecimal (so a report never takes the
    // files of another whose uid begins with its own and '_').
    std::string IssueIdOf(const std::string& fileName) const;
    // An issue id as reports write them: 1 to 16 lower-case hexadecimal
    // digits (and so never a path).
    static bool IsIssueId(const std::string& id);
    // The issue file of an issue time, and of an issue id.
    std::string IssuePath(int64_t issueTime) const;
    std::string IssuePathOfId(const std::string& id) const;

    // "TWK_REPORT_" tokens (see report.cpp); 1 when handled.
    int ExpandTag(CTemplate* page, int32_t index, const char* token, CStr* out) override;

    // The bytes it holds, for the component's memory report.
    int64_t GetMemoryUsage() const;

    const std::string& Uid() const { return uid; }
    const std::string& Name() const { return name; }
    const std::string& TemplatePath() const { return templatePath; }
    const std::string& DataFolder() const { return dataFolder; }
    bool HasTemplate() const { return tmpl != nullptr; }

    int32_t period = kDefaultPeriod;
    int32_t expiry = kDefaultExpiry;
    int64_t lastIssue = kUnset;
    int64_t sweepMark = kUnset;

private:
    // The text after "TWK_REPORT_PERIOD": the period, or the option for it.
    void WritePeriod(const char* token, CStr& out) const;

    std::unique_ptr<CTemplate> tmpl;
    int64_t currentIssue = 0;
    std::string uid;
    std::string name;
    std::string templatePath;
    std::string dataFolder;
    std::string kind;
};
