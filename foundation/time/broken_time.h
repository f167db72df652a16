// Broken-down times (std::tm) and their conversion to seconds since 1970.
#pragma once

#include <cstdint>
#include <ctime>

// The local or UTC breakdown of time in a record owned by the calling thread,
// which the thread's next call overwrites: copy it at once. Null when the
// time cannot be broken down.
std::tm* LocalTm(int64_t time);
std::tm* GmTm(int64_t time);
// The UTC breakdown copied into *record (all zeros when it fails); returns record.
std::tm* GmTimeCopy(int64_t time, std::tm* record);

// Reads the record's fields as UTC and normalises them (seconds into minutes,
// minutes into hours, hours into days, months into years, days across the
// Gregorian months), rewriting second, minute, hour, day, month, year, day of
// year and day of week. Returns the seconds since 1970 plus offsetSeconds,
// less daylightSeconds when the record's daylight flag is set; -1 when the
// normalised year is before 1970 or the result does not fit 0..2^31-1.
int64_t TmToTime(std::tm* record, int64_t offsetSeconds, int64_t daylightSeconds);
