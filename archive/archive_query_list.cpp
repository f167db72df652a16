// The web archive's query list.
#include "archive/archive_query_list.h"

#include "core/service/template.h"
#include "core/xml/xml_writer.h"
#include "webbase/component_links.h"
#include "webbase/shown_date.h"
#include "net/archiveproto/archive_proto.h"
#include "foundation/containers/sz_list.h"
#include "net/http_request.h"
#include "users/user_record.h"
#include "foundation/text/markup_escape.h"
#include "foundation/text/size_text.h"
#include "foundation/time/date_range.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Compares only the leading part; substr shortens at the end of the text, so a text shorter than
// the prefix compares unequal instead of throwing.
bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Midnight local time of the day; 0 when the fields do not make a date.
time_t LocalMidnight(const std::string& day, const std::string& month, const std::string& year)
{
    // Starts zeroed, so the hour, minute and second stay 0 and mktime yields the start of the day.
    struct tm when {};
    when.tm_mday = atoi(day.c_str());
    when.tm_mon = atoi(month.c_str()) - 1;
    when.tm_year = atoi(year.c_str()) - 1900;
    // -1 makes mktime work out itself whether daylight saving holds on that day; a fixed 0 would
    // put summer dates an hour off in zones that have it.
    when.tm_isdst = -1;
    // atoi gives 0 for an empty or non-numeric field, so blank date boxes fail here: the day
    // becomes 0 and the month -1. The year bounds, counted from 1900, allow 1970 to 3000.
    if (when.tm_mday < 1 || when.tm_mday > 31 || when.tm_mon < 0 || when.tm_mon > 11 || when.tm_year < 70 ||
        when.tm_year > 1100)
        return 0;
    const time_t made = mktime(&when);
    // East of Greenwich, local midnight on 1 January 1970 lies before the epoch (-3600 at UTC+1).
    // It becomes 0, which callers read as no date, as they do mktime's -1.
    return made < 0 ? 0 : made;
}

// Day, month and year fields of a time, named prefix + "Day" and so on.
void WriteDatePicker(CStr& out, const char* prefix, time_t value)
{
    struct tm when {};
    if (value > 0)
        localtime_r(&value, &when);
    // A value of 0 or less gives three zeros, which the loop writes as empty boxes rather than as
    // 1970. tm counts months from 0 and years from 1900, hence the additions.
    const int parts[3] = {value > 0 ? when.tm_mday : 0, value > 0 ? when.tm_mon + 1 : 0,
                          value > 0 ? when.tm_year + 1900 : 0};
    const char* names[3] = {"Day", "Month", "Year"};
    const char* sizes[3] = {"2", "2", "4"};
    for (int i = 0; i < 3; ++i) {
        // The prefixes "dateStart" and "dateEnd" give names such as "dateStartDay", the same names
        // ReadSearchForm looks up, so the two must change together.
        const std::string field = "<input type=\"text\" size=\"" + std::string(sizes[i]) + "\" name=\"" + prefix +
                                  names[i] + "\" value=\"" + (parts[i] ? std::to_string(parts[i]) : "") + "\">";
        out.AppendSz(field.c_str());
    }
}

// The options of a token as strings.
std::vector<std::string> OptionsOf(const std::string& token)
{
    std::vector<std::string> options;
    // The unique_ptr takes over the list ParseOptions returns and frees it here; the strings are
    // copied out first. A null list gives no options.
    std::unique_ptr<CSZList> list(CTemplate::ParseOptions(token.c_str()));
    for (int32_t i = 0; list && i < list->count; ++i)
        options.emplace_back(list->items[i] ? list->items[i] : "");
    return options;
}

// A row attribute written in a form of its own ("%name:form%"): "datetime"
// the seconds since 1970 as AppendShownDate writes them (the page's script
// shows them in the reader's zone), "size" the bytes as AppendReadableSize
// writes them, "mark" the attachment mark when the value is a number above
// 0; any other form the value escaped.
void WriteRowValue(CStr& out, const std::string& value, std::string_view form)
{
    // Parsed once for the numeric forms; a value that is not a number counts as 0.
    const long long number = std::atoll(value.c_str());
    if (form == "datetime") {
        AppendShownDate(out, number);
    } else if (form == "size") {
        // A negative number is raised to 0 before the cast, since as an unsigned value it would
        // turn into a huge size.
        AppendReadableSize(out, static_cast<uint64_t>(number > 0 ? number : 0));
    } else if (form == "mark") {
        if (number > 0)
            out.AppendSz("<img class=\"archiveattachmark\" src=\"img/attach.gif\" alt=\"Attachment\" "
                         "title=\"With attachments\">");
    } else {
        AppendEscaped(out, value, kEscapeHtmlAttribute);
    }
}

// The row format with each "%name%" replaced by the row's attribute (escaped;
// nothing for a missing one), each "%name:form%" by the attribute in that
// form (WriteRowValue) and "%%" by "%".
void WriteRow(CStr& out, const std::string& format, const ArchiveResultRow& row)
{
    size_t at = 0;
    while (at < format.size()) {
        // Percent signs are taken in pairs from the left. For "A%%B%subject%", the first pair
        // encloses nothing and writes "%", "B" is copied, and the second pair encloses "subject",
        // which is looked up in the row.
        const size_t open = format.find('%', at);
        const size_t close = open == std::string::npos ? std::string::npos : format.find('%', open + 1);
        // Without a closing percent sign, the rest of the format is copied as it stands, including
        // a lone "%". This is also the way out for text after the last pair.
        if (close == std::string::npos) {
            out.AppendSz(format.substr(at).c_str());
            return;
        }
        out.AppendSz(format.substr(at, open - at).c_str());
        const std::string item = format.substr(open + 1, close - open - 1);
        // For "size:size" the name is what precedes the colon and the form what follows. Without a
        // colon, colon is npos: substr then takes the whole item as the name, and the form is left
        // empty, which means plain escaping.
        const size_t colon = item.find(':');
        const std::string name = item.substr(0, colon);
        if (item.empty())
            out.AppendSz("%");
        else if (const std::string* value = row.Find(name))
            WriteRowValue(out, *value, colon == std::string::npos ? std::string_view() : std::string_view(item).substr(colon + 1));
        at = close + 1;
    }
}

// The criterion a search-form token shows; null for another token.
const std::string* CriterionOfToken(const ArchiveCriteria& c, const std::string& token)
{
    // The table is local, but the pointers it holds lead into c, so the returned pointer stays
    // good as long as c does.
    const struct {
        const char* token;
        const std::string* value;
    } criteria[] = {
        {"TWK_ARCHIVE_QUERY_TEXT", &c.content},     {"TWK_ARCHIVE_QUERY_SUBJECT", &c.subject},
        {"TWK_ARCHIVE_QUERY_RCPT", &c.recipient},   {"TWK_ARCHIVE_QUERY_SENDER", &c.sender},
        {"TWK_ARCHIVE_QUERY_SIZEMIN", &c.sizeMin},  {"TWK_ARCHIVE_QUERY_SIZEMAX", &c.sizeMax},
    };
    for (const auto& criterion : criteria)
        if (token == criterion.token)
            return criterion.value;
    return nullptr;
}

}  // namespace

std::optional<std::string> ArchiveFormValue(CHTTPRequest* request, const char* name)
{
    // The body's field is asked first and wins over a query item of the same name. A field that is
    // there but has no value comes back as an empty string, not as nullopt, so callers can tell a
    // cleared field from an absent one.
    const int length = static_cast<int>(std::strlen(name));
    if (request->HasFormField(length, name)) {
        const char* value = request->GetFormField(length, name, 1);
        return std::string(value ? value : "");
    }
    if (const char* value = request->GetParam(length, name, 1))
        return std::string(value);
    return std::nullopt;
}

CArchiveQueryList::CArchiveQueryList(CWebPage* owner, std::string templatePath)
    : CMailWebPage(owner, kName, std::move(templatePath))
{
    // A leading "-" reverses the order; the headings in Render show this sort with the down arrow
    // on the "date" column.
    criteria.sort = "-date";
    criteria.batchLength = kDefaultBatchLength;
    useCache = true;
}

void CArchiveQueryList::ApplySettings(const CUserRecord& user)
{
    const int64_t count = user.GetSettingInt("archiveviewlistcount");
    // Only 1 to 1000 is accepted; with any other count the current length stays. The check also
    // makes the narrowing to 32 bits lossless.
    if (count > 0 && count <= 1000)
        criteria.batchLength = static_cast<int32_t>(count);
}

int CArchiveQueryList::Act(const std::string& act, const std::string& prm)
{
    // The result tells whether the action is one of the list's, not whether a value moved: "batch"
    // with an unknown prm, for example, changes nothing and still gives 1.
    ArchiveCriteria& c = criteria;
    if (act == "SZE") {
        if (prm == "min")
            mode = 2;
    } else if (act == "querysort") {
        mode = 2;
        if (prm.empty())
            c.sort.clear();
        else if (c.sort.find(prm) != std::string::npos)
            c.sort = StartsWith(c.sort, "-") ? prm : "-" + prm;
        else
            c.sort = prm;
    } else if (act == "view") {
        selected = prm;
        mode = 0;
    } else if (act == "batch") {
        if (prm == "next") {
            if (total >= c.batchLength)
                c.batchStart += c.batchLength;
        } else if (prm == "prev") {
            // Going back stops at the first result: with a length of 25, a start of 10 leads to 0,
            // not -15.
            c.batchStart = c.batchStart - c.batchLength > 0 ? c.batchStart - c.batchLength : 0;
        } else if (prm == "start") {
            c.batchStart = 0;
        } else if (prm == "end") {
            // The limit is applied while the start is still 64 bits wide, so a large total cannot
            // overflow the 32-bit field in the cast.
            c.batchStart = static_cast<int32_t>(
                std::min<int64_t>(LastPageStart(total, c.batchLength), kArchiveMaxBatchStart));
        }
        // The store pages no further: the list shows the rows from there.
        c.batchStart = static_cast<int32_t>(std::min<int64_t>(c.batchStart, kArchiveMaxBatchStart));
    } else if (act == "query") {
        if (StartsWith(prm, "querysubject=")) {
            // 13 is the length of "querysubject=", and 12 below that of "querysender=". A subject
            // query also drops the words of the message text, while a sender query leaves the
            // other criteria in force.
            c.subject = prm.substr(13);
            c.content.clear();
        } else if (StartsWith(prm, "querysender=")) {
            c.sender = prm.substr(12);
        }
        // Different criteria give a different set of results, so an old offset would point into
        // the wrong list.
        c.batchStart = 0;
    } else {
        return 0;
    }
    return 1;
}

int CArchiveQueryList::HandleRequest(CWebSession*, CHTTPRequest*)
{
    return 0;
}

int CArchiveQueryList::Render(CWebSession*, CHTTPRequest*, CStr& out)
{
    // Null results make the template show its no-results options, and the empty Expand means that
    // tokens the list does not know write nothing.
    return Render(out, nullptr, nullptr) ? 1 : 0;
}

bool CArchiveQueryList::ReadSearchForm(CHTTPRequest* request, const std::string& act, CUserRecord& user, time_t now,
                                       bool save)
{
    // Each row ties a form field to the setting that stores it and the criterion it fills, so the
    // restore and the submit branch walk the same table. The pointers lead into criteria, so
    // assigning through them changes the list itself.
    ArchiveCriteria& c = criteria;
    struct TextField {
        const char* field;
        const char* setting;
        std::string* value;
    } const texts[] = {
        {"querytext", "aqtext", &c.content},     {"querysubject", "aqsubj", &c.subject},
        {"queryrcpt", "aqrcpt", &c.recipient},   {"querysender", "aqsndr", &c.sender},
        {"querysizemin", "aqszmin", &c.sizeMin}, {"querysizemax", "aqszmax", &c.sizeMax},
    };
    const char* dateSettings[6] = {"aqdtsday", "aqdtsmon", "aqdtsyr", "aqdteday", "aqdtemon", "aqdteyr"};
    if (!ArchiveFormValue(request, "query")) {
        // Paging keeps the criteria held in the list, so "next" continues the same search even if
        // that search was never saved to the settings.
        if (act == "batch")
            return false;
        for (const TextField& text : texts)
            *text.value = user.GetSetting(text.setting);
        c.dateEnabled = user.GetSettingBool("aqdtenable") ? 1 : 0;
        c.dateMin = LocalMidnight(user.GetSetting(dateSettings[0]), user.GetSetting(dateSettings[1]),
                                  user.GetSetting(dateSettings[2]));
        c.dateMax = DateRangeEnd(LocalMidnight(user.GetSetting(dateSettings[3]), user.GetSetting(dateSettings[4]),
                                               user.GetSetting(dateSettings[5])),
                                 1);
        // Only restored dates get these defaults: the last 365 days (31536000 seconds) up to now.
        // A submitted form keeps 0, which means an open end.
        if (c.dateMin == 0)
            c.dateMin = now - kDefaultDateSpan;
        if (c.dateMax == 0)
            c.dateMax = now;
        return false;
    }
    bool changed = false;  // a criterion
    bool stored = false;   // a saved setting
    for (const TextField& text : texts) {
        // A field missing from the submitted form counts as empty and so clears its criterion.
        const std::string value = ArchiveFormValue(request, text.field).value_or("");
        if (value != *text.value) {
            *text.value = value;
            changed = true;
        }
        // The setting is changed before the old value of stored is looked at. With the operands
        // swapped, the first saved field would short-circuit the rest and they would never be
        // written.
        stored = (save && user.ChangeQuotedSetting(text.setting, value)) || stored;
    }
    // Browsers do not send an unticked checkbox, so absence means that the range is off. The dates
    // themselves, in the list and in the settings, are left as they were.
    if (ArchiveFormValue(request, "dateEnable").value_or("").empty()) {
        changed = changed || c.dateEnabled;
        c.dateEnabled = 0;
        stored = (save && user.SetSettingOnOff("aqdtenable", false)) || stored;
    } else {
        const char* fields[6] = {"dateStartDay", "dateStartMonth", "dateStartYear",
                                 "dateEndDay",   "dateEndMonth",   "dateEndYear"};
        std::string values[6];
        for (int i = 0; i < 6; ++i) {
            values[i] = ArchiveFormValue(request, fields[i]).value_or("");
            stored = (save && user.ChangeQuotedSetting(dateSettings[i], values[i])) || stored;
        }
        const time_t from = LocalMidnight(values[0], values[1], values[2]);
        const time_t to = DateRangeEnd(LocalMidnight(values[3], values[4], values[5]), 1);
        // Must come before the assignments below, which would otherwise make old and new equal.
        // Switching the range on counts as a change even when both ends stay the same.
        changed = changed || !c.dateEnabled || from != c.dateMin || to != c.dateMax;
        c.dateEnabled = 1;
        c.dateMin = from;
        c.dateMax = to;
        stored = (save && user.SetSettingOnOff("aqdtenable", true)) || stored;
    }
    // Submitting the same form again leaves the reader on the current batch. The return value
    // speaks only of the settings, so new criteria without save still return false.
    if (changed || stored)
        c.batchStart = 0;
    return stored;
}

bool CArchiveQueryList::Render(CStr& out, const ArchiveResults* results, const CPageTemplate::Expand& other)
{
    // Rows and the no-results text exclude each other through this one flag; an answer with a
    // total but no rows counts as empty.
    const bool any = results && results->total > 0 && !results->rows.empty();
    return Template().Render(out, [&](const std::string& token, CStr& text) {
        // The options follow the name in brackets, so it is cut at "[" for the comparisons;
        // without a bracket, find gives npos and the whole token is the name. OptionsOf and other
        // get the full token.
        const std::string name = token.substr(0, token.find('['));
        const ArchiveCriteria& c = criteria;
        if (name == "TWK_ARCHIVE_QUERY_NORESULTS") {
            if (!any)
                for (const std::string& option : OptionsOf(token))
                    text.AppendSz(option.c_str());
        } else if (name == "TWK_ARCHIVE_QUERY_RESULTS") {
            const std::vector<std::string> options = OptionsOf(token);
            if (any && !options.empty())
                for (const ArchiveResultRow& row : results->rows)
                    WriteRow(text, options[0], row);
        } else if (name == "TWK_ARCHIVE_QUERY_HEADINGS") {
            const std::vector<std::string> options = OptionsOf(token);
            for (size_t i = 0; i < options.size(); ++i) {
                const size_t sortAt = options[i].find("SORT");
                // An option without "SORT", or with fewer than three options after it, is written
                // as plain markup. This bound is what keeps i + 3 inside the vector below.
                if (sortAt == std::string::npos || i + 3 >= options.size()) {
                    text.AppendSz(options[i].c_str());
                    continue;
                }
                // A group of four: "SORT" + column, the link's title, the
                // heading text and the div's class.
                const std::string column = options[i].substr(sortAt + 4);
                const std::string& title = options[i + 1];
                const std::string& heading = options[i + 2];
                const std::string& cssClass = options[i + 3];
                // Skips the three options just used; together with the loop's ++i that moves past
                // the whole group of four.
                i += 3;
                text.AppendSz("<div class=\"");
                AppendEscaped(text, cssClass, kEscapeHtmlAttribute);
                text.AppendSz("\"><a class=\"archivequerylstsortheading\" href=\"?acomp=wael&amp;act=querysort&amp;prm=");
                AppendEscaped(text, column, kEscapeHtmlAttribute);
                text.AppendSz("\" title=\"");
                AppendEscaped(text, title, kEscapeHtmlAttribute);
                text.AppendSz("\">");
                AppendEscaped(text, heading, kEscapeHtmlAttribute);
                // Only the column sorted by gets an arrow: "date" matches the sort "date" for up
                // and "-date" for down.
                if (c.sort == column)
                    text.AppendSz("<img src=\"img/up.gif\" alt=\"Up\">");
                else if (c.sort == "-" + column)
                    text.AppendSz("<img src=\"img/down.gif\" alt=\"Down\">");
                text.AppendSz("</a></div>");
            }
        } else if (const std::string* criterion = CriterionOfToken(c, name)) {
            AppendEscaped(text, *criterion, kEscapeHtmlAttribute);
        } else if (name == "TWK_DATE_PICKERMIN") {
            WriteDatePicker(text, "dateStart", c.dateMin);
        } else if (name == "TWK_DATE_PICKERMAX") {
            WriteDatePicker(text, "dateEnd", c.dateMax);
        } else if (name == "TKW_ARCHIVE_QUERY_DATE_ENABLED") {
            if (c.dateEnabled)
                for (const std::string& option : OptionsOf(token))
                    text.AppendSz(option.c_str());
        } else if (name == "TWK_EMAIL_LIST_CONTROLS") {
            if (total > 0) {
                // A total exactly equal to the batch length is treated as a count that stopped at
                // the batch, so the real number is not known: 25 results at length 25 read "1-25
                // of many" and still offer Next.
                const bool unknown = total == c.batchLength;
                const bool more = unknown || c.batchStart + c.batchLength < total;
                std::string controls = "<div class=\"archivebatch\">";
                if (c.batchStart > 0)
                    controls += "<a href=\"?acomp=wael&amp;act=batch&amp;prm=start\">First</a> "
                                "<a href=\"?acomp=wael&amp;act=batch&amp;prm=prev\">Previous</a> ";
                // Positions are shown from 1 and the end is held to the total. With a total of 60
                // and a length of 25, start 25 shows "26-50 of 60" with Next, and start 50 shows
                // "51-60 of 60" without it.
                controls += std::to_string(c.batchStart + 1) + "-" +
                            std::to_string(std::min<int64_t>(c.batchStart + c.batchLength, total)) +
                            (unknown ? std::string(" of many") : " of " + std::to_string(total));
                if (more)
                    controls += " <a href=\"?acomp=wael&amp;act=batch&amp;prm=next\">Next</a>"
                                " <a href=\"?acomp=wael&amp;act=batch&amp;prm=end\">Last</a>";
                controls += "</div>";
                text.AppendSz(controls.c_str());
            }
        } else if (other) {
            // Tokens left over go to the caller's callback, which is how a page adds its own;
            // without a callback they write nothing.
            other(token, text);
        }
    });
}
