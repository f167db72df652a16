// The recurring HTML pieces pages write: select lists of numbers and of
// option pairs, the three-select date picker, and the links and images that
// point at a page's "direct" URL. They write into out and keep no state.
#pragma once

#include "foundation/text/binstr.h"
#include "webbase/link_markup.h"

#include <cstdint>
#include <string_view>

class CSZList;
class CTemplate;

// A select element with the attributes id and name (both id) and title,
// then extra (attribute text written as it is, after a blank), CR LF; then
// for every value from from to to (inclusive) in steps of step a line TAB,
// <option value="N"> (with " selected" for the value selected), N,
// "</option>" CR LF; then "</select>" CR LF. A step below 1 writes no
// options.
void WriteNumberSelect(std::string_view id, std::string_view title, std::string_view extra, int64_t from,
                       int64_t to, int64_t step, int64_t selected, CStr& out);

// The same select element over the pairs (value, text) of options from
// index start up to end (exclusive; cut to the list's count). A value with
// a '#' is cut there, and the part from the '#' on becomes the attribute
// style="background-color:<part>". The option whose value equals selected
// (any case) is marked selected. The text is the caller's markup, written
// as it is. Nothing is written without an option list.
void WriteListSelect(std::string_view id, std::string_view title, std::string_view extra, const CSZList* options,
                     int32_t start, int32_t end, std::string_view selected, CStr& out);

// The options of page's token tokenIndex, [id, title, value1, text1, …],
// as WriteListSelect from index 2; nothing for a token without options.
void ExpandSelectToken(int32_t tokenIndex, const CTemplate* page, std::string_view selected, CStr& out);

// Three table cells of selects for day, month and year (month first in a
// US time zone, else day first; then the year), their ids the base id
// (option 1 of page's token tokenIndex) + "Day", "Month" and "Year", their
// title option 2; the days those of month in year, the years 1970 to 2038.
// The month and year selects reset the days and the end date of the form
// "frm" + name when changed, the day select the end date. Without a
// template the comment "<!-- TWK_EVENT_DATE_PICKER used in incorrect
// location, no options -->"; with fewer than 13 options the template's
// missing-options comment; with a name or base id that is not a plain name
// (letters, digits, '_'; they are written into script code) a comment
// saying so. Nothing else is written then.
void WriteDatePicker(std::string_view name, int32_t day, int32_t month, int32_t year, const CTemplate* page,
                     int32_t tokenIndex, CStr& out);

// A page's direct URL (no component), its "&" written "&amp;":
// AppendDirectURL of link_markup.h. WithPath on base names another path.
void WritePageDirectURL(const DirectURLBase& base, std::string_view action, std::string_view parameter, CStr& out);

// An anchor to the page's direct URL: a target attribute when target is not
// empty, a title attribute when title is not empty, CR LF, text (markup,
// written as it is), "</a>" CR LF.
void WritePageDirectLink(const DirectURLBase& base, std::string_view text, std::string_view title,
                         std::string_view action, std::string_view parameter, CStr& out,
                         std::string_view target = {});

// An anchor named name (with linked also the href to the direct URL and
// target="imageWindow") around an image with alt = title, the class maxsize
// when maxSize and src = the direct URL; then "</a>" CR LF.
void WritePageDirectImage(const DirectURLBase& base, std::string_view title, std::string_view action,
                          std::string_view parameter, std::string_view name, CStr& out, bool maxSize,
                          bool linked);
