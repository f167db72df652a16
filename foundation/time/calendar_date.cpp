/*
 * Keeps a date as an ICU Gregorian calendar and turns its fields into an instant lazily. Setters
 * store a field and raise the modified flag; field reads, zone changes, span arithmetic and
 * formatting first go through Recompute, which has ICU resolve the pending fields. Formatting
 * takes a cached ICU format from one process-wide holder, which also owns the local and GMT zones,
 * and converts the text to ISO-8859-1. The month and day name functions reuse that path on a
 * temporary date, while the ISO form works from a plain UTC breakdown.
 */
#include "foundation/time/calendar_date.h"

#include <cstring>
#include <memory>
#include <string>

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "foundation/time/broken_time.h"
#include "foundation/text/sz_buf.h"
#include "foundation/containers/xsz_list.h"

class CGregorianCalendar : public icu::GregorianCalendar {
public:
    using icu::GregorianCalendar::GregorianCalendar;
    CGregorianCalendar* clone() const override { return new CGregorianCalendar(*this); }
};

namespace {

// The zones and the custom-pattern format shared by every value. Values and
// formats are used by one thread at a time, so there is no lock.
class CICUDateFormat {
public:
    // Read once, when the holder is built: a later change of the machine's zone does not reach it,
    // unlike a locale change, which both format getters test for.
    std::unique_ptr<icu::TimeZone> defaultZone{icu::TimeZone::createDefault()};
    std::unique_ptr<icu::TimeZone> gmtZone{icu::TimeZone::getGMT()->clone()};

    // The format of pattern in the default locale. Only the last pattern is
    // kept; the locale is part of the key so a locale change is seen.
    icu::SimpleDateFormat* FormatFor(const char* pattern) {
        const char* localeName = icu::Locale::getDefault().getName();
        // The null test is needed because a failed build leaves no format while the old key
        // strings stay; the next call then builds again even for the same key.
        if (customFormat && customPattern == pattern && customLocale == localeName)
            return customFormat.get();
        UErrorCode status = U_ZERO_ERROR;
        customFormat = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), status);
        if (U_FAILURE(status)) {
            customFormat.reset();
            return nullptr;
        }
        customPattern = pattern;
        customLocale = localeName;
        return customFormat.get();
    }

    // The default locale's short date, short time, or short date with medium
    // time format, remade when the default locale changes.
    icu::DateFormat* StyleFormat(CalendarStyle style) {
        const char* localeName = icu::Locale::getDefault().getName();
        if (styleLocale != localeName) {
            for (auto& format : styleFormats)
                format.reset();
            styleLocale = localeName;
        }
        std::unique_ptr<icu::DateFormat>& format = styleFormats[static_cast<int>(style)];
        if (!format) {
            switch (style) {
            case CalendarStyle::ShortDate:
                format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kShort));
                break;
            case CalendarStyle::ShortTime:
                format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
                break;
            case CalendarStyle::ShortDateMediumTime:
                format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort,
                                                                     icu::DateFormat::kMedium));
                break;
            }
        }
        return format.get();
    }

private:
    std::string styleLocale;
    std::unique_ptr<icu::DateFormat> styleFormats[3];
    std::string customPattern;
    std::string customLocale;
    std::unique_ptr<icu::SimpleDateFormat> customFormat;
};

CICUDateFormat& DateFormat() {
    static CICUDateFormat format;
    return format;
}

CGregorianCalendar* NewCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    auto* calendar = new CGregorianCalendar(*DateFormat().defaultZone, status);
    // ICU starts a new calendar at the current time. Clearing it also drops the milliseconds,
    // which no single-field setter here could reset, and an unset value then reads as 1970-01-01
    // 00:00:00 in its zone.
    calendar->clear();
    return calendar;
}

// Replaces out with text converted to ISO-8859-1. Locales put narrow or thin
// spaces into times ("5:06\u202FAM"); those become plain spaces rather than
// the converter's substitution control byte.
void ToLatin1(const icu::UnicodeString& source, CSZBuf& out) {
    out.Clear();
    icu::UnicodeString text(source);
    for (int32_t i = 0; i < text.length(); ++i) {
        if (text.charAt(i) > 0xFF && u_isUWhiteSpace(text.charAt(i)))
            text.setCharAt(i, u' ');
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("ISO-8859-1", &status);
    if (U_FAILURE(status))
        return;
    std::string bytes(static_cast<size_t>(text.length()) * 2 + 1, '\0');
    int32_t length = text.extract(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
    ucnv_close(converter);
    if (U_SUCCESS(status) && length > 0)
        out.Set(static_cast<uint32_t>(length), bytes.data());
}

int32_t SpanField(const CDateSpan& span, UCalendarDateFields field) {
    switch (field) {
    case UCAL_YEAR: return span.years;
    case UCAL_MONTH: return span.months;
    case UCAL_DATE: return span.days;
    case UCAL_HOUR_OF_DAY: return span.hours;
    case UCAL_MINUTE: return span.minutes;
    default: return span.seconds;
    }
}

// Largest unit first, because adding a month pins the day to the month's length: 30 January 2023
// plus one month and one day gives 28 February, then 1 March. Days first would give 31 January,
// then 28 February.
constexpr UCalendarDateFields kSpanOrder[] = {UCAL_YEAR, UCAL_MONTH, UCAL_DATE,
                                              UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND};

// Forces the process's shared state to exist before main runs.
const bool kDateFormatBuilt = (DateFormat(), true);

// Formats the calendar's current time through one ICU format into ISO-8859-1.
bool FormatCalendar(icu::DateFormat* format, icu::Calendar& calendar, CSZBuf& out) {
    // Null when ICU rejected the pattern or could not make the style; out is then left as it was.
    if (!format)
        return false;
    icu::UnicodeString text;
    icu::FieldPosition position;
    // Formatting the calendar rather than its instant makes the text use the calendar's own zone,
    // so the shared formats need none set.
    format->format(calendar, text, position);
    ToLatin1(text, out);
    return true;
}

}  // namespace

int64_t CDateSpan::TotalSeconds() const {
    // Each factor is widened before it is multiplied: 70 years are 2207520000 seconds, more than a
    // signed 32-bit integer holds. One month and one day give 2592000 + 86400 = 2678400.
    return int64_t{seconds} + int64_t{minutes} * 60 + int64_t{hours} * 3600 + int64_t{days} * 86400 +
           int64_t{months} * 2592000 + int64_t{years} * 31536000;
}

CCalendarDate::CCalendarDate() : calendar(NewCalendar()) {}

CCalendarDate::CCalendarDate(const CCalendarDate& other) {
    if (other.set && other.calendar) {
        calendar.reset(other.calendar->clone());
        set = 1;
    } else {
        calendar.reset(NewCalendar());
    }
}

CCalendarDate::~CCalendarDate() = default;

void CCalendarDate::MarkSet() {
    set = 1;
    modified = 1;
}

void CCalendarDate::Recompute() const {
    if (!calendar || !modified)
        return;
    UErrorCode status = U_ZERO_ERROR;
    // The returned time is ignored; the call is made for its effect of resolving the pending
    // fields into an instant.
    calendar->getTime(status);
    modified = 0;
}

void CCalendarDate::SetField(int field, int32_t value) {
    // ICU just stores the value here. A value of 31 January set to month 3 and then day 5 becomes
    // 5 April, but a getter called in between would resolve 31 April to 1 May, and the day would
    // then land in May.
    calendar->set(static_cast<UCalendarDateFields>(field), value);
    MarkSet();
}

int32_t CCalendarDate::Field(int field) const {
    if (!calendar)
        return 0;
    Recompute();
    UErrorCode status = U_ZERO_ERROR;
    return calendar->get(static_cast<UCalendarDateFields>(field), status);
}

void CCalendarDate::SetYear(int32_t year) { SetField(UCAL_YEAR, year); }

void CCalendarDate::SetMonth(int32_t month) { SetField(UCAL_MONTH, month >= 0 && month <= 11 ? month : 0); }

void CCalendarDate::SetDay(int32_t day) { SetField(UCAL_DATE, day); }

void CCalendarDate::SetHour(int32_t hour) { SetField(UCAL_HOUR_OF_DAY, hour); }

void CCalendarDate::SetMinute(int32_t minute) { SetField(UCAL_MINUTE, minute); }

void CCalendarDate::SetSecond(int32_t second) { SetField(UCAL_SECOND, second); }

int32_t CCalendarDate::GetYear() const { return Field(UCAL_YEAR); }

int32_t CCalendarDate::GetMonth() const {
    int32_t month = Field(UCAL_MONTH);
    return month >= 0 && month <= 11 ? month : 12;
}

int32_t CCalendarDate::GetDay() const { return Field(UCAL_DATE); }
int32_t CCalendarDate::GetHour() const { return Field(UCAL_HOUR_OF_DAY); }
int32_t CCalendarDate::GetMinute() const { return Field(UCAL_MINUTE); }
int32_t CCalendarDate::GetSecond() const { return Field(UCAL_SECOND); }

int32_t CCalendarDate::GetDaysInMonth() const {
    if (!calendar)
        return 0;
    Recompute();
    UErrorCode status = U_ZERO_ERROR;
    return calendar->getActualMaximum(UCAL_DATE, status);
}

// Compares zones, not offsets: London in winter shares GMT's offset and still is not GMT here.
bool CCalendarDate::IsGMT() const { return calendar && calendar->getTimeZone() == *DateFormat().gmtZone; }

bool CCalendarDate::ToZone(const char* zoneId) {
    if (!calendar || !zoneId)
        return false;
    // The library's own GMT zone, so that IsGMT recognises the result.
    if (strcmp(zoneId, "GMT") == 0)
        return ToGMT();
    // ICU returns its unknown zone, not null, for an id it does not know, so the result can be
    // dereferenced and compared.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString(zoneId)));
    if (*zone == icu::TimeZone::getUnknown() || calendar->getTimeZone() == *zone)
        return false;
    // Fixes the instant while the old zone still applies. Noon set in New York in January must
    // become 18:00 in Paris; without this the pending noon would be read in the new zone.
    Recompute();
    // adoptTimeZone takes ownership, hence the release; setTimeZone, used for the shared zones,
    // copies instead.
    calendar->adoptTimeZone(zone.release());
    return true;
}

bool CCalendarDate::ToLocalZone() {
    if (!calendar || calendar->getTimeZone() == *DateFormat().defaultZone)
        return false;
    Recompute();
    calendar->setTimeZone(*DateFormat().defaultZone);
    return true;
}

bool CCalendarDate::ToGMT() {
    if (!calendar || IsGMT())
        return false;
    Recompute();
    calendar->setTimeZone(*DateFormat().gmtZone);
    return true;
}

int64_t CCalendarDate::GetTime(bool) const {
    if (!calendar)
        return 0;
    Recompute();
    UErrorCode status = U_ZERO_ERROR;
    return static_cast<int64_t>(calendar->getTime(status) / 1000);
}

CDateSpan CCalendarDate::Diff(const CCalendarDate& other) const {
    CDateSpan span;
    if (!calendar || !other.calendar)
        return span;
    Recompute();
    other.Recompute();
    UErrorCode status = U_ZERO_ERROR;
    UDate target = calendar->getTime(status);
    // fieldDifference moves the calendar it is called on by the units it counted, so the work is
    // done on a clone and each later call measures the remainder. In GMT, 2023-01-15 10:00 to
    // 2024-03-20 12:30 gives 1 year, 2 months, 5 days, 2 hours and 30 minutes. Counts are zero or
    // negative when this value is the earlier one.
    std::unique_ptr<icu::Calendar> walker(other.calendar->clone());
    span.years = walker->fieldDifference(target, UCAL_YEAR, status);
    span.months = walker->fieldDifference(target, UCAL_MONTH, status);
    span.days = walker->fieldDifference(target, UCAL_DATE, status);
    span.hours = walker->fieldDifference(target, UCAL_HOUR_OF_DAY, status);
    span.minutes = walker->fieldDifference(target, UCAL_MINUTE, status);
    span.seconds = walker->fieldDifference(target, UCAL_SECOND, status);
    return span;
}

void CCalendarDate::SetToToday() {
    UErrorCode status = U_ZERO_ERROR;
    // The full current instant is set first, so the zeroed fields below belong to today's date in
    // the value's zone.
    calendar->setTime(icu::Calendar::getNow(), status);
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    MarkSet();
}

void CCalendarDate::AddFields(const CDateSpan& span, int32_t sign) {
    Recompute();
    UErrorCode status = U_ZERO_ERROR;
    for (UCalendarDateFields field : kSpanOrder) {
        int32_t amount = SpanField(span, field);
        if (amount != 0)
            calendar->add(field, sign * amount, status);
    }
    set = 1;
    modified = 1;
    Recompute();
}

void CCalendarDate::AddSpan(const CDateSpan& span) { AddFields(span, 1); }
void CCalendarDate::SubtractSpan(const CDateSpan& span) { AddFields(span, -1); }

void CCalendarDate::SetDayOfWeek(int32_t day, bool mondayFirst) {
    if (!calendar)
        return;
    // Position within the week: Sunday is last in a Monday-first week.
    auto position = [mondayFirst](int32_t weekday) { return mondayFirst ? (weekday + 6) % 7 : weekday; };
    int32_t current = Field(UCAL_DAY_OF_WEEK) - UCAL_SUNDAY;
    // The double modulo maps out-of-range days too, -1 to 6 and 7 to 0. From a Wednesday, day 0
    // gives 6 - 2 = 4 days forward in a Monday-first week, and 0 - 3, three days back, otherwise.
    int32_t shift = position(((day % 7) + 7) % 7) - position(current);
    if (shift != 0) {
        UErrorCode status = U_ZERO_ERROR;
        calendar->add(UCAL_DATE, shift, status);
        MarkSet();
        Recompute();
    }
}

bool CCalendarDate::FormatPattern(CSZBuf& out, const char* pattern) const {
    if (!calendar || !pattern)
        return false;
    icu::SimpleDateFormat* format = DateFormat().FormatFor(pattern);
    Recompute();
    return FormatCalendar(format, *calendar, out);
}

bool CCalendarDate::FormatStyle(CSZBuf& out, CalendarStyle style) const {
    if (!calendar)
        return false;
    icu::DateFormat* format = DateFormat().StyleFormat(style);
    Recompute();
    return FormatCalendar(format, *calendar, out);
}

void GetMonthNames(CXSZList& list) {
    CCalendarDate date;
    date.SetToToday();
    // The first exists in every month; on the 31st, setting February would roll over into March
    // and repeat its name.
    date.SetDay(1);
    CSZBuf name;
    for (int32_t month = 0; month < 12; ++month) {
        date.SetMonth(month);
        date.FormatPattern(name, "LLLL");
        list.AddBufCopy(name);
    }
}

void GetDayNames(CXSZList& list) {
    CSZBuf name;
    for (int32_t day = 0; day < 7; ++day) {
        FormatDayName(day, 1, name);
        list.AddBufCopy(name);
    }
}

void FormatDayName(int32_t day, int full, CSZBuf& out) {
    CCalendarDate date;
    date.SetToToday();
    date.SetDayOfWeek(day, true);
    date.FormatPattern(out, full == 1 ? "EEEE" : "EEE");
}

void FormatISOTimeUTC(int64_t time, CSZBuf& out) {
    std::tm fields{};
    GmTimeCopy(time, &fields);
    // std::tm counts years from 1900 and months from 0, so 70 and 0 print as 1970-01. A failed
    // breakdown leaves zeros and prints 1900-01-00T00:00:00Z.
    out.AppendFormat("%ld-%02ld-%02ldT%02ld:%02ld:%02ldZ", static_cast<long>(fields.tm_year) + 1900,
                     static_cast<long>(fields.tm_mon) + 1, static_cast<long>(fields.tm_mday),
                     static_cast<long>(fields.tm_hour), static_cast<long>(fields.tm_min),
                     static_cast<long>(fields.tm_sec));
}
