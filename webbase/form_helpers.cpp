// The recurring HTML pieces pages write.
#include "webbase/form_helpers.h"

#include "core/service/template.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/ascii_case.h"
#include "foundation/time/time_zone.h"
#include "users/calendar/ical_date_math.h"

#include <memory>
#include <string>

namespace {

constexpr int32_t kDatePickerOptions = 13;
// Both years are offered, which makes 69 options.
constexpr int32_t kFirstPickerYear = 1970;
constexpr int32_t kLastPickerYear = 2038;

// The id also serves as the field's name. extra is written as finished markup, so it must hold
// complete attributes. The caller adds the options and the closing tag.
void AppendSelectStart(std::string_view id, std::string_view title, std::string_view extra, CStr& out)
{
    out.AppendSz("<select");
    AppendAttribute("id", id, out);
    AppendAttribute("name", id, out);
    AppendAttribute("title", title, out);
    if (!extra.empty()) {
        out.AppendChar(' ');
        out.AppendRaw(static_cast<int32_t>(extra.size()), extra.data());
    }
    out.AppendSz(">\r\n");
}

// Letters, digits and '_' only: a name that may stand in script code.
bool IsPlainName(std::string_view text)
{
    if (text.empty())
        return false;
    // The ranges are compared directly, so only ASCII letters pass, whatever the locale.
    for (const char c : text)
        if (!AsciiIsDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '_')
            return false;
    return true;
}

}  // namespace

void WriteNumberSelect(std::string_view id, std::string_view title, std::string_view extra, int64_t from,
                       int64_t to, int64_t step, int64_t selected, CStr& out)
{
    AppendSelectStart(id, title, extra, out);
    // A step of 0 or less writes no options instead of looping for ever. From 1 to 10 by 4 gives
    // 1, 5 and 9; a selected value that is not among them marks none.
    for (int64_t value = from; step > 0 && value <= to; value += step) {
        out.AppendFormat("\t<option value=\"%ld\"%s>%ld</option>\r\n", static_cast<long>(value),
                         value == selected ? " selected" : "", static_cast<long>(value));
        // Adding the step past INT64_MAX would overflow, which is undefined for signed numbers.
        // With to at INT64_MAX, the test value <= to alone would never end the loop.
        if (value > INT64_MAX - step)
            break;
    }
    out.AppendSz("</select>\r\n");
}

void WriteListSelect(std::string_view id, std::string_view title, std::string_view extra, const CSZList* options,
                     int32_t start, int32_t end, std::string_view selected, CStr& out)
{
    if (!options)
        return;
    AppendSelectStart(id, title, extra, out);
    const int32_t last = end < options->count ? end : options->count;
    // Items come in pairs of value and text, and start must point at a value. An item left without
    // its partner is skipped: with start 2 and last 5, the pair 2 and 3 is written and item 4 is
    // not.
    for (int32_t i = start < 0 ? 0 : start; i + 1 < last; i += 2) {
        const char* item = options->GetItem(i);
        const char* text = options->GetItem(i + 1);
        std::string_view value(item ? item : "");
        std::string_view colour;
        // A value can carry a background colour from its first '#' on: "Work#ff0000" gives the
        // value "Work" and the style "background-color:#ff0000".
        if (const size_t hash = value.find('#'); hash != std::string_view::npos) {
            colour = value.substr(hash);
            value = value.substr(0, hash);
        }
        out.AppendSz("\t<option");
        AppendAttribute("value", value, out);
        if (!colour.empty())
            AppendAttribute("style", std::string("background-color:").append(colour), out);
        // The comparison uses the value without its colour, so selected must be given without one
        // too. The lengths are compared first because AsciiEqualNoCase reads the same number of
        // characters from both.
        if (value.size() == selected.size() && AsciiEqualNoCase(value.data(), selected.data(), value.size()))
            out.AppendSz(" selected");
        out.AppendChar('>');
        out.AppendSz(text ? text : "");
        out.AppendSz("</option>\r\n");
    }
    out.AppendSz("</select>\r\n");
}

void ExpandSelectToken(int32_t tokenIndex, const CTemplate* page, std::string_view selected, CStr& out)
{
    if (!page)
        return;
    // The list returned belongs to this method and is freed when it ends.
    const std::unique_ptr<CSZList> options(page->GetTokenOptions(tokenIndex, -1, nullptr));
    if (!options)
        return;
    const char* id = options->GetItem(0);
    const char* title = options->GetItem(1);
    // The first two options are the id and the title, so the pairs start at 2 and run to the end
    // of the list.
    WriteListSelect(id ? id : "", title ? title : "", {}, options.get(), 2, options->count, selected, out);
}

void WriteDatePicker(std::string_view name, int32_t day, int32_t month, int32_t year, const CTemplate* page,
                     int32_t tokenIndex, CStr& out)
{
    // The problem is reported as a comment in the page, so the rest of the page is still written.
    if (!page) {
        out.AppendSz("<!-- TWK_EVENT_DATE_PICKER used in incorrect location, no options -->");
        return;
    }
    const std::unique_ptr<CSZList> options(page->GetTokenOptions(tokenIndex, kDatePickerOptions, &out));
    if (!options)
        return;
    const std::string base(options->GetItem(1));
    const std::string_view title(options->GetItem(2));
    // Both names are joined into script code inside attributes that are written unescaped, so a
    // quote or bracket in them would break the markup or the script.
    if (!IsPlainName(name) || !IsPlainName(base)) {
        out.AppendSz("<!-- Date picker: the form name and the id must be letters, digits and '_' -->");
        return;
    }
    const std::string form = std::string("frm").append(name);
    // With the name "Event" and the base "Start" this reads document.frmEvent.StartDay, StartMonth
    // and StartYear. It ends in "; " so that the next call can follow directly. The suffixes must
    // match the ids given to the selects below.
    const std::string days = "fnResetDays(document." + form + "." + base + "Day, document." + form + "." + base +
                             "Month.value, document." + form + "." + base + "Year.value); ";
    const std::string monthChange = "onchange=\"" + days + "fnResetEndDate(document." + form + ")\"";
    // Choosing another day leaves the length of the month as it is, so only the month and year
    // handlers call fnResetDays first.
    const std::string dayChange = "onchange=\"fnResetEndDate(" + form + ")\"";
    const std::string yearChange = "onchange=\"" + days + "fnResetEndDate(" + form + ")\"";

    // Month and day are written to buffers first, because their order on the page is chosen
    // afterwards; the year always comes last and goes straight to out.
    CStr monthSelect;
    WriteNumberSelect(base + "Month", title, monthChange, 1, 12, 1, month, monthSelect);
    CStr daySelect;
    // The day list fits the month shown: month 2 of 2024 offers 29 days. Later changes are left to
    // the script call above.
    WriteNumberSelect(base + "Day", title, dayChange, 1, DaysInMonth(month, year), 1, day, daySelect);
    const bool monthFirst = IsUSTimeZone();
    out.AppendSz("<TD>");
    out.AppendRaw((monthFirst ? monthSelect : daySelect).length, (monthFirst ? monthSelect : daySelect).data);
    out.AppendSz("</TD><TD>");
    out.AppendRaw((monthFirst ? daySelect : monthSelect).length, (monthFirst ? daySelect : monthSelect).data);
    out.AppendSz("</TD><TD>");
    WriteNumberSelect(base + "Year", title, yearChange, kFirstPickerYear, kLastPickerYear, 1, year, out);
    out.AppendSz("</TD>");
}

void WritePageDirectURL(const DirectURLBase& base, std::string_view action, std::string_view parameter, CStr& out)
{
    AppendDirectURL(base, {}, action, parameter, true, out);
}

void WritePageDirectLink(const DirectURLBase& base, std::string_view text, std::string_view title,
                         std::string_view action, std::string_view parameter, CStr& out, std::string_view target)
{
    // Here text and title come before action and parameter, but AppendDirectLink takes them after.
    // All are string views, so the compiler would not notice a swap.
    AppendDirectLink(base, {}, action, parameter, text, title, target, out);
}

void WritePageDirectImage(const DirectURLBase& base, std::string_view title, std::string_view action,
                          std::string_view parameter, std::string_view name, CStr& out, bool maxSize, bool linked)
{
    // Naming the members keeps name and title, and the two flags, from being exchanged, as each
    // pair shares a type.
    const DirectImageMarkup markup{.name = name, .title = title, .maxSize = maxSize, .linked = linked};
    AppendDirectImage(base, {}, action, parameter, markup, out);
}
