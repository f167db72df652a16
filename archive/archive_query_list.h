// The web archive's query list ("Archive Email List"): the search form's
// criteria (saved in the user's settings), the sort, the batch of results
// shown, and the list's template tokens. The list only holds and renders
// state; the page runs the queries on a worker and hands the answer back,
// and keeps the list's rendered output (cachedOutput) until a request
// changes something.
#pragma once

#include "archive/archive_query.h"
#include "net/archiveproto/archive_results.h"
#include "webbase/mail_web_page.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CHTTPRequest;
class CUserRecord;

struct CArchiveSession;

class CArchiveQueryList : public CMailWebPage {
public:
    // The component's id ("acomp"): the Archive Email List.
    static constexpr const char* kName = "wael";
    static constexpr int32_t kDefaultBatchLength = 25;
    // A start date read back without one lies so long before now.
    static constexpr time_t kDefaultDateSpan = 31536000;

    CArchiveQueryList(CWebPage* owner, std::string templatePath);

    int mode = 0;  // 0 normal, 2 full page
    ArchiveCriteria criteria;
    int64_t total = 0;     // of the last answer
    std::string selected;  // the reference chosen with "view"

    // The list actions that need no store: "SZE", "querysort", "view",
    // "batch" (never past kArchiveMaxBatchStart, the furthest the store
    // pages to) and "query" (subject or sender). 1 when the list changed.
    int Act(const std::string& act, const std::string& prm);
    // The search form (when the request carries the field "query", in the
    // body or the query): each changed field becomes its criterion and the
    // batch starts at 0. With save (the page's own form, posted with the
    // session's form token) the fields are also saved, quote-escaped, in
    // user's settings (returns true when the record must be saved); without
    // it the settings are left alone. Without the form, and unless the
    // action is "batch", the criteria are read back from the settings. now
    // is the time of the request.
    bool ReadSearchForm(CHTTPRequest* request, const std::string& act, CUserRecord& user, time_t now, bool save);
    // The batch length from "archiveviewlistcount" when it is not 0.
    void ApplySettings(const CUserRecord& user);

    // Writes the list's template with the rows of results (null: no
    // results). Tokens it does not know go to other (may be empty). false
    // when the template cannot be read.
    bool Render(CStr& out, const ArchiveResults* results, const CPageTemplate::Expand& other);

    // The page applies the list's actions itself, once it has checked the
    // user and the references a request names: 0 here.
    int HandleRequest(CWebSession* session, CHTTPRequest* request) override;
    // The list without rows: 1, or 0 when the template cannot be read.
    int Render(CWebSession* session, CHTTPRequest* request, CStr& out) override;

    // What the session's archive components share (the page's); never null
    // once the page made the component.
    std::shared_ptr<CArchiveSession> shared;
};

// A form field (URL-decoded), else the query item of that name; nullopt
// when neither is there.
std::optional<std::string> ArchiveFormValue(CHTTPRequest* request, const char* name);

