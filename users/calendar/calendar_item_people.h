// The people and relations of a calendar item (its first component):
// attendees, organizer, contact and RELATED-TO.
#pragma once

#include "message/email_address.h"

#include <cstdint>
#include <string>
#include <vector>

class CCalendarItem;
struct CCalendarAttendee;
struct CCalendarProperty;

// Works on an item it does not own, so the item must outlive this object. It keeps no copy of the
// property text, so edits made elsewhere on the item are seen by the next call.
class CCalendarItemPeople {
public:
    explicit CCalendarItemPeople(CCalendarItem& item) : item(item) {}
    CCalendarItemPeople(const CCalendarItemPeople&) = delete;
    CCalendarItemPeople& operator=(const CCalendarItemPeople&) = delete;

    // Attendees: kCalendarOk, kCalendarBadArgument, kCalendarNotFound.
    int32_t CountAttendees();
    // n counts from 0 and over attendee lines only, not over all properties.
    int GetAttendee(int32_t n, CCalendarAttendee& attendee);
    int FindAttendee(const CEmailAddress* address, CCalendarAttendee& attendee);
    int AddAttendee(const CCalendarAttendee& attendee);
    // Null pointers in the list are allowed and skipped.
    int SetAttendees(const std::vector<const CCalendarAttendee*>& list);
    void RemoveAttendees();
    int RemoveAttendee(const char* address);
    int SetAttendeeStatus(const CCalendarAttendee& attendee);


    // Organizer, contact and relations.
    bool GetOrganizer(CEmailAddress& address);
    void SetOrganizer(const CEmailAddress& address);
    std::string GetContactName();
    std::string GetContactAddress();
    void SetContact(const char* name, const char* address);
    bool GetRelatedTo(const char* type, std::string& uid);
    void SetRelatedTo(const char* type, const char* uid);

private:
    CCalendarItem& item;
    // Scratch space for GetContactName and GetContactAddress. Each parses the CONTACT value into
    // it again, so nothing here carries over between calls.
    CEmailAddress contactAddress_;

    void ReadAttendee(const CCalendarProperty& property, CCalendarAttendee& attendee) const;
};
