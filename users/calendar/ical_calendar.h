// A calendar text cut into components: the VCALENDAR's own lines, one
// CICalComponent per component (borrowing the text), and the time zones its
// VTIMEZONE components define. Also the process-wide zone registry.
#pragma once

#include "foundation/text/binstr.h"
#include "users/calendar/ical_component.h"
#include "users/calendar/ical_line_buffer.h"
#include "users/calendar/ical_time_zone_table.h"

#include <memory>
#include <vector>

class CICalendar {
public:
    CICalendar();
    CICalendar(const CICalendar&) = delete;
    CICalendar& operator=(const CICalendar&) = delete;
    ~CICalendar();

    // Takes the text over (text is left empty) and cuts it into components;
    // kCalendarOk when at least one was added, else kCalendarMalformed. A
    // text without VCALENDAR is one component (up to its first "\nEND:"
    // when it has no BEGIN either).
    int Parse(CStr& text);
    // Registers one component text: a VTIMEZONE becomes (or updates) a zone,
    // anything else a component that borrows the text.
    void AddComponent(const char* name, int32_t length, char* text);
    // Removes a component, prepared and owning a copy of its text; null when
    // out of range.
    std::unique_ptr<CICalComponent> TakeComponent(int32_t index);
    // Removes every component in order, each as TakeComponent gives it.
    std::vector<std::unique_ptr<CICalComponent>> TakeComponents();
    int32_t ComponentCount() const { return static_cast<int32_t>(components_.size()); }
    CICalComponent* GetComponent(int32_t index) const;
    // The VCALENDAR's own lines (VERSION, PRODID ...), null without any.
    CICalLineBuffer* HeaderLines() const { return headerLines_.get(); }

    // The calendar's zones: its own table, or one lent with UseZoneTable.
    CICalTimeZoneTable* ZoneTable() const { return zones_; }
    // Resolves and collects zones in table, which the caller keeps.
    void UseZoneTable(CICalTimeZoneTable* table);
    // Hands the calendar's own table to the caller (null when it has none
    // or uses a lent one).
    std::unique_ptr<CICalTimeZoneTable> TakeZoneTable();
    // The calendar's table first, then the registry.
    CICalTimeZone* FindZone(const char* tzid);
    // Adds the 60 fixed-offset zones known by their abbreviations.
    void AddBuiltinZones();

    // Fills the calendar as the registry: the VTIMEZONEs of the file at
    // path (none when it is missing or empty), then the built-in zones,
    // which hide file zones of the same TZID. The calendar then asks no
    // one further.
    void LoadAsRegistry(const char* path);

private:
    CStr text_;
    std::unique_ptr<CICalLineBuffer> headerLines_;
    std::vector<std::unique_ptr<CICalComponent>> components_;
    std::unique_ptr<CICalTimeZoneTable> ownZones_;
    CICalTimeZoneTable* zones_ = nullptr;
    bool isRegistry_ = false;

    CICalTimeZoneTable& EnsureZoneTable();
};

// The process-wide calendar whose table holds the zones of
// ./data/timezones.ics and the built-in zones; built on first use.
CICalendar& GetZoneRegistry();
