// Typed properties of a calendar item: times, status and progress, texts,
// and attachments.
#include "users/calendar/calendar_item.h"

#include "foundation/codecs/quoted_printable.h"
#include "foundation/text/search.h"
#include "foundation/codecs/url_escape.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

// The present moment in UTC, formatted as a property value for the time stamps.
std::string CurrentUtcText()
{
    CICalTime now;
    now.FromUTCTimeT(std::time(nullptr));
    CStr out;
    now.Format(out);
    return out.data ? out.data : "";
}

}  // namespace

CICalTime CCalendarItem::GetStart(int32_t index)
{
    // An index out of range yields a default time, so callers need not check the count first.
    if (index < 0 || index >= ComponentCount())
        return CICalTime();
    return components_[index]->GetStart(zones_);
}

CICalTime CCalendarItem::GetEnd(int32_t index)
{
    if (index < 0 || index >= ComponentCount())
        return CICalTime();
    return components_[index]->GetEnd(zones_);
}

CICalTime CCalendarItem::GetParsedStart() const
{
    return components_.empty() ? CICalTime() : components_.front()->ParsedStart();
}

CICalTime CCalendarItem::GetParsedEnd() const
{
    return components_.empty() ? CICalTime() : components_.front()->ParsedEnd();
}

// Writes the time as two pieces, the zone as a parameter and the clock time as the value. The name
// therefore comes without a colon, unlike the names passed where there are no parameters.
bool CCalendarItem::SetTimeProperty(int32_t nameLength, const char* name, const CICalTime& time)
{
    CStr params;
    time.FormatZoneParameter(params);
    CStr value;
    time.Format(value);
    return SetProperty(nameLength, name, params.data, value.data);
}

bool CCalendarItem::SetStart(const CICalTime& time)
{
    if (!GetValue(6, "EXDATE"))
        return SetTimeProperty(7, "DTSTART", time);
    // Read before DTSTART is overwritten, because MoveExdates needs the former start to work out
    // how far the series moved. Without excluded dates the simpler path above is enough.
    const CICalTime oldStart = GetStart();
    // An unchanged start returns false here, and the excluded dates stay where they are.
    if (!SetTimeProperty(7, "DTSTART", time))
        return false;
    recurrence_.MoveExdates(oldStart);
    return true;
}

bool CCalendarItem::SetEnd(const CICalTime& time)
{
    return SetTimeProperty(5, "DTEND", time);
}

void CCalendarItem::SetAllDay(bool allDay)
{
    // Both times are read before either is written, so the end is not taken from a half-changed
    // item.
    CICalTime start = GetStart();
    CICalTime end = GetEnd();
    for (CICalTime* t : {&start, &end}) {
        if (allDay) {
            // A date-only time must carry no time of day. Switching back clears just the flag and
            // leaves the hour, minute and second as they were read.
            t->flags |= kICalDateOnly;
            t->hour = t->minute = t->second = 0;
        } else {
            t->flags &= ~kICalDateOnly;
        }
    }
    SetTimeProperty(7, "DTSTART", start);
    SetTimeProperty(5, "DTEND", end);
}

// Judges by the times first and by the Microsoft flags after that; the date-only flag is not
// consulted.
bool CCalendarItem::IsAllDay()
{
    const CICalTime start = GetStart();
    const CICalTime end = GetEnd();
    if (start.hour == 0 && start.minute == 0 && start.second == 0) {
        if (end.hour == 0 && end.minute == 0 && end.second == 0) {
            const int64_t difference = end.ToTimeT(true) - start.ToTimeT(true);
            // 86400 seconds is one day: from 1 May 00:00 to 2 May 00:00 counts, and so does an end
            // equal to the start.
            if (difference == 0 || difference == 86400)
                return true;
        }
        const int64_t duration = GetDuration().ToSeconds();
        if (duration == 0 || duration == 86400)
            return true;
    }
    const char* flag = GetValue(28, "X-MICROSOFT-CDO-ALLDAYEVENT:");
    if (!flag)
        flag = GetValue(36, "X-MICROSOFT-MSNCALENDAR-ALLDAYEVENT:");
    if (!flag)
        return false;
    // "1" is accepted here; a word such as "TRUE" reads as 0 and is matched by its first letters
    // below, ignoring case.
    if (std::atoi(flag) != 0)
        return true;
    return strncasecmp(flag, "y", 1) == 0 || strncasecmp(flag, "true", 4) == 0 || strncasecmp(flag, "on", 2) == 0;
}

CICalTime CCalendarItem::GetDue()
{
    CICalTime due;
    if (!components_.empty())
        First().GetTime(zones_, 4, "DUE:", due, false);
    return due;
}

CICalTime CCalendarItem::GetCompleted()
{
    CICalTime completed;
    if (!components_.empty())
        First().GetTime(zones_, 10, "COMPLETED:", completed, false);
    return completed;
}

const char* CCalendarItem::GetStatus()
{
    return GetValue(7, "STATUS:");
}

void CCalendarItem::SetStatus(const char* text)
{
    // Completion involves three properties, so this status is handed to MarkCompleted. That method
    // writes STATUS itself and does not call back here.
    if (text && std::strcmp(text, "COMPLETED") == 0) {
        MarkCompleted();
        return;
    }
    // Any other status blanks the completion time, which IsCompleted would otherwise accept when
    // STATUS is empty.
    SetProperty(10, "COMPLETED:", nullptr, "");
    SetProperty(7, "STATUS:", nullptr, text);
}

int32_t CCalendarItem::GetPercentComplete()
{
    const char* value = GetValue(17, "PERCENT-COMPLETE:");
    return value ? std::atoi(value) : 0;
}

void CCalendarItem::SetPercentComplete(int32_t n)
{
    SetProperty(17, "PERCENT-COMPLETE:", nullptr, std::to_string(n).c_str());
    const char* status = GetStatus();
    // A finished item set to, say, 50 percent may not keep the status COMPLETED. Reaching 100 here
    // does not change the status; SetProgress does that.
    if (n != 100 && status && std::strcmp(status, "COMPLETED") == 0)
        SetProperty(7, "STATUS:", nullptr, "IN-PROCESS");
}

void CCalendarItem::SetProgress(int32_t n)
{
    if (n == 100)
        MarkCompleted();
    else
        SetPercentComplete(n);
}

void CCalendarItem::MarkCompleted()
{
    SetProperty(10, "COMPLETED:", nullptr, CurrentUtcText().c_str());
    SetProperty(7, "STATUS:", nullptr, "COMPLETED");
    SetProperty(17, "PERCENT-COMPLETE:", nullptr, "100");
}

bool CCalendarItem::IsCompleted()
{
    const char* status = GetStatus();
    // A non-empty status decides alone: NEEDS-ACTION means not completed even at 100 percent. The
    // completion time and the percentage count just when there is no status.
    if (status && *status)
        return std::strcmp(status, "COMPLETED") == 0;
    const char* completed = GetValue(10, "COMPLETED:");
    return (completed && *completed) || GetPercentComplete() == 100;
}

int32_t CCalendarItem::GetPriority()
{
    const char* value = GetValue(9, "PRIORITY:");
    return value ? std::atoi(value) : 0;
}

void CCalendarItem::SetPriority(int32_t n)
{
    SetProperty(9, "PRIORITY:", nullptr, std::to_string(n).c_str());
}

void CCalendarItem::ClearPriority()
{
    SetProperty(9, "PRIORITY:", nullptr, "");
}

int CCalendarItem::GetClass()
{
    return ClassFromText(GetValue(6, "CLASS:"), 0);
}

void CCalendarItem::SetClass(int n)
{
    // Any number other than 2 or 3 is written as PUBLIC, including the 0 that GetClass gives for
    // an unknown class.
    SetProperty(6, "CLASS:", nullptr, n == 2 ? "PRIVATE" : n == 3 ? "CONFIDENTIAL" : "PUBLIC");
}

bool CCalendarItem::IsOpaque()
{
    const char* value = GetValue(7, "TRANSP:");
    // A missing TRANSP counts as not opaque.
    return value && strcasecmp(value, "OPAQUE") == 0;
}

void CCalendarItem::SetOpaque(bool opaque)
{
    SetProperty(7, "TRANSP:", nullptr, opaque ? "OPAQUE" : "TRANSPARENT");
}

void CCalendarItem::SetDefaults()
{
    // Taken once so that the three stamps are identical.
    const std::string now = CurrentUtcText();
    SetProperty(6, "CLASS:", nullptr, "PUBLIC");
    SetProperty(7, "TRANSP:", nullptr, "OPAQUE");
    SetProperty(14, "LAST-MODIFIED:", nullptr, now.c_str());
    SetProperty(8, "DTSTAMP:", nullptr, now.c_str());
    SetProperty(8, "CREATED:", nullptr, now.c_str());
}

// Splits CATEGORIES on the first call and keeps the result; later calls return the same list,
// which the item owns. A missing property gives null, and nothing is kept.
const std::vector<std::string>* CCalendarItem::GetCategories()
{
    if (categories_)
        return categories_.get();
    const char* value = GetValue(11, "CATEGORIES:");
    if (!value)
        return nullptr;
    CStr trimmed(value);
    trimmed.Trim();
    categories_ = std::make_unique<std::vector<std::string>>();
    const std::string text = trimmed.data ? trimmed.data : "";
    // "a,,b" gives "a" and "b": at position 2 the comma follows at once, so the empty piece is
    // skipped. The last piece ends at the text's length, and the next position lies past it, which
    // ends the loop. Blanks after a comma stay part of the name.
    for (size_t from = 0; from <= text.size();) {
        size_t comma = text.find(',', from);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > from)
            categories_->push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return categories_.get();
}

void CCalendarItem::SetCategories(const std::vector<std::string>& list)
{
    std::string joined;
    for (const std::string& item : list)
        joined += (joined.empty() ? "" : ",") + item;
    // The joined text is complete before the property changes, so the list passed in may be the
    // item's own kept list, as in AddCategory.
    SetProperty(11, "CATEGORIES:", nullptr, joined.c_str());
}

void CCalendarItem::SetCategoriesText(const char* text)
{
    SetProperty(11, "CATEGORIES:", nullptr, text);
}

void CCalendarItem::AddCategory(const char* text)
{
    if (!categories_) {
        SetProperty(11, "CATEGORIES:", nullptr, text);
        return;
    }
    categories_->push_back(text ? text : "");
    SetCategories(*categories_);
}

// Shared by description and summary. The result lies in textBuffer_, so reading one of them
// invalidates the pointer returned for the other. The charset is reported to the caller, and the
// text is not converted to another one here.
const char* CCalendarItem::DecodedText(const char* primary, int32_t primaryLength, int& charset, bool emptyWhenAbsent)
{
    std::string value;
    std::string params;
    charset = kCalendarCharsetUtf8;
    textBuffer_.Set(0, nullptr);
    if (!GetValueAndParams(primaryLength, primary, value, params) && !GetValueAndParams(5, "BODY:", value, params))
        return emptyWhenAbsent ? "" : nullptr;
    // Quoted-printable is the outer layer and must come off before DecodeText handles the calendar
    // escapes. It is decoded in place, hence the resize to the returned length.
    if (FindNoCaseFrom(params, "ENCODING=QUOTED-PRINTABLE") != std::string::npos) {
        const int32_t length = QPDecode(static_cast<int32_t>(value.size()), value.data(), 0);
        value.resize(length);
    }
    // US-ASCII is reported as Latin-1; without either name the charset stays UTF-8.
    if (FindNoCaseFrom(params, "CHARSET=iso-8859-1") != std::string::npos ||
        FindNoCaseFrom(params, "CHARSET=US-ASCII") != std::string::npos)
        charset = kCalendarCharsetLatin1;
    DecodeText(value.c_str(), textBuffer_);
    return textBuffer_.data ? textBuffer_.data : "";
}

const char* CCalendarItem::GetDescription(int& charset)
{
    return DecodedText("DESCRIPTION:", 12, charset, false);
}

const char* CCalendarItem::GetSummary(int& charset)
{
    return DecodedText("SUMMARY", 7, charset, true);
}

void CCalendarItem::SetDescription(const char* text)
{
    // The last argument asks for escaping, the counterpart of the unescaping in DecodedText.
    SetProperty(12, "DESCRIPTION:", nullptr, text, false, false, true);
}

const char* CCalendarItem::GetDurationText()
{
    return GetValue(9, "DURATION:");
}

CICalDuration CCalendarItem::GetDuration()
{
    CICalDuration duration;
    duration.Parse(GetDurationText());
    return duration;
}

// Adds to the list without emptying it. The return value counts every attachment that is not
// skipped, so it can exceed what was added: two equal links return 2 but add one entry.
int32_t CCalendarItem::GetAttachments(std::vector<std::string>& list)
{
    if (components_.empty())
        return 0;
    std::vector<std::string> values;
    First().CollectValues("ATTACH", values);
    int32_t found = 0;
    for (const std::string& value : values) {
        // A cid: link names a part of the surrounding mail message, not something that can be
        // fetched by address.
        if (strncasecmp(value.c_str(), "cid:", 4) == 0)
            continue;
        ++found;
        std::string decoded = value;
        decoded.resize(URLDecode(decoded.data(), 1));
        if (std::find(list.begin(), list.end(), decoded) == list.end())
            list.push_back(decoded);
    }
    return found;
}

bool CCalendarItem::AddAttachment(const char* url)
{
    if (!url || !*url)
        return false;
    std::vector<std::string> existing;
    GetAttachments(existing);
    if (std::find(existing.begin(), existing.end(), url) != existing.end())
        return false;
    // SetProperty would by default replace the first ATTACH; AddProperty leaves the earlier
    // attachments in place.
    AddProperty(6, "ATTACH", 0, nullptr, static_cast<int32_t>(std::strlen(url)), url);
    return true;
}
