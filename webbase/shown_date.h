// The one form in which every area of the web interface shows a moment.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// Appends time (seconds since 1970) as a time element: the datetime
// attribute the moment in UTC ("2026-12-18T07:48:00Z", for a page's script
// to show in the reader's zone), the text the server's local time as
// "Dec 18, 2026, 07:48" (the month's English short name, the day, the year
// and the time of day on 24 hours). Nothing for a time of 0 or less.
void AppendShownDate(CStr& out, int64_t time);
