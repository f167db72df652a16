// The fixed English texts of a date and a time of day.
#pragma once

#include <cstdint>

class CBinStr;

// Appends the date, as "Thu, 17 Jun 2003": local != 0 breaks the time
// (seconds since 1970) down in local time, else in UTC. Nothing is appended
// when the time cannot be broken down. Returns the new length.
int32_t AppendDateText(CBinStr& text, int64_t time, int local);

// Appends the time of day "19:03:00"; UTC values add " GMT", local values
// with withZone add a blank and the zone offset of that moment ("+0200",
// "-0500"). Nothing is appended when the time cannot be broken down.
// Returns the new length.
int32_t AppendTimeText(CBinStr& text, int64_t time, int local, int withZone);

// The date and the time of day above, of a time in local time or UTC, as
// the string's own text: a time of 0 or less changes nothing; the Set forms
// empty the string first, and SetDateTime writes the date, a blank and the
// time of day (with the zone offset when withZone is nonzero). Each returns
// the new length.
int32_t AppendDate(CBinStr& text, int64_t time, int local);
int32_t AppendTime(CBinStr& text, int64_t time, int local);
int32_t SetDate(CBinStr& text, int64_t time, int local);
int32_t SetTime(CBinStr& text, int64_t time, int local);
int32_t SetDateTime(CBinStr& text, int64_t time, int local, int withZone);
