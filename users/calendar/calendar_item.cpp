/*
 * Holds a calendar item as a list of components, filled by parsing text or by edits, and writes it
 * back out. Property edits work on the first component, which First creates on demand, while Write
 * goes through them all. Edits keep the closing END property last in the main list, because the
 * component's Write puts the alarm block in front of the last entry. They also call MarkEdited, so
 * that the start and end kept from parsing are dropped. The zone table is either borrowed through
 * UseZoneTable or taken over from the parser.
 */
#include "users/calendar/calendar_item.h"

#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_calendar.h"
#include "users/calendar/ical_text.h"

#include <cstring>
#include <strings.h>

namespace {

// A null given means no condition and matches any stored text, while an empty string matches only
// an empty one.
bool SameText(const char* given, const std::string& stored, bool ignoreCase)
{
    if (!given)
        return true;
    return ignoreCase ? strcasecmp(given, stored.c_str()) == 0 : stored == given;
}

}  // namespace

void CCalendarAttendee::Clear()
{
    role.clear();
    rsvp.clear();
    partStat.clear();
    address.Clear();
}

// The comparison is exact and case-sensitive. SEQUENCE is not among the names, which lets
// IncrementSequence call SetProperty without setting off another increment.
bool IsSchedulingProperty(const std::string& name)
{
    static const char* const names[] = {"DTSTART", "DTEND", "DUE", "RDATE", "RRULE", "EXDATE", "EXRULE", "STATUS"};
    for (const char* candidate : names) {
        if (name == candidate)
            return true;
    }
    return false;
}

CCalendarItem::CCalendarItem() = default;

CCalendarItem::~CCalendarItem() = default;

// With ownZones_ empty and zones_ set, Parse treats the table as borrowed, so the caller must keep
// it alive while the item uses it. Passing null makes the next Parse take over a table of its own.
void CCalendarItem::UseZoneTable(CICalTimeZoneTable* table)
{
    ownZones_.reset();
    zones_ = table;
}

int CCalendarItem::Parse(const char* text)
{
    // An item that already has components is left as it is and the text is not read; this includes
    // an item whose only component was created by First.
    if (!components_.empty())
        return kCalendarOk;
    CICalendar calendar;
    const bool owns = !zones_ || ownZones_;
    if (!owns)
        calendar.UseZoneTable(zones_);
    CStr copy(text ? text : "");
    const int result = calendar.Parse(copy);
    // Nothing in the item has changed up to here, so a failed parse leaves it as it was.
    if (result != kCalendarOk)
        return result;
    if (owns) {
        // The local calendar is destroyed on return, so its table has to be moved out for zones_
        // to stay valid.
        ownZones_ = calendar.TakeZoneTable();
        zones_ = ownZones_.get();
    }
    for (const std::unique_ptr<CICalComponent>& parsed : calendar.TakeComponents())
        components_.push_back(std::make_unique<CCalendarComponent>(*parsed));
    return kCalendarOk;
}

void CCalendarItem::Write(CBinStr& out)
{
    if (components_.empty())
        return;
    // A note carries its description in BODY as well, so this brings BODY up to date before
    // writing. It means that writing can itself edit the item.
    if (GetKind() == kICalKindNote) {
        int charset = 0;
        const char* description = GetDescription(charset);
        // Copied into a string of its own because SetProperty changes the property list; a missing
        // description becomes an empty body.
        const std::string body = description ? description : "";
        SetProperty(5, "BODY:", nullptr, body.c_str());
    }
    for (const auto& component : components_)
        component->Write(out);
    out.Trim();
}

// Calling this on an empty item changes it, which is why the plain getters test components_ first
// and don't create anything.
CCalendarComponent& CCalendarItem::First()
{
    if (components_.empty())
        components_.push_back(std::make_unique<CCalendarComponent>());
    return *components_.front();
}

int CCalendarItem::GetKind()
{
    const char* value = components_.empty() ? nullptr : First().GetValue(6, "BEGIN:", false);
    return value ? KindFromName(value) : kICalKindEvent;
}

// Sets the same name on BEGIN and END, and makes sure that END is the last entry. Returns true
// only if something had to change.
bool CCalendarItem::SetKind(const char* name)
{
    CCalendarPropertyList& list = First().GetPropertyList(false);
    bool changed = false;
    const int32_t begin = list.Find(6, "BEGIN:");
    if (begin < 0) {
        list.InsertAt(0, CCalendarPropertyList::NewProperty(5, "BEGIN", nullptr, name));
        changed = true;
    } else if (list.Get(begin)->value != name) {
        list.SetValue(begin, name);
        changed = true;
    }
    // Looked up after BEGIN may have been inserted at 0, since that insertion shifts the later
    // indexes by one.
    const int32_t end = list.Find(4, "END:");
    if (end < 0) {
        list.Append(CCalendarPropertyList::NewProperty(3, "END", nullptr, name));
        changed = true;
    } else if (end == list.Count() - 1) {
        if (list.Get(end)->value != name) {
            list.SetValue(end, name);
            changed = true;
        }
    } else {
        // An END in the middle, say at index 3 of 6, is taken out and a new one appended at index
        // 5.
        list.RemoveAt(end);
        list.Append(CCalendarPropertyList::NewProperty(3, "END", nullptr, name));
        changed = true;
    }
    if (changed)
        First().MarkEdited();
    return changed;
}

CCalendarPropertyList* CCalendarItem::GetComponentProperties(int32_t index, bool alarm)
{
    // Makes sure there is a component, so index 0 is valid even for an item that was empty.
    First();
    if (index < 0 || index >= ComponentCount())
        return nullptr;
    return &components_[index]->GetPropertyList(alarm);
}

const char* CCalendarItem::GetValue(int32_t nameLength, const char* name, bool alarm)
{
    return components_.empty() ? nullptr : First().GetValue(nameLength, name, alarm);
}

CCalendarProperty* CCalendarItem::FindPropertyObject(int32_t nameLength, const char* name, bool alarm)
{
    return components_.empty() ? nullptr : First().FindProperty(nameLength, name, alarm);
}

bool CCalendarItem::GetValueAndParams(int32_t nameLength, const char* name, std::string& value, std::string& params,
                                      bool alarm, bool unescape)
{
    return !components_.empty() && First().GetValueAndParams(nameLength, name, value, params, alarm, unescape);
}

// Returns false when the stored value and parameters already equal the given ones, in which case
// neither the sequence number nor the parsed times are touched. Null params or value count as
// empty text.
bool CCalendarItem::SetProperty(int32_t nameLength, const char* name, const char* params, const char* value,
                                bool alarm, bool append, bool escape)
{
    CCalendarComponent& component = First();
    CCalendarPropertyList& list = component.GetPropertyList(alarm);
    if (!append) {
        const int32_t index = list.Find(nameLength, name);
        if (index >= 0) {
            const CCalendarProperty* old = list.Get(index);
            if (old->value == (value ? value : "") && old->params == (params ? params : ""))
                return false;
            list.RemoveAt(index);
        }
    }
    std::string stored = value ? value : "";
    if (escape) {
        CStr encoded;
        EncodeText(stored.c_str(), encoded);
        stored.assign(encoded.data ? encoded.data : "", encoded.length);
    }
    std::unique_ptr<CCalendarProperty> property =
        CCalendarPropertyList::NewProperty(nameLength, name, params, stored.c_str());
    if (!property)
        return false;
    component.MarkEdited();
    // The alarm list has no END entry to keep last, because the component's Write adds the VALARM
    // lines itself, so the property can simply go at the end.
    if (alarm) {
        list.Append(std::move(property));
        return true;
    }
    // This must come before the insertion: it needs the name while property still owns the object,
    // and it may change this same list, so the position below has to be computed from the new
    // count.
    if (IsSchedulingProperty(property->name))
        IncrementSequence();
    // Inserting at count - 1 puts the property in front of END. In a list of five it takes index 4
    // and END moves to 5.
    list.InsertAt(list.Count() > 0 ? list.Count() - 1 : 0, std::move(property));
    return true;
}

// Adds without looking for an existing property of that name and without raising the sequence
// number. Only the given lengths of params and value are read, so neither needs a terminating
// null.
void CCalendarItem::AddProperty(int32_t nameLength, const char* name, int32_t paramsLength, const char* params,
                                int32_t valueLength, const char* value)
{
    CCalendarComponent& component = First();
    CCalendarPropertyList& list = component.GetPropertyList(false);
    const std::string paramText = params && paramsLength > 0 ? std::string(params, paramsLength) : std::string();
    const std::string valueText = value && valueLength > 0 ? std::string(value, valueLength) : std::string();
    std::unique_ptr<CCalendarProperty> property =
        CCalendarPropertyList::NewProperty(nameLength, name, paramText.c_str(), valueText.c_str());
    if (!property)
        return;
    component.MarkEdited();
    list.InsertAt(list.Count() > 0 ? list.Count() - 1 : 0, std::move(property));
}

// Values and parameters are compared without regard to case here, whereas RemoveProperty needs an
// exact match. Null for either accepts anything.
int32_t CCalendarItem::FindProperty(int32_t nameLength, const char* name, const char* params, const char* value,
                                    bool alarm)
{
    CCalendarPropertyList& list = First().GetPropertyList(alarm);
    for (int32_t i = 0; i < list.Count(); ++i) {
        const CCalendarProperty* property = list.Get(i);
        if (PropertyNameMatches(*property, nameLength, name, false) && SameText(value, property->value, true) &&
            SameText(params, property->params, true))
            return i;
    }
    return kCalendarNoIndex;
}

// Removes only the first match and stops; RemoveProperties clears all of them.
bool CCalendarItem::RemoveProperty(int32_t nameLength, const char* name, const char* params, const char* value,
                                   bool alarm)
{
    CCalendarPropertyList& list = First().GetPropertyList(alarm);
    for (int32_t i = 0; i < list.Count(); ++i) {
        const CCalendarProperty* property = list.Get(i);
        if (PropertyNameMatches(*property, nameLength, name, true) && SameText(value, property->value, false) &&
            SameText(params, property->params, false)) {
            list.RemoveAt(i);
            First().MarkEdited();
            return true;
        }
    }
    return false;
}

bool CCalendarItem::RemoveNthProperty(int32_t nameLength, const char* name, int32_t n, bool alarm)
{
    if (n < 1)
        return false;
    CCalendarPropertyList& list = First().GetPropertyList(alarm);
    for (int32_t i = 0; i < list.Count(); ++i) {
        // n counts from 1 and goes down only on a name match, since the decrement is evaluated
        // last. With n = 2 the first match leaves 1 and the second reaches 0 and is removed.
        if (PropertyNameMatches(*list.Get(i), nameLength, name, true) && --n == 0) {
            list.RemoveAt(i);
            First().MarkEdited();
            return true;
        }
    }
    return false;
}

void CCalendarItem::RemoveProperties(int32_t nameLength, const char* name, bool alarm)
{
    CCalendarPropertyList& list = First().GetPropertyList(alarm);
    // Going from the back keeps the indexes still to be visited unaffected by each removal.
    for (int32_t i = list.Count() - 1; i >= 0; --i) {
        if (PropertyNameMatches(*list.Get(i), nameLength, name, true)) {
            list.RemoveAt(i);
            First().MarkEdited();
        }
    }
}

// Takes one entry out of comma-separated values, in every property of that name. Removing B from
// A,B,AB leaves A,AB, because whole pieces are compared.
bool CCalendarItem::RemoveListValue(int32_t nameLength, const char* name, int32_t valueLength, const char* value)
{
    if (!value || valueLength <= 0)
        return false;
    const std::string text(value, valueLength);
    CCalendarPropertyList& list = First().GetPropertyList(false);
    bool changed = false;
    for (int32_t i = list.Count() - 1; i >= 0; --i) {
        CCalendarProperty* property = list.Get(i);
        // The substring search is only a quick filter: B is found in A,AB, but no piece equals it,
        // so that property stays unchanged.
        if (!PropertyNameMatches(*property, nameLength, name, false) ||
            property->value.find(text) == std::string::npos)
            continue;
        if (property->value == text) {
            list.RemoveAt(i);
            changed = true;
            continue;
        }
        std::string kept;
        size_t from = 0;
        bool removed = false;
        // The test includes the size itself so that an empty piece after a trailing comma is seen
        // too; from then becomes size + 1 and the loop ends.
        while (from <= property->value.size()) {
            size_t comma = property->value.find(',', from);
            if (comma == std::string::npos)
                comma = property->value.size();
            const std::string piece = property->value.substr(from, comma - from);
            if (piece == text)
                removed = true;
            else
                kept += (kept.empty() ? "" : ",") + piece;
            from = comma + 1;
        }
        if (removed) {
            property->value = kept;
            changed = true;
        }
    }
    if (changed)
        First().MarkEdited();
    return changed;
}

// A missing SEQUENCE starts at 0, otherwise the number is raised by one. Commas are skipped and
// any other non-digit ends the number, so 1,234 becomes 1235 and 12x becomes 13.
bool CCalendarItem::IncrementSequence()
{
    const char* old = GetValue(9, "SEQUENCE:");
    std::string text = "0";
    if (old) {
        int64_t n = 0;
        for (const char* p = old; *p; ++p) {
            if (*p >= '0' && *p <= '9')
                n = n * 10 + (*p - '0');
            else if (*p != ',')
                break;
            // Stopping past this limit keeps n far inside 64 bits however many digits follow.
            if (n > 1000000000)
                break;
        }
        // The result goes into its own string, so old is no longer needed when SetProperty changes
        // the list it points into.
        text = std::to_string(n + 1);
    }
    return SetProperty(9, "SEQUENCE:", nullptr, text.c_str());
}
