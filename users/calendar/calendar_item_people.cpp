/*
 * Reads and rewrites the ATTENDEE, ORGANIZER, CONTACT and RELATED-TO lines of a calendar item,
 * turning property text into address and attendee objects and back. Attendee lines are looked up
 * anew on every call: FindAttendeeIndex finds one by address and ReadAttendee unpacks it. Methods
 * that change the property list directly call MarkEdited on the first component afterwards,
 * because the list does not do so itself; the rest go through the item's own property setters and
 * removers. Positions in the list are used at once and not kept, since a removal shifts the later
 * ones.
 */
#include "users/calendar/calendar_item_people.h"

#include "users/calendar/calendar_item.h"

#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_text.h"

#include <cstring>
#include <strings.h>

namespace {

// Drops the scheme whatever its case, so "MAILTO:x" gives "x"; a value without it comes back
// unchanged.
std::string WithoutMailto(const std::string& value)
{
    return strncasecmp(value.c_str(), "mailto:", 7) == 0 ? value.substr(7) : value;
}

// This is a prefix test that ignores case, so a longer property name beginning with ATTENDEE
// counts too.
bool IsAttendee(const CCalendarProperty& property)
{
    return PropertyNameMatches(property, 8, "ATTENDEE", false);
}

// Index of the ATTENDEE whose value is "mailto:" and the address;
// kCalendarNoIndex when there is none.
int32_t FindAttendeeIndex(CCalendarPropertyList& list, const char* address)
{
    // The whole value is compared with this text, ignoring case, so callers pass the bare address.
    const std::string wanted = std::string("mailto:") + address;
    for (int32_t i = 0; i < list.Count(); ++i) {
        const CCalendarProperty* property = list.Get(i);
        if (IsAttendee(*property) && strcasecmp(property->value.c_str(), wanted.c_str()) == 0)
            return i;
    }
    return kCalendarNoIndex;
}

// The tests run in this order so that a null object or null text is ruled out before the first
// character is read.
bool HasAddress(const CEmailAddress* address)
{
    return address && address->GetAddress() && *address->GetAddress();
}

}  // namespace

// Clearing first means a parameter absent from the line cannot keep a value from an earlier read.
// Each substr offset is the length of the matched prefix, so "ROLE=CHAIR" gives "CHAIR"; if a
// parameter occurs twice, the last one wins.
void CCalendarItemPeople::ReadAttendee(const CCalendarProperty& property, CCalendarAttendee& attendee) const
{
    attendee.Clear();
    attendee.address.Parse(WithoutMailto(property.value).c_str(), nullptr);
    for (const std::string& param : property.SplitParams()) {
        if (strncasecmp(param.c_str(), "ROLE=", 5) == 0)
            attendee.role = param.substr(5);
        else if (strncasecmp(param.c_str(), "PARTSTAT=", 9) == 0)
            attendee.partStat = param.substr(9);
        else if (strncasecmp(param.c_str(), "RSVP=", 5) == 0)
            attendee.rsvp = param.substr(5);
    }
}

int32_t CCalendarItemPeople::CountAttendees()
{
    // An item without components simply has no attendees, and First() is not reached.
    if (item.components_.empty())
        return 0;
    CCalendarPropertyList& list = item.First().GetPropertyList(false);
    int32_t n = 0;
    for (int32_t i = 0; i < list.Count(); ++i)
        n += IsAttendee(*list.Get(i)) ? 1 : 0;
    return n;
}

int CCalendarItemPeople::GetAttendee(int32_t n, CCalendarAttendee& attendee)
{
    if (item.components_.empty())
        return kCalendarNotFound;
    CCalendarPropertyList& list = item.First().GetPropertyList(false);
    for (int32_t i = 0; i < list.Count(); ++i) {
        // n is lowered only on attendee lines, because && skips the second test for others. With n
        // = 1 the first attendee lowers it to 0 and the second one matches. A negative n matches
        // none.
        if (IsAttendee(*list.Get(i)) && n-- == 0) {
            ReadAttendee(*list.Get(i), attendee);
            return kCalendarOk;
        }
    }
    return kCalendarNotFound;
}

int CCalendarItemPeople::FindAttendee(const CEmailAddress* address, CCalendarAttendee& attendee)
{
    if (!HasAddress(address))
        return kCalendarBadArgument;
    CCalendarPropertyList& list = item.First().GetPropertyList(false);
    const int32_t index = FindAttendeeIndex(list, address->GetAddress());
    // kCalendarNoIndex is negative, so this test covers the failed search.
    if (index < 0)
        return kCalendarNotFound;
    ReadAttendee(*list.Get(index), attendee);
    return kCalendarOk;
}

int CCalendarItemPeople::AddAttendee(const CCalendarAttendee& attendee)
{
    if (!attendee.address.IsValid(false))
        return kCalendarBadArgument;
    std::string params;
    // Joins the non-empty parts with ";" and puts none in front of the first. Role CHAIR, no RSVP
    // and status ACCEPTED give "ROLE=CHAIR;PARTSTAT=ACCEPTED".
    auto add = [&](const char* name, const std::string& value) {
        if (value.empty())
            return;
        params += (params.empty() ? "" : ";") + std::string(name) + value;
    };
    add("ROLE=", attendee.role);
    add("RSVP=", attendee.rsvp);
    add("PARTSTAT=", attendee.partStat);
    const char* name = attendee.address.GetDisplayName();
    const char* address = attendee.address.GetAddress();
    // A display name that merely repeats the address adds nothing, so CN is written only when the
    // two differ.
    if (name && *name && std::strcmp(name, address) != 0)
        params += ";CN=" + std::string(name);
    item.SetProperty(8, "ATTENDEE", params.c_str(), (std::string("mailto:") + address).c_str(), false, true);
    return kCalendarOk;
}

// Replaces the whole set of attendees. The old ones go before the list is checked, so an empty
// list still clears them although the result is kCalendarBadArgument. Null entries are skipped and
// the results of AddAttendee are not passed on, so kCalendarOk does not prove that every entry was
// added.
int CCalendarItemPeople::SetAttendees(const std::vector<const CCalendarAttendee*>& list)
{
    RemoveAttendees();
    if (list.empty())
        return kCalendarBadArgument;
    for (const CCalendarAttendee* attendee : list) {
        if (attendee)
            AddAttendee(*attendee);
    }
    return kCalendarOk;
}

void CCalendarItemPeople::RemoveAttendees()
{
    if (item.components_.empty())
        return;
    item.First().GetPropertyList(false).RemoveAll("ATTENDEE");
    item.First().MarkEdited();
}

// Takes the bare address without "mailto:", and removes only the first line that matches it.
int CCalendarItemPeople::RemoveAttendee(const char* address)
{
    if (!address || !*address)
        return kCalendarBadArgument;
    CCalendarPropertyList& list = item.First().GetPropertyList(false);
    const int32_t index = FindAttendeeIndex(list, address);
    if (index < 0)
        return kCalendarNotFound;
    list.RemoveAt(index);
    item.First().MarkEdited();
    return kCalendarOk;
}

// Changes only the PARTSTAT parameter of an attendee already listed; role, RSVP and the rest of
// the line stay as they are.
int CCalendarItemPeople::SetAttendeeStatus(const CCalendarAttendee& attendee)
{
    if (!attendee.address.IsValid(false))
        return kCalendarBadArgument;
    CCalendarPropertyList& list = item.First().GetPropertyList(false);
    const int32_t index = FindAttendeeIndex(list, attendee.address.GetAddress());
    if (index < 0)
        return kCalendarNotFound;
    std::string params = list.Get(index)->params;
    const char* found = strcasestr(params.c_str(), "PARTSTAT=");
    if (found) {
        // In "ROLE=CHAIR;PARTSTAT=NEEDS-ACTION;RSVP=TRUE" the match is at 11, so start is 20 and
        // end is 32, and only NEEDS-ACTION is replaced. A status at the end of the text has no
        // delimiter after it and runs to the end.
        const size_t start = (found - params.c_str()) + 9;
        size_t end = params.find_first_of(";:", start);
        if (end == std::string::npos)
            end = params.size();
        params.replace(start, end - start, attendee.partStat);
    } else {
        params += (params.empty() ? "" : ";") + std::string("PARTSTAT=") + attendee.partStat;
    }
    list.SetParams(index, params);
    item.First().MarkEdited();
    return kCalendarOk;
}

// Builds one mailbox text from the CN parameter and the value and lets CEmailAddress parse it.
// CN=Front Desk becomes "Front Desk" in quotes, followed by the address in angle brackets. The
// address is left untouched when the result is false.
bool CCalendarItemPeople::GetOrganizer(CEmailAddress& address)
{
    std::string value;
    std::string params;
    if (!item.GetValueAndParams(9, "ORGANIZER", value, params) || value.empty())
        return false;
    const std::string plain = WithoutMailto(value);
    std::string name;
    // The temporary property lends its quote-aware splitting to bare parameter text. The vector it
    // returns owns its strings, so the loop may go on after the temporary is gone.
    for (const std::string& param : CCalendarProperty{"", params, ""}.SplitParams()) {
        if (strncasecmp(param.c_str(), "CN=", 3) == 0)
            name = param.substr(3);
    }
    std::string text;
    if (!name.empty()) {
        // A name that already begins with a quote is taken as quoted; quoting it again would break
        // the mailbox text.
        text = name.front() == '"' ? name : "\"" + name + "\"";
        text += " ";
    }
    text += "<" + plain + ">";
    address.Parse(text.c_str(), nullptr);
    return true;
}

void CCalendarItemPeople::SetOrganizer(const CEmailAddress& address)
{
    const char* name = address.GetDisplayName();
    // The name is written as it is; GetOrganizer puts quotes round an unquoted one when reading it
    // back.
    const std::string params = name && *name ? std::string("CN=") + name : std::string();
    item.SetProperty(9, "ORGANIZER", params.c_str(), address.GetAddress());
}

std::string CCalendarItemPeople::GetContactName()
{
    const char* value = item.GetValue(8, "CONTACT:");
    contactAddress_.Parse(value, nullptr);
    const char* name = contactAddress_.GetDisplayName();
    // A std::string must not be built from a null pointer, so a missing name becomes empty text.
    return name ? name : "";
}

std::string CCalendarItemPeople::GetContactAddress()
{
    const char* value = item.GetValue(8, "CONTACT:");
    contactAddress_.Parse(value, nullptr);
    const char* address = contactAddress_.GetAddress();
    return address ? address : "";
}

// Writes the name in quotes and the address in angle brackets, with a space between them only when
// both are given. When both are null or empty the CONTACT lines are removed instead.
void CCalendarItemPeople::SetContact(const char* name, const char* address)
{
    const bool hasName = name && *name;
    const bool hasAddress = address && *address;
    if (!hasName && !hasAddress) {
        item.RemoveProperties(7, "CONTACT");
        return;
    }
    std::string value;
    if (hasName)
        value = "\"" + std::string(name) + "\"";
    if (hasAddress)
        value += (hasName ? " <" : "<") + std::string(address) + ">";
    item.SetProperty(8, "CONTACT:", nullptr, value.c_str());
}

// The type is searched for anywhere in the parameter text, ignoring case. At most one angle
// bracket is taken off each end of the value, and uid is set only when the result is true.
bool CCalendarItemPeople::GetRelatedTo(const char* type, std::string& uid)
{
    std::string value;
    std::string params;
    if (!type || !item.GetValueAndParams(11, "RELATED-TO:", value, params) || !strcasestr(params.c_str(), type))
        return false;
    if (!value.empty() && value.front() == '<')
        value.erase(0, 1);
    if (!value.empty() && value.back() == '>')
        value.pop_back();
    uid = value;
    return true;
}

// A null uid asks for the first RELATED-TO to be removed, and type plays no part in that.
void CCalendarItemPeople::SetRelatedTo(const char* type, const char* uid)
{
    if (!uid) {
        item.RemoveNthProperty(10, "RELATED-TO", 1);
        return;
    }
    std::string value = uid;
    // Brackets are added only where missing, so "abc" and "<abc>" both end as "<abc>". The empty
    // test must come before front(), and from here on value holds at least one character, which
    // back() needs.
    if (value.empty() || value.front() != '<')
        value = "<" + value;
    if (value.back() != '>')
        value += ">";
    const std::string params = std::string("RELTYPE=") + (type ? type : "");
    item.SetProperty(11, "RELATED-TO:", params.c_str(), value.c_str());
}
